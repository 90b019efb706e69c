#pragma once
#include <filesystem>
#include <string>

namespace rle {

// Full path of the running program file; empty when the system cannot tell.
std::filesystem::path ProgramFilePath();
// The program file's name without folder and extension ("Reg.exe" gives "Reg"), in UTF-8.
std::string ProgramFileStem(const std::filesystem::path& programFile);
// UTF-8 text of a path on every system.
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace rle
