/*
 * Recorded udev snapshots are turned into disk descriptions here and compared with literal values.
 * A snapshot supplies both the device record and the mount table, and MapUdevDisk combines the two
 * into a LinuxDisk. Some tests trim or build records by hand to reach a removal event or a
 * multipath node. The numbering test runs MapDisks three times on one DiskTable, and the order of
 * those scans matters because the table carries numbers from one to the next. The last test covers
 * the text form of the snapshots.
 */
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "platform/linux/DiskMapping.h"
#include "platform/linux/UdevDriveEnumerator.h"
#include "support/Utf.h"

namespace rle::linuxdev {
namespace {

using test::LoadSnapshot;

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// The mount table comes from the same snapshot as the record, so the result does not depend on
// what is mounted on the machine running the test.
LinuxDisk MapFixture(const std::string& name) {
  const UdevSnapshot s = LoadSnapshot(name);
  return MapUdevDisk(s.record, ParseMountInfo(s.mountInfo));
}

// The first accepted interface name found in a notification's name, as the presence monitoring walks them.
std::string FirstAcceptedName(const std::u16string& interfaceName) {
  // The order decides the answer: a name containing USBSTOR also contains USB, which is tried
  // first, so the fixtures expect "USB" for such disks.
  for (const char16_t* name : {u"SCSI", u"IDE", u"USB", u"USBSTOR"})
    if (interfaceName.find(name) != std::u16string::npos) return U8(name);
  return "";
}

struct Expected {
  const char* fixture;
  const char* path;
  // Uses the numbering of the Windows STORAGE_BUS_TYPE: 7 for USB, 11 for SATA, 17 for NVMe, and 0
  // for the virtio disk. It follows the physical link, so the USB NVMe bridge has 7 although its
  // interfaceType is "SCSI".
  std::uint16_t bus;
  const char* interfaceType;
  const char* model;
  const char* serial;
  const char* pnp;
  const char* parent;
  std::uint16_t vid, pid;
  bool removable;
  // Mount points joined by single spaces. A space inside a mount point stays escaped as \040, so
  // it cannot be taken for a separator.
  const char* letters;
  // Derived from the interface name and not from interfaceType, so the two can differ: the native
  // SATA disk has "IDE" as its type but is accepted as "SCSI".
  const char* accepted;
  const char* adapter;
};

class FixtureMapping : public testing::TestWithParam<Expected> {};

TEST_P(FixtureMapping, FillsTheRecordAsWindowsWouldForTheSameHardware) {
  const Expected& e = GetParam();
  const LinuxDisk d = MapFixture(e.fixture);
  EXPECT_EQ(U8(d.info.Path.View()), e.path);
  EXPECT_EQ(d.info.BusType, e.bus);
  EXPECT_EQ(U8(d.info.InterfaceType.View()), e.interfaceType);
  EXPECT_EQ(U8(d.info.Model.View()), e.model);
  EXPECT_EQ(U8(d.info.SerialNumber.View()), e.serial);
  EXPECT_EQ(U8(d.info.PnpDeviceId.View()), e.pnp);
  EXPECT_EQ(U8(d.info.ParentDeviceId.View()), e.parent);
  EXPECT_EQ(d.info.UsbVendorId, e.vid);
  EXPECT_EQ(d.info.UsbProductId, e.pid);
  EXPECT_EQ(d.info.Removable, e.removable);
  EXPECT_EQ(U8(d.info.DriveLetters.View()), e.letters);
  EXPECT_EQ(FirstAcceptedName(d.interfaceName), e.accepted);
  EXPECT_EQ(d.adapterKey, e.adapter);
  // Enumeration leaves the probing fields to the drive check.
  EXPECT_EQ(d.info.BridgeKind, 0u);
  EXPECT_TRUE(d.info.Vendor.View().empty());
}

// In these rows the product part of pnp stops at 16 characters while model keeps the full text:
// "Example NVMe SSD 1TB" becomes EXAMPLE_NVME_SSD. The several_partitions disk has an empty
// serial, and 1-4 takes its place in both pnp and parent.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureMapping,
    testing::Values(Expected{"usb_sata_bridge.txt", "/dev/sdb", 7, "USB", "SATA Bridge", "20230101ABCD",
                             "USBSTOR\\DISK&VEN_ACME&PROD_SATA_BRIDGE&REV_0204\\20230101ABCD&0",
                             "USB\\VID_1A2B&PID_3C4D\\20230101ABCD", 0x1A2B, 0x3C4D, true, "/media/alice/BACKUP", "USB",
                             "host6"},
                    Expected{"usb_nvme_bridge.txt", "/dev/sdc", 7, "SCSI", "QV-DKL", "QV0123456789",
                             "SCSI\\DISK&VEN_VADAV&PROD_QV-DKL\\7&0&0&0", "USB\\VID_0A1B&PID_000E\\QV0123456789",
                             0x0A1B, 0x000E, true, "/media/alice/QV\\040DKL", "SCSI", "host7"},
                    Expected{"native_sata.txt", "/dev/sda", 11, "IDE", "Example SSD Q47 ZNT 500GB", "ZQ4700XK123456A",
                             "SCSI\\DISK&VEN_EXAMPLE&PROD_SSD_Q47_ZNT_500G\\0&0&0&0",
                             "PCI\\VEN_5E5E&DEV_5A01\\0000:00:17.0", 0, 0, false, "/boot/efi /", "SCSI", "host0"},
                    Expected{"native_nvme.txt", "/dev/nvme0n1", 17, "SCSI", "Example NVMe SSD 1TB", "ZQ0C1D0R123456",
                             "SCSI\\DISK&VEN_NVME&PROD_EXAMPLE_NVME_SSD\\NVME0N1",
                             "PCI\\VEN_0C1D&DEV_0D17\\0000:3d:00.0", 0, 0, false, "", "SCSI", "nvme0"},
                    Expected{"virtio.txt", "/dev/vda", 0, "SCSI", "", "1656632682379252", "SCSI\\DISK&VEN_&PROD_\\VDA",
                             "PCI\\VEN_1AF4&DEV_1042\\0000:00:02.0", 0, 0, false, "/", "SCSI", ""},
                    Expected{"several_partitions.txt", "/dev/sdd", 7, "USB", "Flash Disk", "",
                             "USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_1.00\\1-4&0", "USB\\VID_5B6C&PID_7D8E\\1-4",
                             0x5B6C, 0x7D8E, true, "/media/bob/A /media/bob/B /mnt/b2 /media/bob/C", "USB", "host8"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so the
      // extension is cut off: "virtio.txt" becomes "virtio".
      std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

// The disk is the namespace /dev/nvme0n1, while its controller is the separate node /dev/nvme0. An
// NVMe disk behind a USB bridge has no such node on this side, so the field stays empty.
TEST(DiskMapping, NvmeControllerNodeServesThePort) {
  const LinuxDisk d = MapFixture("native_nvme.txt");
  EXPECT_EQ(d.controllerNode, "/dev/nvme0");
  EXPECT_TRUE(MapFixture("usb_nvme_bridge.txt").controllerNode.empty());
}

TEST(DiskMapping, RemovalEventWithoutSysfsNamesTheDiskAsItsArrivalDid) {
  // On removal sysfs is gone: only the event's own properties remain.
  for (const char* fixture : {"usb_sata_bridge.txt", "usb_nvme_bridge.txt", "native_sata.txt", "native_nvme.txt"}) {
    UdevSnapshot s = LoadSnapshot(fixture);
    UdevDiskRecord removal;
    // Copying just the disk node drops its ancestors, and clearing the attributes leaves the
    // properties as the sole source for the mapping.
    removal.chain.push_back(s.record.Disk());
    removal.chain[0].attributes.clear();
    const LinuxDisk arrived = MapUdevDisk(s.record, {});
    const LinuxDisk removed = MapUdevDisk(removal, {});
    EXPECT_EQ(FirstAcceptedName(removed.interfaceName), FirstAcceptedName(arrived.interfaceName)) << fixture;
    EXPECT_EQ(removed.info.BusType, arrived.info.BusType) << fixture;
  }
  // For this disk the whole interface name must survive the loss of the ancestors, so that
  // comparing the two strings pairs a removal with its arrival. The disk node keeps its attributes
  // this time.
  UdevSnapshot usb = LoadSnapshot("usb_sata_bridge.txt");
  UdevDiskRecord removal;
  removal.chain.push_back(usb.record.Disk());
  EXPECT_EQ(MapUdevDisk(removal, {}).interfaceName, MapUdevDisk(usb.record, {}).interfaceName);
}

TEST(DiskMapping, InterfaceNameHasTheWindowsDiskInterfaceForm) {
  EXPECT_EQ(
      U8(MapFixture("usb_sata_bridge.txt").interfaceName),
      "\\\\?\\USBSTOR#DISK&VEN_ACME&PROD_SATA_BRIDGE&REV_0204#20230101ABCD&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
}

TEST(DiskMapping, VirtualDisksAreNotHardwareButMultipathNvmeIs) {
  EXPECT_TRUE(IsVirtualDisk(LoadSnapshot("loop_device.txt").record));
  EXPECT_FALSE(IsVirtualDisk(LoadSnapshot("native_nvme.txt").record));
  // This disk lies under /devices/virtual like a loop device does, yet it must count as hardware,
  // so the path alone cannot decide.
  UdevDiskRecord multipath;
  multipath.chain.push_back(
      UdevNode{"block",
               "disk",
               "nvme1n1",
               {{"DEVPATH", "/devices/virtual/nvme-subsystem/nvme-subsys1/nvme1n1"}, {"DEVNAME", "/dev/nvme1n1"}},
               {}});
  // The model is found on the parent, not on the disk, and its trailing spaces must be trimmed. No
  // controller is in the chain, yet the mapping still has to arrive at /dev/nvme1.
  multipath.chain.push_back(UdevNode{"nvme-subsystem", "", "nvme-subsys1", {}, {{"model", "Example NVMe  "}}});
  EXPECT_FALSE(IsVirtualDisk(multipath));
  const LinuxDisk d = MapUdevDisk(multipath, {});
  EXPECT_EQ(d.info.BusType, kBusTypeNvme);
  EXPECT_EQ(U8(d.info.Model.View()), "Example NVMe");
  EXPECT_EQ(d.controllerNode, "/dev/nvme1");
}

TEST(DiskMapping, MountPointsThatDoNotFitAreLeftOutWhole) {
  UdevSnapshot s = LoadSnapshot("usb_sata_bridge.txt");
  const std::string first(200, 'a');
  const std::string second(70, 'b');  // 200 + 1 + 70 > 260
  const std::string third(40, 'c');
  // Dropping one letter makes room for the slash, so the mount points are exactly 200, 70 and 40
  // characters long. The device number 8:17 ties all three lines to the fixture's partition.
  const std::string table = "1 1 8:17 / /" + first.substr(1) + " rw - ext4 x rw\n" + "2 1 8:17 / /" + second.substr(1) +
                            " rw - ext4 x rw\n" + "3 1 8:17 / /" + third.substr(1) + " rw - ext4 x rw\n";
  const LinuxDisk d = MapUdevDisk(s.record, ParseMountInfo(table));
  // The second would bring the list to 271 characters and is left out, but the walk goes on: 200 +
  // 1 + 40 = 241 fits, so the third is still added.
  EXPECT_EQ(U8(d.info.DriveLetters.View()), "/" + first.substr(1) + " /" + third.substr(1));
}

TEST(DiskMapping, MountLinesWithAZeroByteAreSkippedNotShownCut) {
  using namespace std::string_literals;
  UdevSnapshot s = LoadSnapshot("usb_sata_bridge.txt");
  // The s suffix keeps the zero byte; without it the literal would end there and the parser would
  // never see it. Cut at that byte, the path would read /media/a, which is a different place.
  const std::string table = "1 1 8:17 / /media/a\0b rw - ext4 x rw\n"s + "2 1 8:17 / /media/c rw - ext4 x rw\n";
  const auto mounts = ParseMountInfo(table);
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].mountPoint, "/media/c");
  EXPECT_EQ(U8(MapUdevDisk(s.record, mounts).info.DriveLetters.View()), "/media/c");
}

// Udev text uses two hex digits, and the incomplete \x2 at the end is left as it stands. Mount
// points use three octal digits: \040 is a space and \134 a backslash, which is not decoded again
// together with the x after it.
TEST(DiskMapping, DecodesUdevEscapes) {
  EXPECT_EQ(DecodeUdevText("A\\x20B\\x2fC\\x2"), "A B/C\\x2");
  EXPECT_EQ(UnescapeMountPoint("/media/QV\\040DKL\\134x"), "/media/QV DKL\\x");
}

TEST(DiskNumbering, DisksKeepTheirNumbersAndNewOnesTakeTheLowestFree) {
  const auto sata = LoadSnapshot("native_sata.txt").record;
  const auto usb = LoadSnapshot("usb_sata_bridge.txt").record;
  const auto qv = LoadSnapshot("usb_nvme_bridge.txt").record;
  const auto loop = LoadSnapshot("loop_device.txt").record;
  DiskTable table;

  auto first = MapDisks({sata, loop, usb, qv}, "", table);
  ASSERT_EQ(first.size(), 3u);  // the loop device is no disk of ours
  EXPECT_EQ(first[0].info.DiskNumber, 0);
  EXPECT_EQ(first[1].info.DiskNumber, 1);
  EXPECT_EQ(first[2].info.DiskNumber, 2);

  // The remaining USB disk moves up to index 1 in the result but keeps number 2: numbers belong to
  // the disk, not to its position. Number 1 becomes free.
  auto second = MapDisks({sata, qv}, "", table);  // the USB enclosure left
  EXPECT_EQ(second[1].info.DiskNumber, 2);
  EXPECT_FALSE(table.ByNumber(1));

  auto third = MapDisks({sata, qv, usb}, "", table);  // and came back: lowest free number
  EXPECT_EQ(third[2].info.DiskNumber, 1);
  EXPECT_EQ(table.ByNumber(2)->node, "/dev/sdc");
  // Each adapter has a port; two disks on one adapter would share it.
  EXPECT_NE(table.ByNode("/dev/sda")->port, table.ByNode("/dev/sdc")->port);
  // The port must lead back to the same disk, so lookups by node and by port have to agree.
  EXPECT_EQ(table.ByPort(*table.ByNode("/dev/sdc")->port)->node, "/dev/sdc");
}

TEST(UdevSnapshotText, RoundTripsAndReportsTheBadLine) {
  const UdevSnapshot s = LoadSnapshot("usb_nvme_bridge.txt");
  const auto again = ParseUdevSnapshot(FormatUdevSnapshot(s));
  ASSERT_TRUE(again);
  // Comparing the formatted texts covers whatever the format writes, without needing an equality
  // operator on the snapshot types.
  EXPECT_EQ(FormatUdevSnapshot(*again), FormatUdevSnapshot(s));
  // The padding spaces are part of the value and must survive the round trip.
  EXPECT_EQ(again->record.Ancestor("scsi", "scsi_device")->Attribute("vendor"), "VADAV   ");

  std::string error;
  EXPECT_FALSE(ParseUdevSnapshot("device block disk sda\n  NOEQUALS\n", &error));
  EXPECT_EQ(error, "line 2: expected KEY=value");
  // Also refused are a property with no device before it, a partition line standing alone, and a
  // text that holds nothing but a comment.
  EXPECT_FALSE(ParseUdevSnapshot("KEY=before-device\n", &error));
  EXPECT_FALSE(ParseUdevSnapshot("partition sda1 8-1 1\n", &error));
  EXPECT_FALSE(ParseUdevSnapshot("# nothing\n", &error));
}

}  // namespace
}  // namespace rle::linuxdev
