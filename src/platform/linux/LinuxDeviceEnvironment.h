#pragma once
#include "device/DevicePlatform.h"
#include "platform/linux/LinuxTargetResolver.h"

namespace rle::linuxdev {

// The real machine on Linux: the storage stack model over device nodes (SG_IO, NVMe admin ioctl),
// udev enumeration, udev/mount notifications and the disks' parents, sharing one disk numbering.
// Where the drive helper is installed (see HelperClient.h), drive nodes are opened through it and
// every command crosses to it; otherwise this process opens them itself.
DeviceEnvironment MakeLinuxDeviceEnvironment();

// Opens nodes by starting the helper at this path, one helper process per open handle.
LinuxTargetResolver::NodeOpener HelperOpener(const std::string& helperPath);

}  // namespace rle::linuxdev
