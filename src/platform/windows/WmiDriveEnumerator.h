#pragma once
#include <memory>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "platform/windows/WmiRows.h"

namespace rle::windows {

// The disks as Windows describes them through WMI:
//   MSFT_PhysicalDisk  BusType, DeviceID (the disk number), Model, SerialNumber
//   MSFT_Disk          Number, Path
//   MSFT_Partition     DriveLetter of each partition (C to Z), per disk
//   Win32_DiskDrive    DeviceID ("\\.\PHYSICALDRIVE<n>"), PNPDeviceID, InterfaceType
// and, for disks still without a PnP id, one matching pass: the Win32_PNPSignedDriver items of the
// accepted interface names are opened by their PDO and matched to the disks by storage device number.
// A disk missing from one class still gets a record, keyed by its number. An item whose number
// cannot be read is skipped; a null property leaves its field as it was.
// Query failures (WmiError) reach the caller.
class WmiDriveEnumerator final : public DriveEnumerator {
 public:
  WmiDriveEnumerator(std::shared_ptr<WmiQuery> query, std::shared_ptr<DevicePlatform> platform,
                     std::vector<std::u16string> acceptedNames);

  std::vector<DriveInfo> ListDisks() override;

 private:
  void ReadPartitions(DriveInfo& record);
  void MatchPnpDrivers(std::vector<DriveInfo>& disks);

  std::shared_ptr<WmiQuery> query_;
  std::shared_ptr<DevicePlatform> platform_;
  std::vector<std::u16string> acceptedNames_;
};

// The condition of the matching pass: "DeviceID LIKE '<name>%'" for each name, joined with " OR ".
std::u16string PnpDriverCondition(const std::vector<std::u16string>& acceptedNames);

}  // namespace rle::windows
