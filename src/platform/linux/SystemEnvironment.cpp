/*
 * Connects the general platform entry points to the Linux device layer by plain forwarding; the
 * trace sink hook has nothing to install here.
 */
#include "platform/SystemEnvironment.h"

#include "platform/linux/DriveAccess.h"
#include "platform/linux/LinuxDeviceEnvironment.h"

namespace rle {

bool HasSystemEnvironment() { return true; }

DeviceEnvironment MakeSystemEnvironment() { return linuxdev::MakeLinuxDeviceEnvironment(); }

std::vector<std::vector<Sentence>> SystemAccessProblems(const std::vector<DriveInfo>& drives) {
  return linuxdev::AccessProblemsOfSupportedModels(drives);
}

void InstallSystemTraceSink() {}

}  // namespace rle
