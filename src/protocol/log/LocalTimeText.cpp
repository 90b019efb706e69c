/*
 * Turns seconds since 1970 into local date and time text. The shorter overload adds the user's
 * separators and hands over to the other, which converts the time and assembles the text.
 */
#include "protocol/log/LocalTimeText.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace rle {

namespace {

bool ToLocalTime(std::time_t t, std::tm& local) {
#ifdef _WIN32
  return localtime_s(&local, &t) == 0;
#else
  return localtime_r(&t, &local) != nullptr;
#endif
}

}  // namespace

std::string FormatLocalTime(std::int64_t secondsSinceEpoch, bool withSeconds) {
  // Fetched on the first call and kept, so separators changed while the program runs do not show
  // up.
  static const DateTimeSeparators separators = UserDateTimeSeparators();
  return FormatLocalTime(secondsSinceEpoch, withSeconds, separators);
}

std::string FormatLocalTime(std::int64_t secondsSinceEpoch, bool withSeconds, const DateTimeSeparators& separators) {
  std::tm local{};
  bool converted = false;
  // Where time_t has 32 bits, the cast would turn 4294967296 into 0; such values leave `converted`
  // false and take the fallback.
  if (secondsSinceEpoch >= std::numeric_limits<std::time_t>::min() &&
      secondsSinceEpoch <= std::numeric_limits<std::time_t>::max()) {
    converted = ToLocalTime(static_cast<std::time_t>(secondsSinceEpoch), local);
  }
  char number[32];
  if (!converted) {
    std::snprintf(number, sizeof number, "(%lld)", static_cast<long long>(secondsSinceEpoch));
    return number;
  }
  // Returns a copy because the chain below calls it several times on the same buffer.
  auto two = [&number](int value) {
    std::snprintf(number, sizeof number, "%02d", value);
    return std::string(number);
  };
  std::snprintf(number, sizeof number, "%04lld", static_cast<long long>(local.tm_year) + 1900);
  std::string text = number;
  text += separators.date + two(local.tm_mon + 1) + separators.date + two(local.tm_mday) + " " + two(local.tm_hour) +
          separators.time + two(local.tm_min);
  if (withSeconds) text += separators.time + two(local.tm_sec);
  return text;
}

}  // namespace rle
