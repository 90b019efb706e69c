/*
 * Turns the bytes of a device-change record into an arrival or removal with its interface name,
 * after checking event, lengths, device type and class.
 */
#include "platform/windows/DiskBroadcast.h"

#include <cstring>

#include "support/ByteOrder.h"

namespace rle::windows {

std::optional<DiskBroadcast> DecodeDiskBroadcast(std::uintptr_t event, std::span<const std::uint8_t> broadcast) {
  if (event != kDeviceArrival && event != kDeviceRemoveComplete) return std::nullopt;
  if (broadcast.size() < kBroadcastNameOffset) return std::nullopt;
  const std::uint32_t size = bytes::GetLe32(broadcast.data());
  // The size must cover the fixed header and stay within the bytes given, since it bounds the name
  // loop below.
  if (size < kBroadcastNameOffset || size > broadcast.size()) return std::nullopt;
  if (bytes::GetLe32(broadcast.data() + kBroadcastTypeOffset) != kDeviceTypeInterface) return std::nullopt;
  if (std::memcmp(broadcast.data() + kBroadcastClassOffset, kDiskInterfaceClass, sizeof kDiskInterfaceClass) != 0)
    return std::nullopt;
  DiskBroadcast result{
      event == kDeviceArrival ? DriveChangeSource::Change::Arrival : DriveChangeSource::Change::Removal, {}};
  // With size 33 the units at 28 and 30 are read; the odd last byte is left out.
  for (std::size_t at = kBroadcastNameOffset; at + 1 < size; at += 2) {
    const auto unit = bytes::GetLe16(broadcast.data() + at);
    if (unit == 0) break;
    result.interfaceName += static_cast<char16_t>(unit);
  }
  return result;
}

}  // namespace rle::windows
