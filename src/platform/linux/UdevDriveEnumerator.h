#pragma once
#include <memory>
#include <string_view>
#include <vector>

#include "device/DevicePlatform.h"
#include "platform/linux/DiskTable.h"
#include "platform/linux/UdevRecord.h"

namespace rle::linuxdev {

// Maps a scan (skipping virtual disks) and numbers it in the table.
std::vector<LinuxDisk> MapDisks(const std::vector<UdevDiskRecord>& records, std::string_view mountInfo,
                                DiskTable& table);

// Every hardware disk of the machine, found through libudev, as drive records (see DiskMapping.h).
class UdevDriveEnumerator final : public DriveEnumerator {
 public:
  explicit UdevDriveEnumerator(std::shared_ptr<DiskTable> table);

  std::vector<DriveInfo> ListDisks() override;
  // The same scan with what the resolver needs besides the records.
  std::vector<LinuxDisk> Scan();

 private:
  std::shared_ptr<DiskTable> table_;
};

}  // namespace rle::linuxdev
