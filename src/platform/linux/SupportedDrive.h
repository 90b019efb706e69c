#pragma once
#include "platform/linux/UdevRecord.h"

namespace rle::linuxdev {

// Whether udev describes a whole disk of the secure SSD: a SCSI device with vendor "VADAV" and product
// "QV-DKL", or a disk on the USB device with product id 000e named "QV-DKL". The same test as the udev
// rule that gives the group its access (packaging/linux/70-registerle.rules); the drive helper serves
// no other device, whatever its client says.
bool IsSupportedDrive(const UdevDiskRecord& record);

}  // namespace rle::linuxdev
