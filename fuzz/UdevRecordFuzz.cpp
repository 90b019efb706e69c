// Arbitrary text as a recorded udev disk record with its mount table, mapped as the drive list
// maps a disk; and as /proc/self/mountinfo on its own. A record that parses must format to a text
// that parses back to the same record (values can hold no line break, so a CR in one reads back as a
// blank) and formats again to the same text. The mapped disk keeps to its documented forms: bus and
// interface types from their short lists, and mount points whole, none twice, one space between.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/linux/DiskMapping.h"
#include "platform/linux/MountTable.h"
#include "platform/linux/UdevRecordText.h"
#include "support/Utf.h"

namespace {

using namespace rle::linuxdev;

bool SameNode(const UdevNode& a, const UdevNode& b) {
  return a.subsystem == b.subsystem && a.devtype == b.devtype && a.sysname == b.sysname &&
         a.properties == b.properties && a.attributes == b.attributes;
}

bool SameSnapshot(const UdevSnapshot& a, const UdevSnapshot& b) {
  if (a.mountInfo != b.mountInfo || a.record.chain.size() != b.record.chain.size() ||
      a.record.partitions.size() != b.record.partitions.size())
    return false;
  for (std::size_t i = 0; i < a.record.chain.size(); ++i)
    if (!SameNode(a.record.chain[i], b.record.chain[i])) return false;
  for (std::size_t i = 0; i < a.record.partitions.size(); ++i) {
    const UdevPartition& p = a.record.partitions[i];
    const UdevPartition& q = b.record.partitions[i];
    if (p.sysname != q.sysname || p.major != q.major || p.minor != q.minor || p.number != q.number) return false;
  }
  return true;
}

bool ValuesOnOneLine(const UdevSnapshot& s) {
  for (const UdevNode& node : s.record.chain)
    for (const auto* map : {&node.properties, &node.attributes})
      for (const auto& [key, value] : *map)
        if (value.find('\r') != std::string::npos) return false;
  return true;
}

void CheckMapped(const UdevDiskRecord& record, const std::vector<MountEntry>& mounts) {
  const LinuxDisk disk = MapUdevDisk(record, mounts);
  const std::uint16_t bus = disk.info.BusType;
  if (bus != 0 && bus != rle::kBusTypeUsb && bus != rle::kBusTypeSata && bus != rle::kBusTypeNvme) __builtin_trap();
  const std::u16string_view type = disk.info.InterfaceType.View();
  if (type != u"USB" && type != u"IDE" && type != u"SCSI") __builtin_trap();
  if (disk.info.Removable != (disk.removalPolicy == 3) || (disk.removalPolicy != 1 && disk.removalPolicy != 3))
    __builtin_trap();

  // Mount points are bytes; two that are not UTF-8 may show alike, so "once" counts the bytes.
  std::set<std::u16string> known;
  std::set<std::string> distinct;
  for (const MountEntry& m : mounts) {
    known.insert(rle::Utf8ToUtf16(m.mountPoint));
    distinct.insert(m.mountPoint);
  }
  std::u16string_view letters = disk.info.DriveLetters.View();
  std::size_t listed = 0;
  while (!letters.empty()) {
    const auto space = letters.find(u' ');
    const std::u16string point(letters.substr(0, space));
    // A cut or empty mount point, or a stray blank, breaks the list apart.
    if (point.empty() || known.count(point) == 0 || ++listed > distinct.size()) __builtin_trap();
    if (space == std::u16string_view::npos) break;
    letters.remove_prefix(space + 1);
    if (letters.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mounts = ParseMountInfo(text);
  for (const auto& entry : mounts) {
    if (UnescapeMountPoint(entry.mountPoint).size() > entry.mountPoint.size()) __builtin_trap();
  }
  if (DecodeUdevText(text).size() > text.size()) __builtin_trap();

  const auto snapshot = ParseUdevSnapshot(text);
  if (!snapshot) return 0;
  if (snapshot->record.chain.empty()) __builtin_trap();
  const std::string formatted = FormatUdevSnapshot(*snapshot);
  const auto again = ParseUdevSnapshot(formatted);
  if (!again || FormatUdevSnapshot(*again) != formatted) __builtin_trap();
  if (ValuesOnOneLine(*snapshot) && !SameSnapshot(*snapshot, *again)) __builtin_trap();
  CheckMapped(snapshot->record, ParseMountInfo(snapshot->mountInfo));
  return 0;
}
