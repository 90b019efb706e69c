#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/DriveInfo.h"
#include "platform/linux/MountTable.h"
#include "platform/linux/UdevRecord.h"

// From what udev and the mount table say about one disk to the drive record the Windows enumeration
// would have made for the same hardware. Pure: no system access.
namespace rle::linuxdev {

// How the disk hangs off the machine; decides bus type, interface type and the id forms.
enum class Attachment { UsbStorage, UsbAttachedScsi, Ata, Nvme, Scsi, Other };

struct LinuxDisk {
  DriveInfo info;                   // DiskNumber is left 0; the disk table numbers disks
  std::string node;                 // /dev/sdb
  std::string devpath;              // sysfs path, the identity that keeps a disk's number
  std::string adapterKey;           // the adapter a "\\.\SCSI<n>:" port stands for ("host4", "nvme0"), or empty
  std::string controllerNode;       // NVMe controller node (/dev/nvme0) for admin commands on the port, or empty
  std::u16string interfaceName;     // what a disk-interface notification carries for this disk
  std::uint32_t removalPolicy = 1;  // of the parent, as Windows reports it: 1 not expected, 3 surprise removal
};

Attachment ClassifyDisk(const UdevDiskRecord& record);

// Loop, ram, zram, device-mapper and md disks are no hardware; NVMe namespaces under the (virtual)
// multipath subsystem are.
bool IsVirtualDisk(const UdevDiskRecord& record);

// Fields, as the Windows enumeration fills them:
//   Path           the device node
//   BusType        7 USB, 11 SATA (libata), 17 NVMe, else 0
//   InterfaceType  "USB" for usb-storage (USBSTOR on Windows), "SCSI" for UAS, NVMe and other SCSI
//                  disks, "IDE" for libata disks (AHCI on Windows)
//   Model          INQUIRY product (USB and SCSI), full ATA model, NVMe model number; trimmed
//   SerialNumber   USB serial (USB), NVMe serial, ATA serial, else what udev or sysfs offer
//   PnpDeviceId, ParentDeviceId  see PnpIds.h; UsbVendorId/UsbProductId from the USB device
//   Removable      USB disks, and disks whose sysfs "removable" is 1 (their parent's removal policy is
//                  "surprise removal", 3; other disks' parents have 1)
//   DriveLetters   mount points of the disk and its partitions (partition order, then mount table
//                  order), kernel-escaped, one space between; only whole mount points that fit
LinuxDisk MapUdevDisk(const UdevDiskRecord& record, const std::vector<MountEntry>& mounts);

// Decodes udev's \xNN escapes (ID_MODEL_ENC and the like).
std::string DecodeUdevText(std::string_view encoded);

}  // namespace rle::linuxdev
