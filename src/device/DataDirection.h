#pragma once
#include <cstdint>
#include <string_view>

namespace rle {

// Which way a command's data moves, seen from the host. The values travel as one byte to the drive
// helper, so they stay as they are.
enum class DataDirection : std::uint8_t { None, In, Out };

// "none", "in" or "out", as traces and log lines write it.
constexpr std::string_view DirectionName(DataDirection direction) {
  switch (direction) {
    case DataDirection::In: return "in";
    case DataDirection::Out: return "out";
    case DataDirection::None: break;
  }
  return "none";
}

}  // namespace rle
