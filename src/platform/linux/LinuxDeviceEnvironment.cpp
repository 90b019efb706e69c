#include "platform/linux/LinuxDeviceEnvironment.h"

#include <memory>

#include "platform/linux/DiskTable.h"
#include "platform/linux/LinuxDeviceTree.h"
#include "platform/linux/LinuxTargetResolver.h"
#include "platform/linux/UdevChangeSource.h"
#include "platform/linux/UdevDriveEnumerator.h"
#include "platform/stack/StackPlatform.h"

namespace rle::linuxdev {

DeviceEnvironment MakeLinuxDeviceEnvironment() {
  auto table = std::make_shared<DiskTable>();
  auto enumerator = std::make_shared<UdevDriveEnumerator>(table);
  std::weak_ptr<UdevDriveEnumerator> weak = enumerator;
  auto rescan = [weak] {
    if (auto e = weak.lock()) e->Scan();
  };
  auto resolver = std::make_shared<LinuxTargetResolver>(table, rescan);
  return DeviceEnvironment{std::make_shared<stack::StackPlatform>(resolver), enumerator,
                           std::make_shared<UdevChangeSource>(), std::make_shared<LinuxDeviceTree>(table, rescan)};
}

}  // namespace rle::linuxdev
