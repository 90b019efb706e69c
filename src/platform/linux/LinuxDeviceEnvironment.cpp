/*
 * Builds the Linux device environment around one disk table shared by the enumerator, the target
 * resolver and the device tree. When an installed helper is found, the resolver gets an opener
 * that starts a helper process for each open; otherwise it opens nodes itself.
 */
#include "platform/linux/LinuxDeviceEnvironment.h"

#include <cerrno>
#include <memory>

#include "platform/linux/DiskTable.h"
#include "platform/linux/HelperClient.h"
#include "platform/linux/LinuxDeviceTree.h"
#include "platform/linux/LinuxTargetResolver.h"
#include "platform/linux/UdevChangeSource.h"
#include "platform/linux/UdevDriveEnumerator.h"
#include "platform/stack/StackPlatform.h"

namespace rle::linuxdev {

LinuxTargetResolver::NodeOpener HelperOpener(const std::string& helperPath) {
  return [helperPath](const std::string& node, NodeIdentity identity, std::shared_ptr<stack::CommandTarget>& target) {
    int error = 0;
    auto channel = StartHelper(helperPath, error);
    // Permission errors of the start become access denied; any other errno, a missing file
    // included, becomes a general failure.
    if (!channel) return error == EACCES || error == EPERM ? win_error::kAccessDenied : win_error::kGenFailure;
    std::shared_ptr<HelperTarget> opened;
    const ResultCode code = HelperTarget::Open(std::move(channel), node, identity, opened);
    target = opened;
    return code;
  };
}

DeviceEnvironment MakeLinuxDeviceEnvironment() {
  auto table = std::make_shared<DiskTable>();
  auto enumerator = std::make_shared<UdevDriveEnumerator>(table);
  // The rescan callback holds only a weak pointer, so it does not keep the enumerator alive; once
  // that is gone, a rescan does nothing.
  std::weak_ptr<UdevDriveEnumerator> weak = enumerator;
  auto rescan = [weak] {
    if (auto e = weak.lock()) e->Scan();
  };
  std::shared_ptr<LinuxTargetResolver> resolver;
  if (const auto helper = InstalledDriveHelper())
    resolver = std::make_shared<LinuxTargetResolver>(table, rescan, HelperOpener(*helper));
  else
    resolver = std::make_shared<LinuxTargetResolver>(table, rescan);
  return DeviceEnvironment{std::make_shared<stack::StackPlatform>(resolver), enumerator,
                           std::make_shared<UdevChangeSource>(), std::make_shared<LinuxDeviceTree>(table, rescan)};
}

}  // namespace rle::linuxdev
