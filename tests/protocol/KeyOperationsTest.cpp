// Key tables, card detection, registration and deletion through the session, against virtual drives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/KTWSession.h"
#include "protocol/records/KeyRegistration.h"
#include "protocol/records/RecordText.h"
#include "virtualdrive/LzssEncoder.h"
#include "VirtualDriveBed.h"

namespace rle {
namespace {

using testbed::Bed;
using vdrive::DriveState;

constexpr std::uint8_t kDataRead = 0x42;
// The first flag asks for automatic erasure and the last member is the key level. The level is
// stored in bits 2 to 4 of a record's flags, so the admin level 7 shows up as 0x1C in the tests
// below.
const KeyOptions kAdmin{false, false, false, kAdminKeyLevel};
const KeyOptions kOrdinary{};

// Runs a session against a virtual drive and looks at three places: the session's cached tables,
// the drive's own state and the traffic between them. The drive state is a constructor argument so
// that a derived fixture can run the same helpers against another drive family. `bed_` must be
// declared before `session_`, which is built from its record and platform.
class KeyOperationsTest : public ::testing::Test {
 protected:
  explicit KeyOperationsTest(DriveState state = vdrive::DemoVendorDrive())
      : bed_(std::move(state)), session_(false, bed_.Record(), bed_.Platform()) {
    // The session works from a cached status, so it is read once before any test body. EXPECT is
    // used because ASSERT cannot be used in a constructor.
    EXPECT_EQ(session_.RefreshStatus(), kResultSuccess);
    // Drops the traffic of the status read, so that tests which expect an empty wire see just
    // their own commands.
    bed_.Wire().Clear();
  }

  // Detection up to a card of `type` found and polled.
  void DetectCard(std::uint8_t type, std::uint8_t idByte, bool reportId = true) {
    // The card is in place before detection starts, so the first poll already finds it.
    bed_.Drive().PlaceCard({type, {idByte, 0xCA}});
    ASSERT_TRUE(session_.Succeeded(session_.StartCardDetection(60)));
    std::uint8_t status = 0;
    ASSERT_TRUE(session_.Succeeded(session_.PollCardDetection(status, reportId)));
    ASSERT_EQ(status, card_status::kDetected);
  }

  void RegisterCardIn(int slot, std::uint8_t idByte, const KeyOptions& options = kOrdinary) {
    // RegisterCard works on the card found by a detection in progress and ends that detection, so
    // this helper can be called several times in a row.
    DetectCard(1, idByte);
    ASSERT_TRUE(session_.Succeeded(session_.RegisterCard(slot, "card", 0, options)));
  }

  // Turns the lock on as the lock flow does, then sets how the drive was unlocked.
  void LockOn(bool locked, std::uint8_t level) {
    // The password given to EnableSecurity is the master password set just before, so these two
    // calls belong in this order.
    ASSERT_EQ(session_.SetMasterPassword("master"), kResultSuccess);
    ASSERT_EQ(session_.EnableSecurity("master", "note"), kResultSuccess);
    // Changes the drive behind the session's back. Without the RefreshStatus that follows, the
    // refusal rules would still judge by the old lock state.
    bed_.Drive().SetLockState(locked, level);
    ASSERT_EQ(session_.RefreshStatus(), kResultSuccess);
    bed_.Wire().Clear();
  }

  Bed bed_;
  TKTWSession session_;
};

TEST_F(KeyOperationsTest, TablesAndCountersFollowTheDrive) {
  RegisterCardIn(2, 0x01, kAdmin);
  RegisterCardIn(9, 0x02);
  ASSERT_EQ(session_.RegisterUserPassword(0, "password-1", "desk", 0, kAdmin), kResultSuccess);
  ASSERT_EQ(session_.ScanAccessPoints(), kResultSuccess);
  // The password goes into the scan entry before registration, because RegisterAccessPoint takes
  // it from there and has no argument for it.
  ASSERT_TRUE(SetScanEntryPassword(session_.ScanList()[0], "demo-office-pass"));
  ASSERT_EQ(session_.RegisterAccessPoint(19, &session_.ScanList()[0], "office", 0, kOrdinary), kResultSuccess);

  // A second session sees the same tables through the drive's images.
  TKTWSession fresh(false, bed_.Record(), bed_.Platform());
  ASSERT_EQ(fresh.RefreshStatus(), kResultSuccess);
  ASSERT_EQ(fresh.ReadCardList(), kResultSuccess);
  ASSERT_EQ(fresh.ReadUserPasswordList(), kResultSuccess);
  ASSERT_EQ(fresh.ReadAccessPointList(), kResultSuccess);
  EXPECT_EQ(fresh.CardCount(), 2);
  EXPECT_EQ(fresh.CardAdminCount(), 1);
  EXPECT_EQ(fresh.UserPasswordCount(), 1);
  EXPECT_EQ(fresh.UserPasswordAdminCount(), 1);
  EXPECT_EQ(fresh.AccessPointCount(), 1);
  EXPECT_EQ(fresh.AccessPointAdminCount(), 0);
  // The sum over the three tables: 2 cards, 1 user password and 1 access point.
  EXPECT_EQ(fresh.KeyCount(), 4);
  EXPECT_EQ(CommentText(fresh.Cards()[9]), "card");
  EXPECT_EQ(fresh.Cards()[2].CardId[0], 0x01);
  EXPECT_EQ(CommentText(fresh.UserPasswords()[0]), "desk");
  // The network name and signal strength were never passed in by the test; they come from the scan
  // entry and survive the trip through the drive.
  EXPECT_EQ(SsidText(fresh.AccessPoints()[19]), "office-5g");
  EXPECT_EQ(fresh.AccessPoints()[19].Rssi, -48);
}

TEST_F(KeyOperationsTest, ImageOfTheWrongSizeGivesAnEmptyTable) {
  // One record is registered first so that the cached count is 1. The later 0 then proves that a
  // failed read empties the table and does not keep old entries.
  ASSERT_EQ(session_.RegisterUserPassword(1, "password-1", "desk", 0, kOrdinary), kResultSuccess);
  const std::vector<std::uint8_t> short_(3419, 0);
  // The image unpacks without trouble but has the wrong length, so it is the size check that
  // refuses it. The second argument selects the table: 2 for user passwords here, 3 for access
  // points below.
  bed_.Wire().OverrideReply(kDataRead, 2, vdrive::LzssCompress(short_));
  EXPECT_EQ(session_.ReadUserPasswordList(), kResultFailed);
  EXPECT_EQ(session_.UserPasswordCount(), 0);
  for (const auto& record : session_.UserPasswords()) EXPECT_EQ(record.Flags, 0);

  // A reply that is not an image at all (a byte stream far too long) is refused the same way.
  bed_.Wire().OverrideReply(kDataRead, 3, std::vector<std::uint8_t>(600, 0xFF));
  EXPECT_EQ(session_.ReadAccessPointList(), kResultFailed);
  EXPECT_EQ(session_.AccessPointCount(), 0);
}

TEST_F(KeyOperationsTest, RegisteringAUserPasswordKeepsTheDrivesAnswer) {
  const KeyOptions options{true, true, true, kAdminKeyLevel};
  ASSERT_EQ(session_.RegisterUserPassword(4, "secret-pw", "notebook", 3 * 86400, options), kResultSuccess);
  const UserPasswordRecord& record = session_.UserPasswords()[4];
  // The slot is marked used by 0x80, automatic erasure gives 0x20 and the admin level 0x1C; 0x40
  // and 0x02 come from the other two options. Together they make 0xFE.
  EXPECT_EQ(record.Flags, 0x80 | 0x40 | 0x20 | 0x1C | 0x02);
  EXPECT_EQ(record.EffectiveSeconds.Get(), 3 * 86400u);
  EXPECT_GE(record.RegisteredTime.Get(), 1'760'000'000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.Password)), "secret-pw");
  EXPECT_EQ(session_.UserPasswordCount(), 1);
  EXPECT_EQ(bed_.Drive().Snapshot().userPasswords[4].password, "secret-pw");

  // A taken slot is refused by the drive: the cache stays as it was.
  EXPECT_FALSE(session_.Succeeded(session_.RegisterUserPassword(4, "other-pw", "x", 0, kOrdinary)));
  EXPECT_EQ(CommentText(session_.UserPasswords()[4]), "notebook");
  EXPECT_EQ(session_.UserPasswordCount(), 1);
}

// Covers the limits checked before any traffic: an empty password and one of 33 characters, slots
// -1 and 20 on either side of the valid 0 to 19, and a missing scan entry. Polling, registering a
// card and stopping also fail while no detection is open.
TEST_F(KeyOperationsTest, BadArgumentsAreRefusedWithoutIo) {
  EXPECT_EQ(session_.RegisterUserPassword(0, "", "c", 0, kOrdinary), kResultFailed);
  EXPECT_EQ(session_.RegisterUserPassword(0, std::string(33, 'p'), "c", 0, kOrdinary), kResultFailed);
  EXPECT_EQ(session_.RegisterUserPassword(20, "password", "c", 0, kOrdinary), kResultFailed);
  EXPECT_EQ(session_.RegisterAccessPoint(0, nullptr, "c", 0, kOrdinary), kResultFailed);
  EXPECT_EQ(session_.DeleteCard(-1), kResultFailed);
  EXPECT_EQ(session_.DeleteAccessPoint(20), kResultFailed);
  std::uint8_t status = 0;
  EXPECT_EQ(session_.PollCardDetection(status, false), kResultFailed);
  EXPECT_EQ(session_.RegisterCard(0, "c", 0, kOrdinary), kResultFailed);
  EXPECT_EQ(session_.StopCardDetection(), kResultFailed);
  EXPECT_TRUE(bed_.Wire().Sent().empty());
}

TEST_F(KeyOperationsTest, AccessPointTakesTheFirst32BytesOfThePasswordAreaWhichIsWipedAfterwards) {
  ASSERT_EQ(session_.ScanAccessPoints(), kResultSuccess);
  EXPECT_EQ(bed_.Wire().CountFrames(0x4B), 2);  // on, then off
  EXPECT_EQ(SsidText(session_.ScanList()[2]), "warehouse");
  ApScanEntry& entry = session_.ScanList()[2];
  // The first part has 19 characters and the filler 13, which makes exactly 32; "beyond-32" starts
  // right after them and must not reach the drive.
  const std::string password = "demo-warehouse-pass" + std::string(13, 'x') + "beyond-32";
  ASSERT_TRUE(SetScanEntryPassword(entry, password));
  ASSERT_EQ(session_.RegisterAccessPoint(3, &entry, "store", 0, kOrdinary), kResultSuccess);
  EXPECT_EQ(bed_.Drive().Snapshot().accessPoints[3].password, password.substr(0, 32));
  EXPECT_EQ(session_.AccessPointCount(), 1);
  // The whole area is checked, including the bytes past 32 that were never sent, so no part of the
  // password stays in the scan list.
  for (std::uint8_t b : entry.ApPassword) EXPECT_EQ(b, 0);
}

TEST_F(KeyOperationsTest, ScanModeIsSwitchedOffEvenWhenTheReadFails) {
  vdrive::FaultPlan plan;
  // Breaks one reply to the data read that fetches the scan result, after scan mode has been
  // switched on.
  plan.invalidChunkFlags = 1;
  plan.vendorCommand = kDataRead;
  bed_.Drive().InjectFaults(plan);
  // The caller gets the error of the read; the later command that switches scan mode off must not
  // replace it with its own success.
  EXPECT_EQ(session_.ScanAccessPoints(), kResultVendorInvalidReply);
  const auto frames = bed_.Wire().Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()[0], 0x4B);
  EXPECT_EQ(frames.back()[5], 0);  // off
}

TEST_F(KeyOperationsTest, DeletionUpdatesTablesAndCounters) {
  RegisterCardIn(0, 0x01, kAdmin);
  RegisterCardIn(1, 0x02);
  ASSERT_EQ(session_.RegisterUserPassword(5, "password-5", "u", 0, kOrdinary), kResultSuccess);
  ASSERT_EQ(session_.RegisterUserPassword(6, "password-6", "u", 0, kOrdinary), kResultSuccess);

  ASSERT_EQ(session_.DeleteCard(0), kResultSuccess);
  EXPECT_EQ(session_.CardCount(), 1);
  EXPECT_EQ(session_.CardAdminCount(), 0);
  EXPECT_EQ(session_.Cards()[0].Flags, 0);
  EXPECT_FALSE(bed_.Drive().Snapshot().cards[0].Registered());
  // The delete carries the slot and the cached flags.
  const auto frames = bed_.Wire().Frames();
  // The last two bytes are slot 0 and the flags 0x80 | 0x1C, or 0x9C. The session takes them from
  // its cache, so the frame has to be built before the record is cleared, as a cleared record
  // would send 0.
  EXPECT_EQ(frames.back(), (std::vector<std::uint8_t>{0x09, 0xE8, 0x03, 2, 0, 0, 0x80 | 0x1C}));

  // Clears just the one kind of key: card 1 is still there, which is why KeyCount reaches 0 only
  // after DeleteAllCards.
  ASSERT_EQ(session_.DeleteAllUserPasswords(), kResultSuccess);
  EXPECT_EQ(session_.UserPasswordCount(), 0);
  EXPECT_EQ(session_.UserPasswords()[6].Flags, 0);
  ASSERT_EQ(session_.DeleteAllCards(), kResultSuccess);
  EXPECT_EQ(session_.KeyCount(), 0);
  EXPECT_FALSE(bed_.Drive().Snapshot().cards[1].Registered());
}

// Follows the whole path of a card: found, held as the card under registration, then stored.
// Success moves the state to Registered, closes the detection handle and resets the detected slot
// to -1, so nothing of the detection carries over to the next one.
TEST_F(KeyOperationsTest, NewCardIsRegisteredAndTheHandleClosed) {
  DetectCard(3, 0x33);
  EXPECT_EQ(session_.CardDetectState(), CardDetectionState::SupportedCard);
  EXPECT_EQ(session_.DetectedCardType(), 3);
  EXPECT_EQ(session_.CardUnderRegistration().CardId[0], 0x33);
  EXPECT_TRUE(session_.CardDetectionOpen());
  ASSERT_EQ(session_.RegisterCard(7, "new card", 86400, KeyOptions{true, false, false, kAdminKeyLevel}),
            kResultSuccess);
  EXPECT_EQ(session_.CardDetectState(), CardDetectionState::Registered);
  EXPECT_FALSE(session_.CardDetectionOpen());
  EXPECT_EQ(session_.DetectedCardSlot(), -1);
  // The erase bit 0x20 is set here because the option comes with a period of 86400 seconds; the
  // next test shows it dropped when the period is 0.
  EXPECT_EQ(session_.Cards()[7].Flags, 0x80 | 0x20 | 0x1C);
  EXPECT_EQ(session_.Cards()[7].CardType, 3);
  EXPECT_EQ(session_.CardCount(), 1);
  EXPECT_EQ(bed_.Drive().Snapshot().cards[7].comment, "new card");
}

TEST_F(KeyOperationsTest, CardWithAutoEraseButNoPeriodHasNoEraseBit) {
  DetectCard(1, 0x44);
  // Automatic erasure is asked for with a period of 0. An erase bit without a time would have no
  // meaning, so just the 0x80 of a used slot remains.
  ASSERT_EQ(session_.RegisterCard(0, "c", 0, KeyOptions{true, false, false, 0}), kResultSuccess);
  EXPECT_EQ(session_.Cards()[0].Flags, 0x80);
}

TEST_F(KeyOperationsTest, RegisteredCardIsReportedWithItsSlotUnlessTheIdentifierIsAsked) {
  RegisterCardIn(12, 0x55);
  DetectCard(1, 0x55, false);
  EXPECT_EQ(session_.CardDetectState(), CardDetectionState::AlreadyRegistered);
  EXPECT_EQ(session_.DetectedCardSlot(), 12);
  // Finding a registered card does not end the detection. The handle stays open until it is
  // stopped here.
  ASSERT_EQ(session_.StopCardDetection(), kResultSuccess);
  EXPECT_FALSE(session_.CardDetectionOpen());

  // The same card again, now with its identifier asked for: the id is filled in, but the slot
  // stays -1, so a caller cannot tell from this poll that the card is already registered.
  DetectCard(1, 0x55, true);
  EXPECT_EQ(session_.CardDetectState(), CardDetectionState::SupportedCard);
  EXPECT_EQ(session_.DetectedCardSlot(), -1);
  EXPECT_EQ(session_.CardUnderRegistration().CardId[0], 0x55);
}

TEST_F(KeyOperationsTest, UnsupportedCardRegistersNothing) {
  for (std::uint8_t type : {4, 5, 7}) {
    DetectCard(type, type);
    EXPECT_EQ(session_.CardDetectState(), CardDetectionState::UnsupportedCard) << int(type);
    // Removes the traffic of the detection itself, so that the empty wire below speaks for
    // RegisterCard alone.
    bed_.Wire().Clear();
    EXPECT_EQ(session_.RegisterCard(0, "x", 0, kOrdinary), kResultFailed);
    EXPECT_TRUE(bed_.Wire().Sent().empty());
    // Even a refused registration ends the detection. Otherwise the next card type in this loop
    // would start with a handle still open.
    EXPECT_FALSE(session_.CardDetectionOpen());
    EXPECT_EQ(session_.CardCount(), 0);
  }
}

TEST_F(KeyOperationsTest, DetectionTimesOut) {
  ASSERT_EQ(session_.StartCardDetection(1), kResultSuccess);
  // Starts at 0xFF so that the 0 below is known to be written by the poll; 0 means that nothing
  // has happened yet.
  std::uint8_t status = 0xFF;
  ASSERT_EQ(session_.PollCardDetection(status, false), kResultSuccess);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(session_.CardDetectState(), CardDetectionState::Started);
  // The limit is 1 second and the bed's clock moves on 1500 milliseconds, so the time runs out
  // without any real waiting.
  bed_.Clock().Advance(1500);
  ASSERT_EQ(session_.PollCardDetection(status, false), kResultSuccess);
  EXPECT_EQ(status, card_status::kTimedOut);
  EXPECT_EQ(session_.CardDetectState(), CardDetectionState::TimedOut);
  // A timeout does not close the detection by itself. Stop still succeeds, and callers have to
  // call it.
  EXPECT_EQ(session_.StopCardDetection(), kResultSuccess);
}

TEST_F(KeyOperationsTest, CardLaidLaterIsFoundByALaterPoll) {
  // The second argument delays the card by 1000 milliseconds, so the first poll sees nothing and
  // the second, after the clock has moved by the same amount, finds it.
  bed_.Drive().PlaceCard({6, {0x66}}, 1000);
  ASSERT_EQ(session_.StartCardDetection(60), kResultSuccess);
  std::uint8_t status = 0xFF;
  ASSERT_EQ(session_.PollCardDetection(status, true), kResultSuccess);
  EXPECT_EQ(status, 0);
  bed_.Clock().Advance(1000);
  ASSERT_EQ(session_.PollCardDetection(status, true), kResultSuccess);
  EXPECT_EQ(status, card_status::kDetected);
  EXPECT_EQ(session_.CardDetectState(), CardDetectionState::SupportedCard);
}

TEST_F(KeyOperationsTest, CancelBeforeTheFirstPoll) {
  ASSERT_EQ(session_.StartCardDetection(60), kResultSuccess);
  // Cancel just records the wish in the session. The drive hears of it with the next poll, so a
  // caller must poll once more to reach the Canceled state.
  ASSERT_EQ(session_.CancelCardDetection(), kResultSuccess);
  EXPECT_EQ(session_.CardDetectState(), CardDetectionState::CancelRequested);
  EXPECT_TRUE(bed_.Wire().CountFrames(0x06) == 0);
  std::uint8_t status = 0;
  ASSERT_EQ(session_.PollCardDetection(status, true), kResultSuccess);
  EXPECT_EQ(bed_.Wire().Frames().back(), (std::vector<std::uint8_t>{0x06, 0xE8, 0x03, 1, 0, 0x03}));
  EXPECT_EQ(status, card_status::kCanceled);
  EXPECT_EQ(session_.CardDetectState(), CardDetectionState::Canceled);
  EXPECT_EQ(session_.CancelCardDetection(), kResultFailed);  // only a running detection is canceled
  EXPECT_EQ(session_.StopCardDetection(), kResultSuccess);
}

// Two starts followed by one successful stop show that the first detection was ended by the second
// start; if both were open, the last stop would succeed too.
TEST_F(KeyOperationsTest, StartingAgainEndsADetectionLeftOpen) {
  ASSERT_EQ(session_.StartCardDetection(60), kResultSuccess);
  ASSERT_EQ(session_.StartCardDetection(60), kResultSuccess);
  ASSERT_EQ(session_.StopCardDetection(), kResultSuccess);
  EXPECT_EQ(session_.StopCardDetection(), kResultFailed);
}

// One row of the refusal table: `locked`, `level` and `leMode` are set on the drive, and the four
// flags after them are the answers expected from the session.
struct RefusalCase {
  const char* name;
  bool locked;
  std::uint8_t level;
  bool leMode;
  bool registration, deleteOrdinary, deleteAdmin, deleteAll;  // true: refused
};

// Being locked refuses everything whatever the level, hence the 7 in the first row. Once unlocked,
// level 1 is enough to register and to delete an ordinary key, level 6 also allows deleting a
// whole table, and deleting a single admin key needs 7. LE mode lifts all of this, even with the
// drive locked and the level at 0.
const RefusalCase kRefusals[] = {
    {"locked", true, 7, false, true, true, true, true},
    {"unlocked without a level", false, 0, false, true, true, true, true},
    {"ordinary key unlocked it", false, 1, false, false, false, true, true},
    {"level 5", false, 5, false, false, false, true, true},
    {"level 6", false, 6, false, false, false, true, false},
    {"admin", false, 7, false, false, false, false, false},
    {"LE mode lifts the rule", true, 0, true, false, false, false, false},
};

TEST_F(KeyOperationsTest, RefusalRuleWhileTheLockIsOn) {
  // Both keys are registered before the lock is turned on, while no rule applies. Slot 0 holds the
  // ordinary key and slot 1 the admin key that the loop asks about.
  ASSERT_EQ(session_.RegisterUserPassword(0, "ordinary-pw", "o", 0, kOrdinary), kResultSuccess);
  ASSERT_EQ(session_.RegisterUserPassword(1, "admin-pw-1", "a", 0, kAdmin), kResultSuccess);
  EXPECT_FALSE(session_.RefusesRegistration()) << "no rule before the lock is on";
  LockOn(false, 7);
  for (const RefusalCase& c : kRefusals) {
    bed_.Drive().SetLockState(c.locked, c.level);
    bed_.Drive().SetLeMode(c.leMode);
    // The rules are answered from the cached status, so each row needs a fresh read before its
    // four questions.
    ASSERT_EQ(session_.RefreshStatus(), kResultSuccess);
    EXPECT_EQ(session_.RefusesRegistration(), c.registration) << c.name;
    EXPECT_EQ(session_.RefusesDeletion(KeyLevel(session_.UserPasswords()[0].Flags)), c.deleteOrdinary) << c.name;
    EXPECT_EQ(session_.RefusesDeletion(KeyLevel(session_.UserPasswords()[1].Flags)), c.deleteAdmin) << c.name;
    EXPECT_EQ(session_.RefusesDeleteAll(), c.deleteAll) << c.name;
  }

  // Refused operations return 1 without a word to the drive.
  bed_.Drive().SetLeMode(false);
  bed_.Drive().SetLockState(false, 1);
  ASSERT_EQ(session_.RefreshStatus(), kResultSuccess);
  bed_.Wire().Clear();
  // Slot 1 is the admin key, and the drive was unlocked at level 1. Deleting slot 0 at this level
  // would be allowed.
  EXPECT_EQ(session_.DeleteUserPassword(1), kResultFailed);
  EXPECT_EQ(session_.DeleteAllUserPasswords(), kResultFailed);
  EXPECT_EQ(session_.DeleteAllCards(), kResultFailed);
  EXPECT_EQ(session_.DeleteAllAccessPoints(), kResultFailed);
  EXPECT_TRUE(bed_.Wire().Sent().empty());
  EXPECT_EQ(session_.UserPasswordCount(), 2);

  // Level 7 together with the lock shows that the lock alone is enough to refuse a registration.
  bed_.Drive().SetLockState(true, 7);
  ASSERT_EQ(session_.RefreshStatus(), kResultSuccess);
  bed_.Wire().Clear();
  EXPECT_EQ(session_.RegisterUserPassword(2, "another-pw", "c", 0, kOrdinary), kResultFailed);
  EXPECT_TRUE(bed_.Wire().Sent().empty());
}

TEST_F(KeyOperationsTest, RefusedCardRegistrationStillClosesTheHandle) {
  // The drive has to be unlocked at first so that a card can be detected; the lock comes back
  // between detection and registration, which is the moment under test.
  LockOn(false, 7);
  DetectCard(1, 0x77);
  bed_.Drive().SetLeMode(false);  // the refusal rule holds outside LE mode only
  bed_.Drive().SetLockState(true, 7);
  ASSERT_EQ(session_.RefreshStatus(), kResultSuccess);
  EXPECT_EQ(session_.RegisterCard(0, "c", 0, kOrdinary), kResultFailed);
  // The handle must be released on this early exit as well, or the refused caller would be left
  // with a detection it believes is over.
  EXPECT_FALSE(session_.CardDetectionOpen());
  EXPECT_EQ(session_.DetectedCardSlot(), -1);
}

// Needs three things at once: LE mode on, security not enabled and unlock level 0. The two ASSERT
// lines confirm that the session really sees this state before the refusal is tested.
TEST_F(KeyOperationsTest, DetectionIsRefusedOnlyInTheSpecialLeState) {
  bed_.Drive().SetLeMode(true);
  bed_.Drive().SetLockState(false, 0);
  ASSERT_EQ(session_.RefreshStatus(), kResultSuccess);
  ASSERT_FALSE(session_.SecurityEnabled());
  ASSERT_EQ(session_.UnlockLevel(), 0);
  EXPECT_EQ(session_.StartCardDetection(60), kResultFailed);
  EXPECT_FALSE(session_.CardDetectionOpen());
}

// Runs the same session class and helpers against a drive of the direct-command family, where
// cards are read slot by slot and deleted in card mode.
class DirectKeyOperationsTest : public KeyOperationsTest {
 protected:
  DirectKeyOperationsTest() : KeyOperationsTest(vdrive::DemoDirectDrive()) {}
};

TEST_F(DirectKeyOperationsTest, CardsSlotBySlotWithProgress) {
  RegisterCardIn(3, 0x03);
  // Registered with ordinary options, the record holds just the 0x80 that marks a used slot.
  EXPECT_EQ(session_.Cards()[3].Flags, 0x80) << "this family stores no options";
  RegisterCardIn(17, 0x17);
  EXPECT_FALSE(session_.CardDetectionOpen());

  TKTWSession fresh(false, bed_.Record(), bed_.Platform());
  ASSERT_EQ(fresh.RefreshStatus(), kResultSuccess);
  std::vector<int> seen;
  // The callback has to be set before the read. It fires for empty slots as well, so a progress
  // display gets 20 calls although 2 cards are registered.
  fresh.OnCardRead = [&](int slot, const ICCardRecord&) { seen.push_back(slot); };
  ASSERT_EQ(fresh.ReadCardList(), kResultSuccess);
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(fresh.CardCount(), 2);
  EXPECT_EQ(fresh.Cards()[17].CardType, 1);
  EXPECT_EQ(CommentText(fresh.Cards()[3]), "card");
}

TEST_F(DirectKeyOperationsTest, SlotReadGivesUpAfterFiveFailures) {
  RegisterCardIn(0, 0x01);
  vdrive::FaultPlan plan;
  // Five transport errors on this family's opcode use up every attempt at the first slot, so the
  // whole read ends with the transport error and an empty table, not a partly filled one.
  plan.transportErrors = 5;
  plan.transportErrorOpcode = 0xEE;
  bed_.Drive().InjectFaults(plan);
  EXPECT_EQ(session_.ReadCardList(), win_error::kIoDevice);
  EXPECT_EQ(session_.CardCount(), 0);

  // One error fewer: four attempts fail, the fifth succeeds, and the read goes on to find the
  // card. The two halves together pin the limit at exactly five attempts.
  plan.transportErrors = 4;
  bed_.Drive().InjectFaults(plan);
  EXPECT_EQ(session_.ReadCardList(), kResultSuccess);
  EXPECT_EQ(session_.CardCount(), 1);
}

TEST_F(DirectKeyOperationsTest, DeletionGoesThroughCardMode) {
  RegisterCardIn(0, 0x01);
  RegisterCardIn(1, 0x02);
  bed_.Wire().Clear();
  ASSERT_EQ(session_.DeleteCard(0), kResultSuccess);
  std::vector<std::uint8_t> subs;
  for (const auto& s : bed_.Wire().Sent()) subs.push_back(s.cdb[6]);
  // Byte 6 holds the command: 0x10 switches card mode on, 0x13 deletes and the second 0x10
  // switches card mode off again. The bracket is needed for one slot and for all of them.
  EXPECT_EQ(subs, (std::vector<std::uint8_t>{0x10, 0x13, 0x10}));
  EXPECT_EQ(session_.CardCount(), 1);

  bed_.Wire().Clear();
  ASSERT_EQ(session_.DeleteAllCards(), kResultSuccess);
  const auto sent = bed_.Wire().Sent();
  ASSERT_EQ(sent.size(), 3u);
  // The command in the middle is the delete. Its slot mask in bytes 9 to 11 is entirely cleared,
  // which selects every slot, so one command empties the table.
  EXPECT_EQ(std::vector<std::uint8_t>(sent[1].cdb.begin() + 9, sent[1].cdb.begin() + 12),
            (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(session_.CardCount(), 0);
  EXPECT_FALSE(bed_.Drive().Snapshot().cards[1].Registered());
}

TEST_F(DirectKeyOperationsTest, StopLeavesCardMode) {
  ASSERT_EQ(session_.StartCardDetection(60), kResultSuccess);
  bed_.Wire().Clear();
  ASSERT_EQ(session_.StopCardDetection(), kResultSuccess);
  // Stopping sends a single command, the card mode switch with 0 in byte 5, meaning leave. Without
  // it the drive would stay in card mode after the session had closed its handle.
  ASSERT_EQ(bed_.Wire().Sent().size(), 1u);
  EXPECT_EQ(bed_.Wire().Sent()[0].cdb[6], 0x10);
  EXPECT_EQ(bed_.Wire().Sent()[0].cdb[5], 0);
  EXPECT_EQ(session_.DeleteUserPassword(0), kResultFailed) << "this family has no user passwords";
}

}  // namespace
}  // namespace rle
