#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The bounds of every file the programs read, in one place (docs/cli.md states them). A file past
// one of them is refused with a reason before a parser sees it: a recursive JSON parser runs out of
// stack on deep nesting, and a trace line of hundreds of megabytes costs gigabytes once parsed.
namespace rle {

inline constexpr std::size_t kMaxTraceFileBytes = 64u << 20;  // a drive trace, or a report holding one
inline constexpr std::size_t kMaxTraceLineBytes = 1u << 20;   // one line of a trace or a report
inline constexpr std::size_t kMaxSettingIniBytes = 64u << 10;
inline constexpr std::size_t kMaxStateFileBytes = 4u << 20;   // the virtual drive's state (a full one: ~300 KiB)
inline constexpr std::size_t kMaxOsReleaseBytes = 64u << 10;  // a few hundred bytes on every system
inline constexpr int kMaxJsonNesting = 64;                    // arrays and objects inside one another

// The number (from 1) of the first line longer than `maxBytes` (its line break not counted), or 0.
std::size_t FirstLongLine(std::string_view text, std::size_t maxBytes = kMaxTraceLineBytes);

// Whether JSON text opens more than `maxDepth` arrays and objects inside one another. Brackets in
// strings do not count; the text need not be valid JSON.
bool NestsDeeperThan(std::string_view text, int maxDepth = kMaxJsonNesting);

// The reasons as the messages give them: "nests deeper than 64 levels", "has a line longer than
// 1048576 bytes (line 3)".
std::string NestingRefusal(int maxDepth = kMaxJsonNesting);
std::string LongLineRefusal(std::size_t line, std::size_t maxBytes = kMaxTraceLineBytes);

}  // namespace rle
