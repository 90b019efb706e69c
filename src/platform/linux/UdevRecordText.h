#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/UdevRecord.h"

namespace rle::linuxdev {

// A disk record with the mount table of its moment, as a readable text, so that real machines can be
// recorded and replayed in tests:
//   # comment
//   device <subsystem|-> <devtype|-> <sysname>     starts a node; the first is the disk
//     KEY=value                                     a udev property of that node
//     @name=value                                   a sysfs attribute of that node
//   partition <sysname> <major>:<minor> <number>
//   mountinfo                                       the rest of the text is /proc/self/mountinfo
// Values run to the end of the line; leading indentation is ignored.
struct UdevSnapshot {
  UdevDiskRecord record;
  std::string mountInfo;
};

std::optional<UdevSnapshot> ParseUdevSnapshot(std::string_view text, std::string* error = nullptr);
std::string FormatUdevSnapshot(const UdevSnapshot& snapshot);

}  // namespace rle::linuxdev
