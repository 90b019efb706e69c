#include <libudev.h>
#include <sys/stat.h>

#include <cerrno>

#include "helper/HelperSession.h"
#include "platform/linux/UdevCapture.h"

namespace rle::helper {

HelperSystem RealHelperSystem() {
  HelperSystem system;
  system.statNode = [](const std::string& node, mode_t& mode, dev_t& device) {
    struct stat st {};
    if (::lstat(node.c_str(), &st) != 0) return -errno;
    mode = st.st_mode;
    device = st.st_rdev;
    return 0;
  };
  system.statFile = [](int fd, mode_t& mode, dev_t& device) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -errno;
    mode = st.st_mode;
    device = st.st_rdev;
    return 0;
  };
  system.describe = [](dev_t device) -> std::optional<linuxdev::UdevDiskRecord> {
    linuxdev::UdevHandle udev = linuxdev::OpenUdev();
    if (!udev) return std::nullopt;
    // Only the device itself: a partition's number describes a partition, which is never served.
    linuxdev::UdevDeviceHandle dev(udev_device_new_from_devnum(udev.get(), 'b', device));
    if (!dev) return std::nullopt;
    return linuxdev::CaptureDisk(udev.get(), dev.get());
  };
  system.sys = linuxdev::RealSyscalls();
  return system;
}

}  // namespace rle::helper
