#pragma once
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "platform/linux/MountTable.h"

namespace rle::linuxdev {

struct DiskEvent {
  DriveChangeSource::Change change;
  std::u16string interfaceName;  // see DiskInterfaceName in PnpIds.h
};

// One pollable descriptor that yields disk events when it is ready. Used by one thread.
class DiskEventSource {
 public:
  virtual ~DiskEventSource() = default;
  virtual int Fd() const = 0;
  virtual short PollEvents() const { return POLLIN; }
  // Called after poll reported the descriptor; drains what is pending.
  virtual std::vector<DiskEvent> Read() = 0;
};

// Disks (block devices of type disk, no virtual ones) added and removed, from the udev monitor, or from
// the kernel's own uevents where no udev daemon runs. Null when no monitor can be made.
std::unique_ptr<DiskEventSource> MakeUdevMonitorSource();

// Filesystems of a disk mounted (Arrival) or unmounted (Removal): the drive list shows disks by mount
// point, and a desktop mounts a new disk only after the disk itself arrived. Null when the mount table
// cannot be watched.
std::unique_ptr<DiskEventSource> MakeMountWatchSource();

// Block devices (major, minor) with a mount point in `after` that `before` lacks (mounted true), and
// with one that went away (mounted false); once per device and direction. Filesystems without a block
// device (major 0) are left out.
struct MountChange {
  unsigned major = 0;
  unsigned minor = 0;
  bool mounted = false;
};
std::vector<MountChange> DiffMounts(const std::vector<MountEntry>& before, const std::vector<MountEntry>& after);

}  // namespace rle::linuxdev
