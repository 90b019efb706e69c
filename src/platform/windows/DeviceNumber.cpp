/*
 * Asks a path for its storage device number through a handle opened for this one query.
 */
#include "platform/windows/DeviceNumber.h"

#include "device/IoRequests.h"
#include "support/ByteOrder.h"

namespace rle::windows {

bool QueryDeviceNumber(DevicePlatform& platform, const std::string& path, std::uint32_t& deviceNumber) {
  DriveHandle handle = kInvalidDriveHandle;
  if (platform.Open(path, handle) != kResultSuccess) return false;
  std::uint8_t reply[12] = {};
  std::uint32_t returned = 0;
  const ResultCode code =
      platform.Control(handle, io::kIoctlStorageGetDeviceNumber, nullptr, 0, reply, sizeof reply, returned);
  // Closed before the result is judged, so a failed query leaves no handle open.
  platform.Close(handle);
  // Eight bytes cover device type and number. On failure deviceNumber keeps the caller's value.
  if (code != kResultSuccess || returned < 8) return false;
  deviceNumber = bytes::GetLe32(reply + 4);
  return true;
}

}  // namespace rle::windows
