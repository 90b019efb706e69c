#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/DiskMapping.h"

namespace rle::linuxdev {

// Disk and port numbers, given the way Windows gives them: a disk keeps its number while it stays
// attached, a new disk takes the lowest free number; adapters get port numbers alike. Shared by the
// enumerator (which renumbers on every scan) and the resolver (which opens "\\.\PHYSICALDRIVE<n>" and
// "\\.\SCSI<n>:"). Safe to share between threads.
class DiskTable {
 public:
  struct Entry {
    std::int32_t number = -1;
    std::optional<std::uint8_t> port;
    std::string node;
    std::string controllerNode;
    std::u16string pnpDeviceId;
    std::u16string parentId;
    std::uint32_t removalPolicy = 1;
  };

  // Numbers the disks of a fresh scan (writing DiskNumber into each record) and forgets disks that
  // are gone.
  void Update(std::vector<LinuxDisk>& disks);

  std::optional<Entry> ByNumber(std::int32_t number) const;
  std::optional<Entry> ByNode(const std::string& node) const;
  // The disk whose adapter has this port number; the first one when several share the adapter.
  std::optional<Entry> ByPort(std::uint8_t port) const;
  std::optional<Entry> ByPnpDeviceId(std::u16string_view pnpDeviceId) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int32_t> numbers_;  // by devpath
  std::map<std::string, std::uint8_t> ports_;    // by adapter key
  std::vector<Entry> entries_;
};

}  // namespace rle::linuxdev
