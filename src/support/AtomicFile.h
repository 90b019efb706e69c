#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace rle {

// Writes `bytes` to a new temporary file in the target's folder, flushes it to disk and renames
// it over `path`, so `path` holds either its old content or all of the new one. On failure the
// temporary file is removed, `path` is untouched and `error` says what went wrong.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error);

}  // namespace rle
