#include "platform/linux/MountTable.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace rle::linuxdev {

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // The kernel escapes what a path may hold; a zero byte would cut the mount point short where it is shown.
    if (line.find('\0') != std::string::npos) continue;
    // id parent major:minor root mount-point options ...
    std::istringstream fields(line);
    std::string id, parent, devnum;
    MountEntry entry;
    if (!(fields >> id >> parent >> devnum >> entry.root >> entry.mountPoint)) continue;
    if (std::sscanf(devnum.c_str(), "%u:%u", &entry.major, &entry.minor) != 2) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::string UnescapeMountPoint(std::string_view escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    auto octal = [&](std::size_t at) { return at < escaped.size() && escaped[at] >= '0' && escaped[at] <= '7'; };
    if (escaped[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      const int value = (escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 + (escaped[i + 3] - '0');
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

std::string ReadMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace rle::linuxdev
