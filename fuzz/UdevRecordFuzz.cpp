// Arbitrary text as a recorded udev disk record with its mount table, mapped as the drive list
// maps a disk; and as /proc/self/mountinfo on its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/DiskMapping.h"
#include "platform/linux/MountTable.h"
#include "platform/linux/UdevRecordText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mounts = rle::linuxdev::ParseMountInfo(text);
  for (const auto& entry : mounts) (void)rle::linuxdev::UnescapeMountPoint(entry.mountPoint);
  (void)rle::linuxdev::DecodeUdevText(text);
  if (const auto snapshot = rle::linuxdev::ParseUdevSnapshot(text)) {
    if (!snapshot->record.chain.empty()) {
      (void)rle::linuxdev::MapUdevDisk(snapshot->record, rle::linuxdev::ParseMountInfo(snapshot->mountInfo));
      (void)rle::linuxdev::FormatUdevSnapshot(*snapshot);
    }
  }
  return 0;
}
