#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/DiskTable.h"
#include "platform/linux/SgIoTarget.h"
#include "platform/linux/Syscalls.h"
#include "platform/stack/CommandTarget.h"

namespace rle::linuxdev {

// The paths the drive client opens, as the resolver reads them.
struct DrivePath {
  enum class Kind { Invalid, Node, PhysicalDrive, ScsiPort };
  Kind kind = Kind::Invalid;
  std::string node;         // Node: "/dev/..." without "." or ".." segments
  std::int32_t number = 0;  // PhysicalDrive: disk number; ScsiPort: port number (0-255)
};
DrivePath ParseDrivePath(const std::string& path);

// Opens device nodes for the storage stack model: "/dev/sdX", "/dev/nvmeXnY", "/dev/nvmeX", and the
// Windows forms "\\.\PHYSICALDRIVE<n>" (the disk the enumeration numbered n) and "\\.\SCSI<n>:" (the
// NVMe controller that has port n; ports of SCSI adapters have no node to send commands to and are
// not found). Nodes are opened with O_RDONLY | O_NONBLOCK, one descriptor per open handle, and must be
// block or character devices. NVMe nodes become NvmeTargets, all others SgIoTargets.
// Open failures map as ErrorMapping.h says (EACCES/EPERM -> 5, ENOENT/ENXIO/ENODEV -> 2, ...); a path
// of no known form, or a node that is no device, gives 2.
class LinuxTargetResolver final : public stack::TargetResolver {
 public:
  // Opens a node found for a path some other way than directly (through the drive helper).
  using NodeOpener = std::function<ResultCode(const std::string& node, NodeIdentity identity,
                                              std::shared_ptr<stack::CommandTarget>& target)>;

  // `refresh` rescans the disks when a path names a number, port or node the table does not know yet.
  LinuxTargetResolver(std::shared_ptr<DiskTable> table, std::function<void()> refresh,
                      std::shared_ptr<const Syscalls> sys = RealSyscalls());
  LinuxTargetResolver(std::shared_ptr<DiskTable> table, std::function<void()> refresh, NodeOpener opener);

  ResultCode Resolve(const std::string& path, std::shared_ptr<stack::CommandTarget>& target) override;

 private:
  template <typename Find>
  auto Lookup(Find find);
  ResultCode OpenNode(const std::string& node, std::int32_t diskNumber, std::optional<std::uint8_t> port,
                      std::shared_ptr<stack::CommandTarget>& target);

  std::shared_ptr<DiskTable> table_;
  std::function<void()> refresh_;
  std::shared_ptr<const Syscalls> sys_;
  NodeOpener opener_;
};

}  // namespace rle::linuxdev
