/*
 * Supplies the real probe: each call opens the path through a platform of its own and closes what
 * it managed to open.
 */
#include "platform/windows/AdminRights.h"
#include "platform/windows/WinDevicePlatform.h"

namespace rle::windows {

DriveOpenProbe RealDriveOpenProbe() {
  return [](const std::string& path) {
    WinDevicePlatform platform;
    DriveHandle handle = kInvalidDriveHandle;
    const ResultCode opened = platform.Open(path, handle);
    if (opened == kResultSuccess) platform.Close(handle);
    return opened;
  };
}

}  // namespace rle::windows
