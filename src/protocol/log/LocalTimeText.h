#pragma once
#include <cstdint>
#include <string>

#include "support/LocaleSeparators.h"

namespace rle {

// Seconds since 1970 UTC as local time, "yyyy/mm/dd hh:nn:ss" (or without the seconds), with the
// user's date and time separators in place of "/" and ":".
// A time the C library cannot convert comes out as "(<seconds>)" so nothing is lost.
std::string FormatLocalTime(std::int64_t secondsSinceEpoch, bool withSeconds = true);
std::string FormatLocalTime(std::int64_t secondsSinceEpoch, bool withSeconds, const DateTimeSeparators& separators);

}  // namespace rle
