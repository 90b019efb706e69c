#pragma once
#include "device/DevicePlatform.h"

namespace rle::linuxdev {

// The real machine on Linux: the storage stack model over device nodes (SG_IO, NVMe admin ioctl),
// udev enumeration, udev/mount notifications and the disks' parents, sharing one disk numbering.
DeviceEnvironment MakeLinuxDeviceEnvironment();

}  // namespace rle::linuxdev
