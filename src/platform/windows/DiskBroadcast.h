#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/DevicePlatform.h"

// The device-change broadcast a window receives (WM_DEVICECHANGE), read from its bytes so the
// filter is the same on every platform: only disk interface arrivals and removals pass.
namespace rle::windows {

inline constexpr std::uint32_t kWmDeviceChange = 0x0219;
inline constexpr std::uintptr_t kDeviceArrival = 0x8000;
inline constexpr std::uintptr_t kDeviceRemoveComplete = 0x8004;
inline constexpr std::uint32_t kDeviceTypeInterface = 5;

// DEV_BROADCAST_DEVICEINTERFACE_W: size, device type, reserved, class GUID, then the name (UTF-16,
// zero-terminated) up to the size.
inline constexpr std::size_t kBroadcastTypeOffset = 4;
inline constexpr std::size_t kBroadcastClassOffset = 12;
inline constexpr std::size_t kBroadcastNameOffset = 28;

// The disk device interface class {53F56307-B6BF-11D0-94F2-00A0C91EFB8B} as the GUID's bytes.
inline constexpr std::uint8_t kDiskInterfaceClass[16] = {0x07, 0x63, 0xF5, 0x53, 0xBF, 0xB6, 0xD0, 0x11,
                                                         0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B};

struct DiskBroadcast {
  DriveChangeSource::Change change;
  std::u16string interfaceName;
};

// `broadcast` holds the bytes the header's size field counts (fewer when the size is implausible).
// Empty for other events, other device types, other classes and cut records.
std::optional<DiskBroadcast> DecodeDiskBroadcast(std::uintptr_t event, std::span<const std::uint8_t> broadcast);

}  // namespace rle::windows
