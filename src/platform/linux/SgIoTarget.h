#pragma once
#include <cstdint>
#include <memory>

#include "platform/linux/Syscalls.h"
#include "platform/stack/CommandTarget.h"

namespace rle::linuxdev {

// Where a node sits: the adapter (port) number and disk number enumeration gave it.
struct NodeIdentity {
  std::uint8_t port = 0;
  std::int32_t diskNumber = -1;  // -1: not a disk the enumeration knows (a controller node)
};

// A SCSI disk node (/dev/sdX, /dev/sgN): CDBs go through SG_IO. Has no native NVMe path.
class SgIoTarget : public stack::CommandTarget {
 public:
  SgIoTarget(std::unique_ptr<DeviceFile> file, NodeIdentity identity) : file_(std::move(file)), identity_(identity) {}

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override;
  std::uint8_t PortNumber() const override { return identity_.port; }
  std::int32_t DiskNumber() const override { return identity_.diskNumber; }

 protected:
  const DeviceFile& File() const { return *file_; }

 private:
  std::unique_ptr<DeviceFile> file_;
  NodeIdentity identity_;
};

}  // namespace rle::linuxdev
