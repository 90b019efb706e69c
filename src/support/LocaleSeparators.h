#pragma once
#include <string>

namespace rle {

// The date and time separators of the user's locale, UTF-8: on Windows those of the regional
// settings, elsewhere "/" and ":". A separator that cannot be read keeps its default.
struct DateTimeSeparators {
  std::string date = "/";
  std::string time = ":";
};
DateTimeSeparators UserDateTimeSeparators();

}  // namespace rle
