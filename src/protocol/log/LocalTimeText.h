#pragma once
#include <cstdint>
#include <string>

namespace rle {

// Seconds since 1970 UTC as local time, "yyyy/mm/dd hh:nn:ss" (or without the seconds).
// A time the C library cannot convert comes out as "(<seconds>)" so nothing is lost.
std::string FormatLocalTime(std::int64_t secondsSinceEpoch, bool withSeconds = true);

}  // namespace rle
