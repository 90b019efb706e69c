/*
 * Asks the system where the running program's file is and turns paths into UTF-8 text; when the
 * system gives no answer the path is empty.
 */
#include "app/ProgramPath.h"

#include <system_error>
#include <vector>

#ifdef _WIN32
extern "C" __declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module, wchar_t* name,
                                                                            unsigned long capacity);
#endif

namespace rle {

std::filesystem::path ProgramFilePath() {
#ifdef _WIN32
  // The buffer grows until the whole name fits (long paths can exceed MAX_PATH).
  for (unsigned long capacity = 260; capacity <= 32768; capacity *= 2) {
    std::vector<wchar_t> buffer(capacity);
    const unsigned long length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
    if (length == 0) return {};
    // A name that does not fit is cut and the call returns the full capacity, so only a smaller
    // length proves it whole. A name of 300 characters fails at 260 and fits at 520.
    if (length < capacity) return std::filesystem::path(std::wstring(buffer.data(), length));
  }
  return {};
#else
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return path;
#endif
}

// Only the last extension goes: "a.b.exe" gives "a.b".
std::string ProgramFileStem(const std::filesystem::path& programFile) {
  return PathToUtf8(programFile.filename().stem());
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace rle
