/*
 * Runs drive detection and drive selection against virtual drives. Detection takes the enumerated
 * disks, reports a rejection reason for each, and pairs those it serves with a session on their
 * record. Selection then reads comment, identity, clock and key tables through a session; a lock
 * that stands in the way comes back as an alert in the result, while failed table reads go to the
 * prompter as messages. The tests prepare a drive's state before building its bed, and inject
 * faults or detach the drive only once a session exists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "app/flows/DriveService.h"
#include "flows/FlowFixture.h"

namespace rle::flowtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Starts from a drive that is served, so a test can change one property and know what caused the
// rejection. Number, letters and serial keep several drives on one bed apart.
vdrive::DriveState Variant(int disk, const char* letters) {
  vdrive::DriveState state = LeDrive();
  state.presentation.diskNumber = disk;
  state.presentation.driveLetters = letters;
  state.presentation.serial = "QV00000000" + std::to_string(disk);
  return state;
}

TEST(DetectDrivesTest, KeepsOnlyTheDrivesThisToolServesAndSaysWhyNotTheOthers) {
  testbed::Bed bed(Variant(2, "E"));
  vdrive::DriveState fixed = Variant(3, "F");
  fixed.presentation.removable = false;
  bed.AddDrive(fixed);
  bed.AddDrive(Variant(4, ""));
  vdrive::DriveState lowerCase = Variant(5, "G");
  // The model is compared with case: lower case alone is enough to reject the drive.
  lowerCase.presentation.model = "qv-dkl";
  bed.AddDrive(lowerCase);
  vdrive::DriveState otherPid = Variant(6, "H");
  otherPid.presentation.usbProductId = 0x000F;
  bed.AddDrive(otherPid);
  vdrive::DriveState otherVendor = Variant(7, "I");
  otherVendor.presentation.vendor = "VADAVX";
  bed.AddDrive(otherVendor);
  vdrive::DriveState direct = vdrive::DemoDirectDrive();
  direct.presentation.diskNumber = 8;
  direct.presentation.driveLetters = "J";
  bed.AddDrive(direct);
  // A good drive added last shows that the rejected ones before it do not end the search.
  bed.AddDrive(Variant(9, "K"));

  const Detection detection = EnumerateAndDetectDrives(bed.Bus().Environment());

  ASSERT_EQ(detection.drives.size(), 2u);
  EXPECT_EQ(detection.drives[0].record->DiskNumber, 2);
  EXPECT_EQ(detection.drives[1].record->DiskNumber, 9);
  // The session points at this very record, not at a copy, so the record has to stay in place for
  // as long as the session uses it.
  EXPECT_EQ(detection.drives[0].session->Drive(), detection.drives[0].record.get());
  std::map<int, DriveRejection> reasons;
  for (const DiskReport& disk : detection.disks) reasons[disk.record.DiskNumber] = disk.rejection;
  EXPECT_EQ(reasons, (std::map<int, DriveRejection>{{2, DriveRejection::None},
                                                    {3, DriveRejection::NotRemovable},
                                                    {4, DriveRejection::NoDriveLetter},
                                                    {5, DriveRejection::Model},
                                                    {6, DriveRejection::UsbProductId},
                                                    {7, DriveRejection::InquiryVendor},
                                                    {8, DriveRejection::NoVendorCommands},
                                                    {9, DriveRejection::None}}));
}

TEST(DetectDrivesTest, ServedDrivesAreListedByDiskNumberWhateverTheEnumerationOrder) {
  testbed::Bed bed(Variant(7, "G"));
  bed.AddDrive(Variant(1, "E"));
  bed.AddDrive(Variant(3, "F"));

  const Detection detection = EnumerateAndDetectDrives(bed.Bus().Environment());

  ASSERT_EQ(detection.drives.size(), 3u);
  EXPECT_EQ(detection.drives[0].record->DiskNumber, 1);
  EXPECT_EQ(detection.drives[1].record->DiskNumber, 3);
  EXPECT_EQ(detection.drives[2].record->DiskNumber, 7);
  // Ordering the list must not mix up the pairs: each session still points at the record of its
  // own entry.
  for (const ServedDrive& served : detection.drives) EXPECT_EQ(served.session->Drive(), served.record.get());
}

// The same as the guest kernel shows it: a supported drive is a USB drive, and on another bus the drive
// check reads no INQUIRY, so the session cannot identify it.
TEST(DetectDrivesTest, ADriveWhoseWorldPutsItOnAScsiBusIsListedButNotIdentified) {
  vdrive::DriveState scsi = Variant(2, "E");
  scsi.presentation.busType = 1;
  scsi.presentation.interfaceType = "SCSI";
  testbed::Bed bed(scsi);
  const Detection detection = EnumerateAndDetectDrives(bed.Bus().Environment());
  EXPECT_THAT(detection.drives, IsEmpty());
  ASSERT_EQ(detection.disks.size(), 1u);
  const DriveInfo& record = detection.disks[0].record;
  EXPECT_EQ(record.BusType, 1);
  // The disk is removable and has the letter E, so neither of those checks explains the rejection.
  EXPECT_TRUE(record.Removable);
  EXPECT_EQ(record.UsbProductId, 0);
  EXPECT_TRUE(record.Vendor.View().empty());
  EXPECT_EQ(detection.disks[0].rejection, DriveRejection::NotIdentified);
}

TEST(DetectDrivesTest, ADiskThatDoesNotAnswerIsNotIdentified) {
  testbed::Bed bed(Variant(2, "E"));
  DriveList list;
  list.push_back(bed.NewRecord(0));
  // The ghost starts as a second record of the bed's drive and then gets a path where nothing
  // answers, with a letter and number of its own, so it passes for another disk.
  auto ghost = bed.NewRecord(0);
  ghost->Path.Assign(u"virtual:nowhere");
  ghost->DriveLetters.Assign(u"Z");
  ghost->DiskNumber = 5;
  list.push_back(std::move(ghost));

  const Detection detection = DetectDrives(std::move(list), bed.Platform());
  ASSERT_EQ(detection.drives.size(), 1u);
  ASSERT_EQ(detection.disks.size(), 2u);
  EXPECT_EQ(detection.disks[1].rejection, DriveRejection::NotIdentified);
  EXPECT_EQ(RejectionCode(DriveRejection::NotIdentified), "not-identified");
}

TEST(DriveCaptionTest, DiskNumberModelAndFirstLetterOrMountPoint) {
  DriveInfo drive;
  drive.DiskNumber = 2;
  drive.Model.Assign(u"QV-DKL");
  drive.DriveLetters.Assign(u"E F");
  EXPECT_EQ(DriveCaption(drive), "Disk:2=Corvantix/QV-DKL (E:)");
  // Mount points are parted by a space but may also hold one: cutting at the first space would
  // give /media/user/QV.
  drive.DriveLetters.Assign(u"/media/user/QV DKL /mnt/second");
  EXPECT_EQ(DriveCaption(drive), "Disk:2=Corvantix/QV-DKL (/media/user/QV DKL)");
  EXPECT_EQ(FirstDriveLetter(DriveInfo{}), "");
}

class SelectDriveTest : public FlowTest {};

TEST_F(SelectDriveTest, ReadsCommentTablesIdentityAndClock) {
  vdrive::DriveState state = LeDrive();
  // The drive holds a bare line feed, which the selection returns as carriage return and line
  // feed.
  state.comment = "first line\nsecond line";
  AddCard(state, 0, "card", 1);
  AddUserPassword(state, 3, "user");
  Secure(state);
  Restart(state);
  session_ = std::make_unique<TKTWSession>(false, bed_->Record(), bed_->Platform());
  ASSERT_EQ(session_->RefreshStatus(), kResultSuccess);

  const DriveSelection selection = rle::SelectDrive(*session_, prompter_);
  EXPECT_TRUE(selection.opened);
  EXPECT_EQ(selection.comment, "first line\r\nsecond line");
  EXPECT_EQ(selection.alert, DriveAlert::None);
  EXPECT_TRUE(selection.cardsRead && selection.userPasswordsRead && selection.accessPointsRead);
  EXPECT_EQ(session_->CardCount(), 1);
  EXPECT_EQ(session_->UserPasswordCount(), 1);
  EXPECT_EQ(FirmwareAndSerialText(selection), "01020304 : QV0000000001");
  EXPECT_TRUE(selection.clockValid);
  EXPECT_THAT(prompter_.Texts(), IsEmpty());
}

TEST_F(SelectDriveTest, LockedAndAnotherToolsLockAreAlerts) {
  vdrive::DriveState locked = LeDrive();
  // With a password on the drive, a KeyCount of 0 below shows that the tables were not read, not
  // that they were empty.
  AddUserPassword(locked, 0, "user");
  Secure(locked);
  locked.security.locked = true;
  SelectWith(locked);
  DriveSelection selection = rle::SelectDrive(*session_, prompter_);
  EXPECT_EQ(selection.alert, DriveAlert::Locked);
  EXPECT_EQ(AlertMessageId(selection.alert), "ID_FAIL_WHILE_LOCK");
  EXPECT_FALSE(selection.cardsRead || selection.userPasswordsRead || selection.accessPointsRead);
  EXPECT_EQ(session_->KeyCount(), 0);  // nothing read while locked

  vdrive::DriveState other = vdrive::DemoVendorDrive();
  AddUserPassword(other, 0, "user");
  Secure(other, /*otherTool=*/true);
  SelectWith(other);
  selection = rle::SelectDrive(*session_, prompter_);
  EXPECT_EQ(selection.alert, DriveAlert::MasterPasswordByOtherTool);
  EXPECT_EQ(AlertMessageId(selection.alert), "ID_FAIL_MPW_SET");
  // Unlike a locked drive, one with another tool's lock still has its tables read.
  EXPECT_EQ(session_->UserPasswordCount(), 1);
  EXPECT_THAT(prompter_.Texts(), IsEmpty());
}

TEST_F(SelectDriveTest, EveryUnreadableTableIsSaidOnce) {
  Select();
  // The fault goes in after Select, so it hits the reads that SelectDrive makes.
  bed_->Drive().InjectFaults({.neverReady = true, .vendorCommand = 0x42});
  const DriveSelection selection = rle::SelectDrive(*session_, prompter_);
  EXPECT_FALSE(selection.cardsRead);
  EXPECT_FALSE(selection.userPasswordsRead);
  EXPECT_FALSE(selection.accessPointsRead);
  EXPECT_EQ(selection.halfDone, HalfDoneState::None);  // nothing is judged from tables that did not come in
  // One message per table, in this order: a failed table does not stop the next from being tried.
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_FAIL_LOAD_IC_CARDS"), T("ID_FAIL_LOAD_UPW"), T("ID_FAIL_LOAD_AP")));
}

TEST_F(SelectDriveTest, NothingIsReadFromADriveThatCannotBeOpened) {
  Select();
  bed_->Bus().Detach("virtual:bed0");
  const DriveSelection selection = rle::SelectDrive(*session_, prompter_);
  EXPECT_FALSE(selection.opened);
  // No value, as opposed to an empty text: the caller can tell a comment that was not read from a
  // blank one.
  EXPECT_FALSE(selection.comment.has_value());
  EXPECT_FALSE(selection.identity.has_value());
  EXPECT_FALSE(selection.clockValid);
  EXPECT_THAT(prompter_.Texts(), IsEmpty());
}

TEST(DriveClockTest, ValidOnlyAfterTheFirstOfAugust2025) {
  struct Case {
    std::int64_t clock;
    std::uint16_t usbProductId;
    bool valid;
  };
  const std::int64_t threshold = ClockValidAfter();
  // The bound is exclusive: the threshold itself is not valid, 60 seconds later is. The last row
  // has a late enough clock, so only its product ID makes it invalid.
  const Case cases[] = {
      {threshold - 86400 * 30, 0x000E, false},
      {threshold, 0x000E, false},
      {threshold + 60, 0x000E, true},
      {threshold + 86400 * 30, 0x000F, false},  // the clock is read only from product 000E
  };
  for (const Case& c : cases) {
    vdrive::DriveState state = LeDrive();
    state.presentation.usbProductId = c.usbProductId;
    vdrive::VirtualDriveOptions options;
    options.wallClockStart = c.clock;
    // Declared before the session, so it is destroyed after it; the session works on the bed's
    // record and platform.
    testbed::Bed bed(state, options);
    TKTWSession session(false, bed.Record(), bed.Platform());
    session.RefreshStatus();
    EXPECT_EQ(IsDriveClockValid(&session), c.valid) << c.clock;
  }
  // No session at all counts as a clock that is not valid.
  EXPECT_FALSE(IsDriveClockValid(nullptr));
}

}  // namespace
}  // namespace rle::flowtest
