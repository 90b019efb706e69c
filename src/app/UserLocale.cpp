/*
 * Finds the user's locale name, through a system call on Windows and from environment variables
 * elsewhere.
 */
#include "app/UserLocale.h"

#ifdef _WIN32
#include "support/Utf.h"

extern "C" __declspec(dllimport) int __stdcall GetUserDefaultLocaleName(wchar_t* name, int capacity);
#endif

namespace rle {

std::string LocaleNameFromEnvironment(const EnvironmentReader& environment) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = environment(name);
    // An empty variable is passed over like an unset one: an empty LC_ALL with LANG=ja_JP.UTF-8
    // gives the latter.
    if (value && !value->empty()) return *value;
  }
  return {};
}

std::string UserLocaleName() {
#ifdef _WIN32
  wchar_t name[85] = {};  // the longest locale name Windows defines, with its terminator
  const int length = GetUserDefaultLocaleName(name, 85);
  // The length includes the terminator: 6 for "ja-JP", of which 5 are kept. Zero means failure and
  // 1 an empty name.
  if (length <= 1) return {};
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(length - 1)));
#else
  return LocaleNameFromEnvironment(ProcessEnvironment());
#endif
}

}  // namespace rle
