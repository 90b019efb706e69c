#include "app/FileVersion.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rle {

std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& file) {
#ifdef _WIN32
  const std::wstring name = file.wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> record(size);
  if (!GetFileVersionInfoW(name.c_str(), 0, size, record.data())) return std::nullopt;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD)
    return std::nullopt;
  return FileVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                     LOWORD(fixed->dwFileVersionLS)};
#else
  (void)file;
  return std::nullopt;
#endif
}

std::string VersionCaptionSuffix(const std::optional<FileVersion>& version) {
  if (!version) return {};
  return " (" + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
         std::to_string(version->build) + "." + std::to_string(version->revision) + ")";
}

}  // namespace rle
