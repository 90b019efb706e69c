/*
 * Fetches a program file's four version numbers and formats them for a window caption; without a
 * version both steps yield nothing.
 */
#include "app/FileVersion.h"

#ifdef _WIN32
#include "platform/windows/WinFileVersion.h"
#endif

namespace rle {

std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& file) {
#ifdef _WIN32
  const auto parts = windows::ReadVersionRecord(file);
  if (!parts) return std::nullopt;
  return FileVersion{(*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]};
#else
  (void)file;
  return std::nullopt;
#endif
}

std::string VersionCaptionSuffix(const std::optional<FileVersion>& version) {
  // The leading space belongs to the suffix, so callers can append the result unconditionally.
  if (!version) return {};
  return " (" + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
         std::to_string(version->build) + "." + std::to_string(version->revision) + ")";
}

}  // namespace rle
