/*
 * Tests how DecodeDiskBroadcast reads the device change records that Windows sends. Broadcast
 * builds the bytes of a record, and the tests pass them on whole, altered or cut short together
 * with an event code. A decoded result carries the direction of the change and the interface name;
 * whatever is not a disk arriving or leaving gives an empty result.
 */
#include "platform/windows/DiskBroadcast.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/ByteOrder.h"

namespace rle::windows {
namespace {

// A DEV_BROADCAST_DEVICEINTERFACE_W record as the system lays it out.
std::vector<std::uint8_t> Broadcast(std::u16string_view name, std::uint32_t type = kDeviceTypeInterface,
                                    const std::uint8_t* classGuid = kDiskInterfaceClass) {
  // The extra character is the terminator, already zero from the fill. A name of 3 characters
  // takes 2 * (3 + 1) = 8 bytes after the offset.
  std::vector<std::uint8_t> bytes(kBroadcastNameOffset + 2 * (name.size() + 1), 0);
  bytes::PutLe32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  bytes::PutLe32(bytes.data() + kBroadcastTypeOffset, type);
  std::memcpy(bytes.data() + kBroadcastClassOffset, classGuid, 16);
  for (std::size_t i = 0; i < name.size(); ++i) bytes::PutLe16(bytes.data() + kBroadcastNameOffset + 2 * i, name[i]);
  return bytes;
}

constexpr std::u16string_view kName =
    u"\\\\?\\USBSTOR#Disk&Ven_QV&Prod_DKL&Rev_0100#0000000012345678&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

TEST(DiskBroadcast, ArrivalsAndRemovalsOfDisksPassWithTheirName) {
  const auto bytes = Broadcast(kName);
  const auto arrival = DecodeDiskBroadcast(kDeviceArrival, bytes);
  ASSERT_TRUE(arrival);
  EXPECT_EQ(arrival->change, DriveChangeSource::Change::Arrival);
  EXPECT_EQ(arrival->interfaceName, kName);
  const auto removal = DecodeDiskBroadcast(kDeviceRemoveComplete, bytes);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->change, DriveChangeSource::Change::Removal);
}

TEST(DiskBroadcast, OtherEventsTypesClassesAndCutRecordsAreIgnored) {
  const auto disk = Broadcast(kName);
  for (std::uintptr_t event : {0x0007u /* devnodes changed */, 0x8001u /* query remove */, 0x8003u, 0x8006u})
    EXPECT_FALSE(DecodeDiskBroadcast(event, disk)) << event;
  EXPECT_FALSE(DecodeDiskBroadcast(kDeviceArrival, Broadcast(kName, 2 /* volume */)));
  std::uint8_t volumeClass[16];
  std::memcpy(volumeClass, kDiskInterfaceClass, 16);
  // One flipped bit makes a different class, so the whole identifier has to be compared.
  volumeClass[0] ^= 1;
  EXPECT_FALSE(DecodeDiskBroadcast(kDeviceArrival, Broadcast(kName, kDeviceTypeInterface, volumeClass)));
  // Twenty bytes cut the record off inside its fixed part, before the name begins.
  EXPECT_FALSE(DecodeDiskBroadcast(kDeviceArrival, std::span(disk).first(20)));
  auto oversized = disk;
  // The size field promises 2 bytes more than the buffer holds. Trusting it would read past the
  // end.
  bytes::PutLe32(oversized.data(), static_cast<std::uint32_t>(disk.size() + 2));
  EXPECT_FALSE(DecodeDiskBroadcast(kDeviceArrival, oversized)) << "a size beyond the bytes given";
  // A name without its terminator ends with the record.
  auto unterminated = disk;
  // Two bytes less leave out just the terminator, and the name must still come back complete.
  bytes::PutLe32(unterminated.data(), static_cast<std::uint32_t>(disk.size() - 2));
  EXPECT_EQ(DecodeDiskBroadcast(kDeviceArrival, unterminated)->interfaceName, kName);
}

}  // namespace
}  // namespace rle::windows
