#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace rle::linuxdev {

// One line of /proc/self/mountinfo, the fields the drive list needs.
struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the directory of the filesystem mounted here ("/" for the whole filesystem)
  std::string mountPoint;  // as the kernel writes it: space, tab, newline and backslash as \040 \011 \012 \134
};

// Malformed lines (too few fields, a bad device number, a zero byte) are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// \NNN octal escapes back to bytes, for showing a mount point to the user.
std::string UnescapeMountPoint(std::string_view escaped);
// The current mount table of this process, or empty when it cannot be read.
std::string ReadMountInfo();

}  // namespace rle::linuxdev
