#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace rle {

// The fixed version of a program file's version record: major.minor.build.revision.
struct FileVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;
};

// Windows: read from the file's version record. Elsewhere, or when the file has none: nothing.
std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& file);

// What the window caption gets: " (1.0.0.1110)", or nothing without a version.
std::string VersionCaptionSuffix(const std::optional<FileVersion>& version);

}  // namespace rle
