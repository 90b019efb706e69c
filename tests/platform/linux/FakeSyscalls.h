#pragma once
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/Syscalls.h"

namespace rle::linuxdev::test {

// A scripted system: nodes that open (or fail with an errno), and one ioctl handler for every request.
struct FakeSystem {
  std::map<std::string, int> openErrors;  // path -> errno; paths not listed open fine
  std::map<std::string, int> modes;       // path -> st_mode; default a block device
  std::function<int(unsigned long request, void* arg)> onIoctl = [](unsigned long, void*) { return 0; };
  std::vector<std::string> opened;
  std::vector<int> closed;
  std::vector<unsigned long> requests;
  std::map<int, std::string> fdPaths;
  int nextFd = 10;

  std::shared_ptr<const Syscalls> Table() {
    return std::make_shared<const Syscalls>(Syscalls{
        [this](const std::string& path, int) {
          opened.push_back(path);
          if (auto it = openErrors.find(path); it != openErrors.end()) return -it->second;
          fdPaths[nextFd] = path;
          return nextFd++;
        },
        [this](int fd) {
          closed.push_back(fd);
          return 0;
        },
        [this](int, unsigned long request, void* arg) {
          requests.push_back(request);
          return onIoctl(request, arg);
        },
        [this](int fd) {
          auto it = modes.find(fdPaths[fd]);
          return it == modes.end() ? static_cast<int>(S_IFBLK | 0660) : it->second;
        },
    });
  }
};

}  // namespace rle::linuxdev::test
