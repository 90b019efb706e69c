#include "platform/linux/UdevDriveEnumerator.h"

#include "platform/linux/DiskMapping.h"
#include "platform/linux/MountTable.h"
#include "platform/linux/UdevCapture.h"
#include "support/DebugTrace.h"

namespace rle::linuxdev {

std::vector<LinuxDisk> MapDisks(const std::vector<UdevDiskRecord>& records, std::string_view mountInfo,
                                DiskTable& table) {
  const std::vector<MountEntry> mounts = ParseMountInfo(mountInfo);
  std::vector<LinuxDisk> disks;
  for (const UdevDiskRecord& record : records) {
    if (record.chain.empty() || IsVirtualDisk(record)) continue;
    disks.push_back(MapUdevDisk(record, mounts));
  }
  table.Update(disks);
  return disks;
}

UdevDriveEnumerator::UdevDriveEnumerator(std::shared_ptr<DiskTable> table) : table_(std::move(table)) {}

std::vector<LinuxDisk> UdevDriveEnumerator::Scan() {
  UdevHandle udev = OpenUdev();
  if (!udev) {
    Trace("udev is not available: no disks listed");
    return {};
  }
  // The mount table first: a disk that appears in between is listed without mount points rather
  // than a mount point of a disk that is not listed.
  const std::string mountInfo = ReadMountInfo();
  return MapDisks(CaptureAllDisks(udev.get()), mountInfo, *table_);
}

std::vector<DriveInfo> UdevDriveEnumerator::ListDisks() {
  std::vector<DriveInfo> out;
  for (const LinuxDisk& disk : Scan()) out.push_back(disk.info);
  return out;
}

}  // namespace rle::linuxdev
