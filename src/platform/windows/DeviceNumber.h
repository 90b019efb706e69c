#pragma once
#include <cstdint>
#include <string>

#include "device/DevicePlatform.h"

namespace rle::windows {

// Opens `path`, asks the storage device number (the 12-byte reply: device type, device number,
// partition number) and closes the handle again. False when the open or the query fails.
bool QueryDeviceNumber(DevicePlatform& platform, const std::string& path, std::uint32_t& deviceNumber);

}  // namespace rle::windows
