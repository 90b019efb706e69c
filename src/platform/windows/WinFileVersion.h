#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace rle::windows {

// The fixed file version of a program file's version record (VS_FIXEDFILEINFO): major, minor,
// build, revision. Empty when the file cannot be read or has no record.
std::optional<std::array<std::uint16_t, 4>> ReadVersionRecord(const std::filesystem::path& file);

}  // namespace rle::windows
