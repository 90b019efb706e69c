#pragma once
#include "device/DevicePlatform.h"

namespace rle::windows {

// The device tree through the Configuration Manager: the disk's node by its PnP id, its parent,
// the parent's removal policy and device instance id.
class WinDeviceTree final : public DeviceTree {
 public:
  bool FindParent(const std::u16string& pnpDeviceId, Parent& parent) override;
};

}  // namespace rle::windows
