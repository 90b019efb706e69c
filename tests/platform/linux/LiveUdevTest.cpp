/*
 * Runs the udev code against the real machine instead of recorded fixtures. Disks are enumerated
 * twice to compare numbering, captured records are sent through the text format and mapped again,
 * and a real change monitor is started and stopped. Where no disk is found the loops have nothing
 * to check, but opening udev must still succeed.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/linux/DiskMapping.h"
#include "platform/linux/UdevCapture.h"
#include "platform/linux/UdevChangeSource.h"
#include "platform/linux/UdevDriveEnumerator.h"
#include "platform/linux/UdevRecordText.h"
#include "support/Utf.h"

// Read-only checks against whatever disks the machine running the tests has (possibly none): udev is
// read and the mount table parsed, no device node is opened.
namespace rle::linuxdev {
namespace {

TEST(LiveUdev, ListsThisMachinesDisksWithDistinctNumbersAndNodes) {
  auto table = std::make_shared<DiskTable>();
  UdevDriveEnumerator enumerator(table);
  const std::vector<DriveInfo> disks = enumerator.ListDisks();
  std::set<std::int32_t> numbers;
  for (const DriveInfo& d : disks) {
    const std::string path = Utf16ToUtf8(d.Path.View());
    EXPECT_EQ(path.rfind("/dev/", 0), 0u) << path;
    // insert reports false for a number already in the set, which would mean two disks sharing
    // one.
    EXPECT_TRUE(numbers.insert(d.DiskNumber).second) << path;
    ASSERT_TRUE(table->ByNumber(d.DiskNumber)) << path;
    EXPECT_EQ(table->ByNumber(d.DiskNumber)->node, path);
  }
  // A second scan keeps every number.
  const std::vector<DriveInfo> again = enumerator.ListDisks();
  // Must hold before the loop indexes both lists. It also assumes that no disk comes or goes
  // between the two scans.
  ASSERT_EQ(again.size(), disks.size());
  for (std::size_t i = 0; i < disks.size(); ++i) EXPECT_EQ(again[i].DiskNumber, disks[i].DiskNumber);
}

TEST(LiveUdev, RecordedTextReplaysToTheSameRecord) {
  UdevHandle udev = OpenUdev();
  ASSERT_TRUE(udev);
  const std::string mountInfo = ReadMountInfo();
  for (const UdevDiskRecord& record : CaptureAllDisks(udev.get())) {
    const auto replay = ParseUdevSnapshot(FormatUdevSnapshot({record, mountInfo}));
    ASSERT_TRUE(replay);
    // Both sides use the same mapping and the same mount text, so a difference can come only from
    // formatting and parsing the snapshot. Mapped results are compared instead of raw records.
    const LinuxDisk live = MapUdevDisk(record, ParseMountInfo(mountInfo));
    const LinuxDisk replayed = MapUdevDisk(replay->record, ParseMountInfo(replay->mountInfo));
    EXPECT_EQ(Utf16ToUtf8(replayed.info.PnpDeviceId.View()), Utf16ToUtf8(live.info.PnpDeviceId.View()));
    EXPECT_EQ(Utf16ToUtf8(replayed.info.DriveLetters.View()), Utf16ToUtf8(live.info.DriveLetters.View()));
    EXPECT_EQ(replayed.interfaceName, live.interfaceName);
  }
}

TEST(LiveUdev, RealMonitorStartsAndStopsWithoutHanging) {
  auto changes = std::make_unique<UdevChangeSource>();
  const int token = changes->Subscribe([](DriveChangeSource::Change, const std::u16string&) {});
  changes->Unsubscribe(token);
  // Destroying the source has to end its monitoring; if that blocked, the test would never return.
  changes.reset();
}

}  // namespace
}  // namespace rle::linuxdev
