#pragma once
#include <functional>
#include <memory>

#include "device/DevicePlatform.h"
#include "platform/linux/DiskTable.h"

namespace rle::linuxdev {

// The parent of a disk the enumeration found, as the Windows device tree would answer for it: the USB
// device ("USB\VID_xxxx&PID_xxxx\serial") or the PCI controller, with removal policy 3 (surprise
// removal) for USB and removable disks and 1 otherwise. A disk without a known parent is not located.
class LinuxDeviceTree final : public DeviceTree {
 public:
  // `refresh` rescans the disks when the id is not in the table yet (may be empty).
  LinuxDeviceTree(std::shared_ptr<DiskTable> table, std::function<void()> refresh);

  bool FindParent(const std::u16string& pnpDeviceId, Parent& parent) override;

 private:
  std::shared_ptr<DiskTable> table_;
  std::function<void()> refresh_;
};

}  // namespace rle::linuxdev
