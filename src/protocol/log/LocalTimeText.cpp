#include "protocol/log/LocalTimeText.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace rle {

std::string FormatLocalTime(std::int64_t secondsSinceEpoch, bool withSeconds) {
  std::tm local{};
  bool converted = false;
  if (secondsSinceEpoch >= std::numeric_limits<std::time_t>::min() &&
      secondsSinceEpoch <= std::numeric_limits<std::time_t>::max()) {
    auto t = static_cast<std::time_t>(secondsSinceEpoch);
    converted = localtime_r(&t, &local) != nullptr;
  }
  char text[128];
  if (!converted) {
    std::snprintf(text, sizeof text, "(%lld)", static_cast<long long>(secondsSinceEpoch));
    return text;
  }
  long long year = static_cast<long long>(local.tm_year) + 1900;
  if (withSeconds) {
    std::snprintf(text, sizeof text, "%04lld/%02d/%02d %02d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
  } else {
    std::snprintf(text, sizeof text, "%04lld/%02d/%02d %02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
  }
  return text;
}

}  // namespace rle
