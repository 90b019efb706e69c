/*
 * Supplies disk arrivals and removals from a libudev netlink monitor. The factory opens udev,
 * chooses the group, sets the filter and only then enables receiving. Once Fd polls readable, Read
 * drains the queue and names each disk through the same capture and mapping as a scan.
 */
#include <libudev.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/DiskEventSource.h"
#include "platform/linux/DiskMapping.h"
#include "platform/linux/UdevCapture.h"

namespace rle::linuxdev {

namespace {
struct MonitorDeleter {
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};

class UdevMonitorSource final : public DiskEventSource {
 public:
  UdevMonitorSource(UdevHandle udev, std::unique_ptr<udev_monitor, MonitorDeleter> monitor)
      : udev_(std::move(udev)), monitor_(std::move(monitor)) {}

  int Fd() const override { return udev_monitor_get_fd(monitor_.get()); }

  std::vector<DiskEvent> Read() override {
    std::vector<DiskEvent> events;
    // Takes everything queued; the monitor's socket does not block, so null ends the loop once it
    // is empty.
    while (UdevDeviceHandle device{udev_monitor_receive_device(monitor_.get())}) {
      const char* action = udev_device_get_action(device.get());
      if (!action) continue;
      DriveChangeSource::Change change;
      // Other actions, such as "change", are neither an arrival nor a removal and are dropped.
      if (std::strcmp(action, "add") == 0)
        change = DriveChangeSource::Change::Arrival;
      else if (std::strcmp(action, "remove") == 0)
        change = DriveChangeSource::Change::Removal;
      else
        continue;
      // After a removal sysfs is gone; the event's own properties still name the bus.
      const UdevDiskRecord record = CaptureDisk(udev_.get(), device.get());
      if (IsVirtualDisk(record)) continue;
      // The mount list is left empty because only the interface name is used.
      events.push_back({change, MapUdevDisk(record, {}).interfaceName});
    }
    return events;
  }

 private:
  // Members are destroyed in reverse order, so the monitor is released before its context.
  UdevHandle udev_;
  std::unique_ptr<udev_monitor, MonitorDeleter> monitor_;
};
}  // namespace

std::unique_ptr<DiskEventSource> MakeUdevMonitorSource() {
  UdevHandle udev = OpenUdev();
  if (!udev) return nullptr;
  // Without a udev daemon (containers, early boot) nothing arrives on the udev group.
  const char* group = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
  // The "udev" group carries events once udevd has processed them, the "kernel" group the raw
  // ones.
  std::unique_ptr<udev_monitor, MonitorDeleter> monitor(udev_monitor_new_from_netlink(udev.get(), group));
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "block", "disk") < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0)
    return nullptr;
  return std::make_unique<UdevMonitorSource>(std::move(udev), std::move(monitor));
}

}  // namespace rle::linuxdev
