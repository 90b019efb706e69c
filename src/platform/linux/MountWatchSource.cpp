/*
 * Turns changes of the mount table into disk arrival and removal events. The factory opens udev
 * and the mountinfo descriptor, and the source reads a baseline table when constructed, so mounts
 * already present are not reported. When the descriptor polls ready, Read scans the table again,
 * diffs it against the stored one and looks up the disk behind each changed device number through
 * udev.
 */
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "platform/linux/DiskEventSource.h"
#include "platform/linux/DiskMapping.h"
#include "platform/linux/UdevCapture.h"

namespace rle::linuxdev {

namespace {
using MountSet = std::set<std::tuple<unsigned, unsigned, std::string>>;

// Major number 0 marks filesystems without a block device of their own, such as proc or tmpfs, so
// they are dropped.
MountSet BlockMounts(const std::vector<MountEntry>& mounts) {
  MountSet out;
  for (const MountEntry& m : mounts)
    if (m.major != 0) out.emplace(m.major, m.minor, m.mountPoint);
  return out;
}

// Keeps one change per device and direction: mounting 8:1 at two places gives a single mounted
// entry.
void Note(std::vector<MountChange>& out, unsigned major, unsigned minor, bool mounted) {
  for (const MountChange& c : out)
    if (c.major == major && c.minor == minor && c.mounted == mounted) return;
  out.push_back({major, minor, mounted});
}

class MountWatchSource final : public DiskEventSource {
 public:
  MountWatchSource(int fd, UdevHandle udev) : fd_(fd), udev_(std::move(udev)) { mounts_ = ReadTable(); }
  ~MountWatchSource() override { ::close(fd_); }

  int Fd() const override { return fd_; }
  // The kernel flags a changed mount table as an exceptional condition.
  short PollEvents() const override { return POLLPRI; }

  std::vector<DiskEvent> Read() override {
    std::vector<MountEntry> now = ReadTable();
    const std::vector<MountChange> changes = DiffMounts(mounts_, now);
    // Replaced before the udev lookups, so a change skipped below does not come up again on the
    // next read.
    mounts_ = std::move(now);
    std::vector<DiskEvent> events;
    for (const MountChange& c : changes) {
      // A partition unmounted because its disk left is reported by the disk's own removal.
      const auto record = CaptureDiskOf(udev_.get(), makedev(c.major, c.minor));
      if (!record || IsVirtualDisk(*record)) continue;
      DiskEvent event{c.mounted ? DriveChangeSource::Change::Arrival : DriveChangeSource::Change::Removal,
                      MapUdevDisk(*record, {}).interfaceName};
      // If partitions 8:1 and 8:2 are mounted together and map to the same interface name, one
      // arrival is reported.
      const bool repeated = std::any_of(events.begin(), events.end(), [&](const DiskEvent& e) {
        return e.change == event.change && e.interfaceName == event.interfaceName;
      });
      if (!repeated) events.push_back(std::move(event));
    }
    return events;
  }

 private:
  std::vector<MountEntry> ReadTable() {
    std::string text;
    char buffer[4096];
    // The descriptor stays at the end after a scan, so without the rewind the next one would find
    // nothing.
    if (::lseek(fd_, 0, SEEK_SET) < 0) return {};
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return ParseMountInfo(text);
  }

  int fd_;
  UdevHandle udev_;
  std::vector<MountEntry> mounts_;
};
}  // namespace

// The mount point is part of the key, so a device moved from one directory to another gives both a
// mounted and an unmounted change.
std::vector<MountChange> DiffMounts(const std::vector<MountEntry>& before, const std::vector<MountEntry>& after) {
  const MountSet old = BlockMounts(before);
  const MountSet now = BlockMounts(after);
  std::vector<MountChange> out;
  for (const auto& entry : now)
    if (!old.count(entry)) Note(out, std::get<0>(entry), std::get<1>(entry), true);
  for (const auto& entry : old)
    if (!now.count(entry)) Note(out, std::get<0>(entry), std::get<1>(entry), false);
  return out;
}

std::unique_ptr<DiskEventSource> MakeMountWatchSource() {
  UdevHandle udev = OpenUdev();
  // Checked before the open, so this failure leaves no descriptor to close.
  if (!udev) return nullptr;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<MountWatchSource>(fd, std::move(udev));
}

}  // namespace rle::linuxdev
