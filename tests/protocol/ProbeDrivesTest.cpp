// Probing several drives at once, and reading and deleting the security log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/ProbeDrives.h"
#include "protocol/SecurityLogReader.h"
#include "protocol/VendorCommands.h"
#include "protocol/log/SecurityLog.h"
#include "virtualdrive/LzssEncoder.h"
#include "VirtualDriveBed.h"

namespace rle {
namespace {

using testbed::Bed;
using vdrive::DriveState;

// Builds beds of several virtual drives to check what ProbeDrives keeps of a drive list, then
// takes a session through reading and deleting the security log. Records come from the bed by
// drive index and go into the drive list; after probing, that list and the session list must be
// equally long and matched by position. Distinct serial numbers tell the surviving drives apart.
// The log tests refresh the session and open a handle before they read.
DriveState VendorOn(const char* letter, const char* serial) {
  DriveState state = vdrive::DemoVendorDrive();
  state.presentation.driveLetters = letter;
  state.presentation.serial = serial;
  return state;
}

TEST(ProbeDrives, EmptyListGivesTwoEmptyLists) {
  Bed bed;
  DriveList drives;
  SessionList sessions;
  ProbeDrives(drives, sessions, false, bed.Platform());
  EXPECT_TRUE(drives.empty());
  EXPECT_TRUE(sessions.empty());
}

TEST(ProbeDrives, UnsupportedDrivesLeaveBothListsInStep) {
  Bed bed(VendorOn("G", "QV-A"));
  DriveState other = VendorOn("H", "XX-B");
  other.presentation.vendor = "OTHER";
  bed.AddDrive(other);
  bed.AddDrive(vdrive::DemoDirectDrive());  // letter F
  DriveState broken = VendorOn("J", "QV-C");
  broken.identity.maker = "Nobody";
  bed.AddDrive(broken);
  bed.AddDrive(VendorOn("K", "QV-D"));

  DriveList drives;
  // Bed indexes and list positions differ after the null entry: letters G, H, none, F, J, K stand
  // at positions 0 to 5. G, F and K survive and must close up to positions 0, 1 and 2 in their old
  // order.
  drives.push_back(bed.NewRecord(0));
  drives.push_back(bed.NewRecord(1));
  drives.push_back(nullptr);  // an entry without a record
  drives.push_back(bed.NewRecord(2));
  drives.push_back(bed.NewRecord(3));
  drives.push_back(bed.NewRecord(4));
  SessionList sessions;
  ProbeDrives(drives, sessions, false, bed.Platform());

  // Both sizes are asserted because the loop and the lines after it index the lists up to 2.
  ASSERT_EQ(drives.size(), 3u);
  ASSERT_EQ(sessions.size(), 3u);
  const char* serials[] = {"QV-A", "KT0000000001", "QV-D"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Utf16ToUtf8(drives[i]->SerialNumber.View()), serials[i]);
    ASSERT_TRUE(sessions[i]);
    EXPECT_EQ(sessions[i]->Drive(), drives[i].get()) << "each session speaks to the record at its position";
    EXPECT_TRUE(sessions[i]->Supported());
    EXPECT_EQ(sessions[i]->RetryCount, 1);
  }
  EXPECT_TRUE(sessions[0]->VendorCommandSet());
  // The direct drive is kept as supported although it lacks the vendor command set, so the two
  // questions have to be asked separately.
  EXPECT_FALSE(sessions[1]->VendorCommandSet());
  EXPECT_EQ(drives[2]->InterfaceKind, 3u);
}

TEST(ProbeDrives, ADriveThatFailsItsRefreshIsDropped) {
  Bed bed(VendorOn("G", "QV-A"));
  bed.AddDrive(VendorOn("H", "QV-B"));
  // The failing drive comes first, so the survivor has to move from position 1 to 0 in both lists.
  vdrive::FaultPlan plan;
  plan.neverReady = true;
  bed.Drive(0).InjectFaults(plan);

  DriveList drives;
  drives.push_back(bed.NewRecord(0));
  drives.push_back(bed.NewRecord(1));
  SessionList sessions;
  ProbeDrives(drives, sessions, false, bed.Platform());
  ASSERT_EQ(drives.size(), 1u);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(drives[0]->SerialNumber.View()), "QV-B");
}

TEST(SecurityLog, ReadAfterEventsAndDelete) {
  Bed bed;
  TKTWSession session(false, bed.Record(), bed.Platform());
  ASSERT_EQ(session.RefreshStatus(), kResultSuccess);
  ASSERT_EQ(session.SetMasterPassword("master"), kResultSuccess);
  ASSERT_EQ(session.EnableSecurity("master", "note"), kResultSuccess);
  // Registering after enabling fixes the order of the last two log lines, which is what the checks
  // below rely on.
  ASSERT_EQ(session.RegisterUserPassword(0, "password", "c", 0, {}), kResultSuccess);

  DriveHandle handle = kInvalidDriveHandle;
  ASSERT_EQ(session.OpenDrive(&handle), kResultSuccess);
  std::vector<std::uint8_t> image;
  ASSERT_EQ(ReadSecurityLogImage(session, &handle, image), kResultSuccess);
  ASSERT_TRUE(IsValidSecurityLogLength(image.size()));
  const auto lines = DecodeSecurityLog(image.data(), image.size());
  // Keeps the index size() - 2 below from wrapping round on a shorter log.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("LOG_EVENT_ENABLE_LOCK"), std::string::npos);
  EXPECT_NE(lines.back().find("LOG_EVENT_USER_REGISTER"), std::string::npos);
  // The log waits up to 10 s for each chunk.
  const auto frame = bed.Wire().Frames().back();
  // Bytes 1 and 2 hold the wait in milliseconds, low byte first: 0x10, 0x27 is 0x2710, or 10000.
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 6),
            std::vector<std::uint8_t>({0x42, 0x10, 0x27, 34, 0, 1}));

  ASSERT_EQ(VcDeleteSecurityLog(&session.Client(), &handle), kResultSuccess);
  session.CloseDrive(&handle);
  EXPECT_TRUE(bed.Drive().Snapshot().log.empty());
}

TEST(SecurityLog, AFailedReadLeavesTheImageAlone) {
  Bed bed;
  TKTWSession session(false, bed.Record(), bed.Platform());
  ASSERT_EQ(session.RefreshStatus(), kResultSuccess);
  DriveHandle handle = kInvalidDriveHandle;
  ASSERT_EQ(session.OpenDrive(&handle), kResultSuccess);
  vdrive::FaultPlan plan;
  // One invalid reply is enough to fail the read, as it is not asked for again.
  plan.invalidChunkFlags = 1;
  bed.Drive().InjectFaults(plan);
  std::vector<std::uint8_t> image{1, 2, 3};
  EXPECT_EQ(ReadSecurityLogImage(session, &handle, image), kResultVendorInvalidReply);
  EXPECT_EQ(image, (std::vector<std::uint8_t>{1, 2, 3}));

  // An image that decodes past the log's capacity is corrupt.
  bed.Wire().OverrideReply(0x42, 1, vdrive::LzssCompress(std::vector<std::uint8_t>(81920 + 16, 0)));
  // Here the transfer itself succeeds and decoding fails, 16 bytes past 81920, hence a different
  // code from the one above.
  EXPECT_EQ(ReadSecurityLogImage(session, &handle, image), kResultFailed);
  EXPECT_EQ(image, (std::vector<std::uint8_t>{1, 2, 3}));
  session.CloseDrive(&handle);
}

}  // namespace
}  // namespace rle
