#pragma once
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/DevicePlatform.h"
#include "platform/linux/DiskEventSource.h"

namespace rle::linuxdev {

// Drive-change notifications on Linux: disk arrivals and removals from the udev monitor, and mounts and
// unmounts of their filesystems, delivered on a thread of this source with the disk interface name
// Windows would report for the disk ("\\?\USBSTOR#DISK&VEN_...#{53f56307-...}" for usb-storage disks,
// "\\?\SCSI#DISK&VEN_...#{...}" for UAS, SATA, NVMe and other disks; see PnpIds.h), so the accepted-name
// filter of the presence monitoring passes and drops the same disks as on Windows.
// The thread starts with the first subscription and polls its sources together with an eventfd, so
// destruction never waits for an event. Listeners must not block on a thread that may unsubscribe.
class UdevChangeSource final : public DriveChangeSource {
 public:
  UdevChangeSource();  // the udev monitor and the mount table watch, as far as they can be made
  explicit UdevChangeSource(std::vector<std::unique_ptr<DiskEventSource>> sources);
  ~UdevChangeSource() override;
  UdevChangeSource(const UdevChangeSource&) = delete;
  UdevChangeSource& operator=(const UdevChangeSource&) = delete;

  int Subscribe(Listener listener) override;
  // After it returns the listener is never called again; from inside a listener it takes effect at once.
  void Unsubscribe(int token) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::mutex threadMutex_;
  std::thread thread_;
};

}  // namespace rle::linuxdev
