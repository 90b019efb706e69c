/*
 * Binds the platform-neutral functions of namespace rle to their Windows counterparts, so callers
 * need no Windows header; the access check gets the real open probe here.
 */
#include "platform/SystemEnvironment.h"

#include "platform/windows/AdminRights.h"
#include "platform/windows/WinDeviceEnvironment.h"

namespace rle {

bool HasSystemEnvironment() { return true; }

DeviceEnvironment MakeSystemEnvironment() { return windows::MakeWindowsDeviceEnvironment(); }

std::vector<std::vector<Sentence>> SystemAccessProblems(const std::vector<DriveInfo>& drives) {
  return windows::AccessProblemsOfSupportedModels(drives, windows::RealDriveOpenProbe());
}

void InstallSystemTraceSink() { windows::InstallDebuggerTraceSink(); }

}  // namespace rle
