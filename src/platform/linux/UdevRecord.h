#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rle::linuxdev {

// One device of the sysfs tree as udev describes it.
struct UdevNode {
  std::string subsystem;                          // "block", "scsi", "usb", "nvme", ... or empty
  std::string devtype;                            // "disk", "scsi_device", "usb_device", ... or empty
  std::string sysname;                            // "sdb", "4:0:0:0", "2-1", "nvme0", ...
  std::map<std::string, std::string> properties;  // DEVNAME, ID_BUS, DRIVER, ...
  std::map<std::string, std::string> attributes;  // sysfs attributes: removable, model, idVendor, ...

  std::string Property(std::string_view key) const;
  std::string Attribute(std::string_view key) const;
};

struct UdevPartition {
  std::string sysname;
  unsigned major = 0;
  unsigned minor = 0;
  int number = 0;
};

// What enumeration captures of one disk: the disk and its ancestors (nearest first) and its partitions.
// Recorded as text for tests (see UdevRecordText.h).
struct UdevDiskRecord {
  std::vector<UdevNode> chain;  // chain[0] is the disk itself
  std::vector<UdevPartition> partitions;

  const UdevNode& Disk() const { return chain.front(); }
  // The nearest ancestor of that subsystem (and devtype, when given), or null.
  const UdevNode* Ancestor(std::string_view subsystem, std::string_view devtype = {}) const;
};

}  // namespace rle::linuxdev
