#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/UdevRecord.h"

struct udev;
struct udev_device;

// Reads disk records from the live system through libudev (read-only: uevent data, the udev database
// when udevd runs, and a fixed set of sysfs attributes).
namespace rle::linuxdev {

struct UdevDeleter {
  void operator()(udev* u) const;
  void operator()(udev_device* d) const;
};
using UdevHandle = std::unique_ptr<udev, UdevDeleter>;
using UdevDeviceHandle = std::unique_ptr<udev_device, UdevDeleter>;

UdevHandle OpenUdev();  // null when libudev cannot start

// The disk and its ancestors and partitions.
UdevDiskRecord CaptureDisk(udev* context, udev_device* disk);
// Every block device of type disk, in sysfs path order.
std::vector<UdevDiskRecord> CaptureAllDisks(udev* context);
// The disk that holds the block device with this device number (itself or a partition's disk).
std::optional<UdevDiskRecord> CaptureDiskOf(udev* context, dev_t device);

}  // namespace rle::linuxdev
