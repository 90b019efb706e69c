#pragma once
#include "device/DevicePlatform.h"

namespace rle::windows {

// Drives through the Windows I/O manager: CreateFileW (read and write, shared read and write,
// existing only), synchronous DeviceIoControl with the request bytes as the drive client built
// them, CloseHandle. Failures return GetLastError's code.
class WinDevicePlatform final : public DevicePlatform {
 public:
  ResultCode Open(const std::string& path, DriveHandle& handle) override;
  ResultCode Close(DriveHandle handle) override;
  ResultCode Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                     std::uint32_t outLength, std::uint32_t& bytesReturned) override;
};

}  // namespace rle::windows
