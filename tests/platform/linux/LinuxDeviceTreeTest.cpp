/*
 * Checks that parent lookups on Linux give the answers a Windows device tree would give. MapDisks
 * fills a shared table from recorded udev snapshots, and LinuxDeviceTree then answers from that
 * table, calling the refresh callback when an id is not found.
 */
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "device/DriveCheck.h"
#include "platform/linux/LinuxDeviceTree.h"
#include "platform/linux/UdevDriveEnumerator.h"

namespace rle::linuxdev {
namespace {

TEST(LinuxDeviceTree, AnswersParentAndRemovalPolicyAsTheDriveCheckExpects) {
  auto table = std::make_shared<DiskTable>();
  const auto disks = MapDisks(
      {test::LoadSnapshot("usb_nvme_bridge.txt").record, test::LoadSnapshot("native_sata.txt").record}, "", *table);
  int refreshes = 0;
  LinuxDeviceTree tree(table, [&] { ++refreshes; });

  DeviceTree::Parent usb;
  ASSERT_TRUE(tree.FindParent(std::u16string(disks[0].info.PnpDeviceId.View()), usb));
  EXPECT_EQ(usb.id, u"USB\\VID_0A1B&PID_000E\\QV0123456789");
  // Removal policies use the Windows numbering: 3 expects surprise removal, as for this USB disk,
  // and 1 expects none, as for the SATA disk below.
  EXPECT_TRUE(usb.hasRemovalPolicy);
  EXPECT_EQ(usb.removalPolicy, 3u);
  // The drive check reads the USB ids back out of the parent id.
  std::uint16_t vid = 0, pid = 0;
  EXPECT_TRUE(ParseUsbIds(usb.id, vid, pid));
  EXPECT_EQ(vid, 0x0A1B);
  EXPECT_EQ(pid, 0x000E);

  DeviceTree::Parent sata;
  ASSERT_TRUE(tree.FindParent(std::u16string(disks[1].info.PnpDeviceId.View()), sata));
  EXPECT_EQ(sata.removalPolicy, 1u);
  EXPECT_EQ(refreshes, 0);

  DeviceTree::Parent none;
  EXPECT_FALSE(tree.FindParent(u"USBSTOR\\DISK&VEN_X&PROD_Y&REV_1\\Z&0", none));
  EXPECT_FALSE(tree.FindParent(u"", none));
  // Two misses, two refreshes: an empty id is looked up and rescanned like an unknown one, while
  // the two hits above cost none.
  EXPECT_EQ(refreshes, 2);
}

}  // namespace
}  // namespace rle::linuxdev
