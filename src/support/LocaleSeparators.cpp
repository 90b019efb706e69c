/*
 * Starts from the default separators and, on Windows, overwrites those that the user's regional
 * settings supply.
 */
#include "support/LocaleSeparators.h"

#ifdef _WIN32
#include <windows.h>

#include "support/Utf.h"
#endif

namespace rle {

#ifdef _WIN32
namespace {

void ReadSeparator(LCTYPE type, std::string& separator) {
  wchar_t text[8] = {};  // the system allows at most four characters and the terminator
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, 8);
  // The length includes the terminator: 0 means failure and 1 an empty text, and both leave the
  // default in place.
  if (length > 1) {
    separator =
        Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length - 1)));
  }
}

}  // namespace
#endif

DateTimeSeparators UserDateTimeSeparators() {
  DateTimeSeparators separators;
#ifdef _WIN32
  ReadSeparator(LOCALE_SDATE, separators.date);
  ReadSeparator(LOCALE_STIME, separators.time);
#endif
  return separators;
}

}  // namespace rle
