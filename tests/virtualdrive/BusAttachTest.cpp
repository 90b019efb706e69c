/*
 * Attaches the fixture's drive to a virtual bus and checks how it is listed there. AttachToBus
 * returns the path, which Find turns back into the same drive object, and Records gives the data
 * used for enumeration. A drive removed by a fault drops out of those records.
 */
#include <gtest/gtest.h>

#include "DriveFixture.h"
#include "platform/virtual/VirtualBus.h"
#include "virtualdrive/VirtualDriveFactory.h"

namespace rle::vdrive::testing {
namespace {

class BusAttachTest : public DriveFixture {};

TEST_F(BusAttachTest, PresentsTheEnumerationRecordOfAUsbDrive) {
  auto bus = virt::VirtualBus::Create();
  const std::string path = AttachToBus(*bus, "demo", drive);
  EXPECT_EQ(path, "virtual:demo");
  const auto records = bus->Records();
  ASSERT_EQ(records.size(), 1u);
  const DriveInfo& r = records[0];
  EXPECT_EQ(r.Path.View(), u"virtual:demo");
  EXPECT_EQ(r.BusType, kBusTypeUsb);
  EXPECT_EQ(r.Model.View(), u"QV-DKL");
  EXPECT_EQ(r.SerialNumber.View(), u"QV0000000001");
  EXPECT_EQ(r.DriveLetters.View(), u"E");
  EXPECT_EQ(r.InterfaceType.View(), u"USB");
  EXPECT_EQ(r.ParentDeviceId.View(), u"USB\\VID_3A4C&PID_000E\\QV0000000001");
  EXPECT_TRUE(r.Removable);
  EXPECT_EQ(r.UsbProductId, 0x000E);
  EXPECT_EQ(bus->Find(path), drive);
}

TEST_F(BusAttachTest, RemovalInTheMiddleOfACommandTakesTheDriveOffTheBus) {
  auto bus = virt::VirtualBus::Create();
  AttachToBus(*bus, "demo", drive);
  // The fault waits for the next command, so the frame sent below only serves to trigger it and
  // its reply does not matter.
  drive->InjectFaults({.removeDuringNextCommand = true});
  host->WriteFrame(0x1E, {});
  EXPECT_TRUE(bus->Records().empty());
}

}  // namespace
}  // namespace rle::vdrive::testing
