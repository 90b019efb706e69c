// Every command of the vendor-command family against the virtual drive.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/VendorCommand.h"
#include "protocol/VendorCommands.h"
#include "protocol/records/KeyTables.h"
#include "protocol/log/SecurityLog.h"
#include "codec/BlockCodec.h"
#include "VirtualDriveBed.h"

namespace rle {
namespace {

using testbed::Bed;
using testbed::Field;
using testbed::OpenHandle;

// Calls the vendor command functions directly, without a session, and checks them against a
// virtual drive. Each call goes through one client and one open handle; its effect is then read
// from the drive's snapshot, from the out parameters, or from a table image decoded after the
// transfer. Tests that need security enabled use the shared helper for it first. The last two
// tests cover failure: an absent drive must leave out parameters alone, and a closed handle must
// send nothing.
class VendorCatalogueTest : public ::testing::Test {
 protected:
  VendorCatalogueTest() : client_(bed_.NewClient()), handle_(*client_, bed_.Record()) {}

  TDriveClientBase* C() { return client_.get(); }
  DriveHandle* H() { return handle_.Slot(); }
  // Takes a new snapshot on each call, so it has to be called again after a command; a stored copy
  // does not follow the drive.
  const vdrive::DriveState State() { return bed_.Drive().Snapshot(); }

  // The master password is set first because enabling security presents that same password. A
  // failed ASSERT in here leaves only this helper, and the calling test runs on.
  void TurnLockOn() {
    ASSERT_EQ(VcSetMasterPassword(C(), H(), Field<32>("master-secret")), kResultSuccess);
    ASSERT_EQ(VcEnableSecurity(C(), H(), Field<32>("master-secret"), Field<120>("note")), kResultSuccess);
  }

  Bed bed_;
  std::unique_ptr<TDriveClientBase> client_;
  // Declared last because it is built from the client and the bed's record. Members are destroyed
  // in reverse order, so the handle goes while both still exist.
  OpenHandle handle_;
};

TEST_F(VendorCatalogueTest, ProbeAndIdentity) {
  EXPECT_EQ(VcProbeRead(C(), H()), kResultSuccess);
  DriveIdentity identity;
  ASSERT_EQ(VcReadIdentity(C(), H(), bed_.Record(), identity), kResultSuccess);
  EXPECT_EQ(identity.FirmwareVersion, 0x01020304u);
  EXPECT_EQ(identity.Maker, "Corvantix");
  EXPECT_EQ(identity.Model, "/QV");
  EXPECT_EQ(identity.Mark, 0x80);
  // The interface kind is not part of the identity checked above; the command writes it into the
  // drive record passed alongside.
  EXPECT_EQ(bed_.Record()->InterfaceKind, 3u);
}

TEST(VendorIdentityKinds, InterfaceKindIsRecordedAndAnUnknownOneFails) {
  struct Case {
    std::uint8_t kind;
    ResultCode result;
    std::uint32_t recorded;
  };
  // Kind 0x20 is recorded as 3 and 0x10 as 2. The unknown 0x30 fails the call and is recorded as
  // 0.
  for (const Case c : {Case{0x20, kResultSuccess, 3}, Case{0x10, kResultSuccess, 2}, Case{0x30, kResultFailed, 0}}) {
    vdrive::DriveState state = vdrive::DemoVendorDrive();
    state.identity.interfaceKind = c.kind;
    Bed bed(state);
    auto client = bed.NewClient();
    OpenHandle handle(*client, bed.Record());
    // Starting from 77 proves that the 0 of the failing case was really written. The record is
    // therefore changed even on failure, while the identity keeps its old contents.
    bed.Record()->InterfaceKind = 77;
    DriveIdentity identity;
    identity.Maker = "untouched";
    EXPECT_EQ(VcReadIdentity(client.get(), handle.Slot(), bed.Record(), identity), c.result) << int(c.kind);
    EXPECT_EQ(bed.Record()->InterfaceKind, c.recorded);
    if (c.result != kResultSuccess) {
      EXPECT_EQ(identity.Maker, "untouched");
    }
  }
}

TEST_F(VendorCatalogueTest, StatusFollowsTheDrive) {
  VendorStatus status;
  ASSERT_EQ(VcReadStatus(C(), H(), status), kResultSuccess);
  EXPECT_TRUE(status.SecurityAvailable);
  EXPECT_FALSE(status.SecurityEnabled);
  EXPECT_FALSE(status.MasterPasswordSet);

  TurnLockOn();
  // Lock and LE mode are set straight in the drive, so the status reply is the only way these
  // values can reach the caller.
  bed_.Drive().SetLockState(true, 3);
  bed_.Drive().SetLeMode(true);
  ASSERT_EQ(VcReadStatus(C(), H(), status), kResultSuccess);
  EXPECT_TRUE(status.SecurityEnabled);
  EXPECT_TRUE(status.Locked);
  EXPECT_TRUE(status.MasterPasswordSet);
  EXPECT_TRUE(status.LeMode);
  EXPECT_EQ(status.UnlockLevel, 3);
}

TEST_F(VendorCatalogueTest, ClockAndComment) {
  std::uint64_t seconds = 0;
  ASSERT_EQ(VcReadClock(C(), H(), seconds), kResultSuccess);
  EXPECT_GE(seconds, 1'760'000'000u);
  // The drive's clock may have moved on since it was started, so the read is given a minute of
  // room instead of one exact value.
  EXPECT_LT(seconds, 1'760'000'000u + 60);

  // The text fills the whole 360-byte field, so no padding needs trimming before the comparison,
  // and the different first letter would show up a shifted transfer.
  std::string text(360, 'c');
  text[0] = 'X';
  ASSERT_EQ(VcWriteComment(C(), H(), Field<360>(text)), kResultSuccess);
  EXPECT_EQ(State().comment, text);
  std::array<std::uint8_t, 360> read{};
  ASSERT_EQ(VcReadComment(C(), H(), read), kResultSuccess);
  EXPECT_EQ(std::string(read.begin(), read.end()), text);
}

TEST_F(VendorCatalogueTest, MasterPasswordEnableAndDisable) {
  TurnLockOn();
  EXPECT_TRUE(State().security.enabled);
  EXPECT_EQ(State().security.masterPassword, "master-secret");
  EXPECT_EQ(State().security.note, "note");
  bed_.Drive().SetLockState(true, 0);
  // The drive refuses a wrong password with an invalid reply.
  EXPECT_EQ(VcDisableSecurity(C(), H(), Field<32>("wrong")), kResultVendorInvalidReply);
  EXPECT_TRUE(State().security.enabled);
  EXPECT_EQ(VcDisableSecurity(C(), H(), Field<32>("master-secret")), kResultSuccess);
  EXPECT_FALSE(State().security.enabled);
}

TEST_F(VendorCatalogueTest, CardDetectionRegistrationAndDeletion) {
  bed_.Drive().PlaceCard({1, {1, 2, 3, 4, 5, 6, 7, 8}});
  ASSERT_EQ(VcStartCardDetection(C(), H(), 60), kResultSuccess);
  CardPoll poll;
  // With kPollReportId the poll returns the card's identifier and leaves the slot at -1; without
  // it, a card already registered is reported by its slot.
  ASSERT_EQ(VcPollCardDetection(C(), H(), vc::kPollReportId, poll), kResultSuccess);
  EXPECT_EQ(poll.Status, card_status::kDetected);
  EXPECT_EQ(poll.CardType, 1);
  EXPECT_EQ(poll.RegisteredSlot, -1);
  ASSERT_TRUE(poll.HasCardId);
  EXPECT_EQ(poll.CardId, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));

  RegisterReply reply;
  // The parts combine to 0x80 + 0x20 + 0x1C = 0xBC. The reply must echo this value, and the
  // deletion below passes it again.
  const std::uint8_t flags = 0x80 | 0x20 | (7 << 2);
  ASSERT_EQ(VcRegisterCard(C(), H(), 4, flags, 86400, Field<120>("blue card"), reply), kResultSuccess);
  EXPECT_EQ(reply.Flags, flags);
  EXPECT_EQ(reply.EffectiveSeconds, 86400u);
  EXPECT_GE(reply.RegisteredTime, 1'760'000'000u);
  EXPECT_TRUE(State().cards[4].Registered());
  EXPECT_EQ(State().cards[4].comment, "blue card");

  // The same card again: reported as registered in slot 4 unless the identifier is asked for.
  ASSERT_EQ(VcStartCardDetection(C(), H(), 60), kResultSuccess);
  ASSERT_EQ(VcPollCardDetection(C(), H(), 0, poll), kResultSuccess);
  EXPECT_EQ(poll.RegisteredSlot, 4);
  ASSERT_EQ(VcPollCardDetection(C(), H(), vc::kPollReportId, poll), kResultSuccess);
  // The card is still in slot 4 at this point, so -1 with this option does not mean that the card
  // is unregistered. The same poll object held 4 just before, which shows that the field is
  // written afresh.
  EXPECT_EQ(poll.RegisteredSlot, -1);

  ASSERT_EQ(VcDeleteCard(C(), H(), 4, flags), kResultSuccess);
  EXPECT_FALSE(State().cards[4].Registered());
  // Slot 4 is already empty, so deleting all cards has to succeed even when this card is gone.
  ASSERT_EQ(VcDeleteAllCards(C(), H()), kResultSuccess);
}

TEST_F(VendorCatalogueTest, UserPasswordsAndTheirTable) {
  RegisterReply reply;
  ASSERT_EQ(VcRegisterUserPassword(C(), H(), 2, 0x80 | 0x02, 0, Field<32>("hunter22"), Field<120>("desk"), reply),
            kResultSuccess);
  EXPECT_EQ(reply.Flags, 0x82);
  EXPECT_EQ(State().userPasswords[2].password, "hunter22");
  ASSERT_EQ(VcRegisterUserPassword(C(), H(), 5, 0x80, 0, Field<32>("another1"), Field<120>("spare"), reply),
            kResultSuccess);

  // The vector's size is only the room offered. The command reports how many bytes arrived, and
  // decoding must be limited to that length, since the rest is filler.
  std::vector<std::uint8_t> image(4000);
  std::uint32_t length = 0;
  ASSERT_EQ(VcReadUserPasswordTable(C(), H(), image.data(), image.size(), length), kResultSuccess);
  UserPasswordTable table{};
  ASSERT_TRUE(DecodeTableImage(std::span<const std::uint8_t>(image.data(), length), table));
  EXPECT_EQ(table[2].Flags, 0x82);
  // The conversion stops at the first zero byte, so it yields the five letters and not the whole
  // comment field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table[5].Comment)), "spare");

  // Slot 5 stays registered through this single deletion, which leaves the deletion of all
  // passwords something to prove.
  ASSERT_EQ(VcDeleteUserPassword(C(), H(), 2, 0x82), kResultSuccess);
  EXPECT_FALSE(State().userPasswords[2].Registered());
  ASSERT_EQ(VcDeleteAllUserPasswords(C(), H()), kResultSuccess);
  EXPECT_FALSE(State().userPasswords[5].Registered());
}

TEST_F(VendorCatalogueTest, AccessPointsScanLoginTestAndTable) {
  // The scan list is read between switching scan mode on and off again; the login trials below are
  // framed by their own mode in the same way.
  ASSERT_EQ(VcSetScanMode(C(), H(), true), kResultSuccess);
  std::vector<std::uint8_t> image(1400);
  std::uint32_t length = 0;
  ASSERT_EQ(VcReadApScanList(C(), H(), image.data(), image.size(), length), kResultSuccess);
  ApScanList scan{};
  ASSERT_TRUE(DecodeTableImage(std::span<const std::uint8_t>(image.data(), length), scan));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(scan[0].Ssid)), "office-5g");
  EXPECT_EQ(scan[0].ApSecurity.Get(), 2u);
  ASSERT_EQ(VcSetScanMode(C(), H(), false), kResultSuccess);

  ASSERT_EQ(VcSetLoginTestMode(C(), H(), true), kResultSuccess);
  // A refused login does not end the test mode: the next try with the right password succeeds
  // without switching it on again, and only then is the login confirmed.
  EXPECT_EQ(VcTryApLogin(C(), H(), Field<32>("office-5g"), Field<32>("wrong")), kResultVendorInvalidReply);
  ASSERT_EQ(VcTryApLogin(C(), H(), Field<32>("office-5g"), Field<32>("demo-office-pass")), kResultSuccess);
  ASSERT_EQ(VcConfirmApLogin(C(), H()), kResultSuccess);
  ASSERT_EQ(VcSetLoginTestMode(C(), H(), false), kResultSuccess);

  const std::array<std::uint8_t, 32> ssid = Field<32>("office-5g");
  const std::array<std::uint8_t, 32> password = Field<32>("demo-office-pass");
  RegisterReply reply;
  // The braces hold the security value, the auxiliary value, the network name and its password, in
  // that order. The snapshot checks below would show two of them exchanged.
  ASSERT_EQ(
      VcRegisterAccessPoint(C(), H(), 0, 0x80, 0, {0x00000002, 0x0024, ssid, password}, Field<120>("office"), reply),
      kResultSuccess);
  const auto stored = State().accessPoints[0];
  EXPECT_EQ(stored.ssid, "office-5g");
  EXPECT_EQ(stored.password, "demo-office-pass");
  EXPECT_EQ(stored.security, 2u);
  EXPECT_EQ(stored.aux, 0x0024);

  ASSERT_EQ(VcReadAccessPointTable(C(), H(), image.data(), 40, length), kResultVendorReplyOverflow)
      << "a buffer too small for the image is never overrun";
  // The buffer grows only after the overflow check. The failed read does not disturb the handle,
  // and the same command succeeds with enough room.
  image.resize(6000);
  ASSERT_EQ(VcReadAccessPointTable(C(), H(), image.data(), image.size(), length), kResultSuccess);
  AccessPointTable table{};
  ASSERT_TRUE(DecodeTableImage(std::span<const std::uint8_t>(image.data(), length), table));
  // No signal strength was given at registration, so this value is supplied by the drive. It is
  // negative, so the field must be read as signed.
  EXPECT_EQ(table[0].Rssi, -48);

  ASSERT_EQ(VcDeleteAccessPoint(C(), H(), 0, 0x80), kResultSuccess);
  ASSERT_EQ(VcDeleteAllAccessPoints(C(), H()), kResultSuccess);
  EXPECT_FALSE(State().accessPoints[0].Registered());
}

TEST_F(VendorCatalogueTest, CardTableAndSecurityLog) {
  std::vector<std::uint8_t> image(4000);
  std::uint32_t length = 0;
  ASSERT_EQ(VcReadCardTable(C(), H(), image.data(), image.size(), length), kResultSuccess);
  CardTable cards{};
  EXPECT_TRUE(DecodeTableImage(std::span<const std::uint8_t>(image.data(), length), cards));

  TurnLockOn();  // logs an event
  std::vector<std::uint8_t> log(90000);
  ASSERT_EQ(VcReadSecurityLog(C(), H(), log.data(), log.size(), length), kResultSuccess);
  // The log travels compressed, so the received length says nothing about the records. They are
  // decoded into a buffer of full log capacity, and the decoded length is the one tested for
  // validity.
  std::vector<std::uint8_t> records(kSecurityLogImageCapacity);
  const BlockCodecResult decoded = RunBlockCodec(true, log.data(), length, records.data(), records.size());
  ASSERT_TRUE(IsValidSecurityLogLength(decoded.length));
  EXPECT_FALSE(State().log.empty());

  ASSERT_EQ(VcDeleteSecurityLog(C(), H()), kResultSuccess);
  EXPECT_TRUE(State().log.empty());
}

TEST_F(VendorCatalogueTest, OutParametersKeepTheirValuesOnFailure) {
  // With the drive absent each command below fails. The values placed beforehand, such as 42, 5
  // and 9, differ from what a cleared result would hold, so even a reset to zero would be noticed.
  bed_.Drive().SetPresent(false);
  VendorStatus status;
  status.UnlockLevel = 42;
  EXPECT_NE(VcReadStatus(C(), H(), status), kResultSuccess);
  EXPECT_EQ(status.UnlockLevel, 42);
  std::uint64_t seconds = 5;
  EXPECT_NE(VcReadClock(C(), H(), seconds), kResultSuccess);
  EXPECT_EQ(seconds, 5u);
  CardPoll poll;
  poll.Status = 9;
  EXPECT_NE(VcPollCardDetection(C(), H(), 0, poll), kResultSuccess);
  EXPECT_EQ(poll.Status, 9);
  RegisterReply reply;
  reply.Flags = 3;
  EXPECT_NE(VcRegisterUserPassword(C(), H(), 0, 0x80, 0, Field<32>("pw"), Field<120>(""), reply), kResultSuccess);
  EXPECT_EQ(reply.Flags, 3);
  std::array<std::uint8_t, 360> comment{};
  comment[0] = 'k';
  EXPECT_NE(VcReadComment(C(), H(), comment), kResultSuccess);
  EXPECT_EQ(comment[0], 'k');
  std::uint32_t length = 11;
  std::vector<std::uint8_t> image(10);
  EXPECT_NE(VcReadCardTable(C(), H(), image.data(), image.size(), length), kResultSuccess);
  // The length is kept as well, so a caller must look at the result code before using it; 11 here
  // is even larger than the 10-byte buffer.
  EXPECT_EQ(length, 11u);
}

TEST_F(VendorCatalogueTest, ClosedHandleSendsNothing) {
  DriveHandle closed = kInvalidDriveHandle;
  VendorStatus status;
  // The handle is checked before a frame is built, so the failure is a local one and says nothing
  // about the drive, which is present and working in this test.
  EXPECT_EQ(VcReadStatus(C(), &closed, status), kResultFailed);
  EXPECT_EQ(VcProbeRead(C(), &closed), kResultFailed);
  EXPECT_EQ(VcDeleteAllCards(C(), &closed), kResultFailed);
  EXPECT_TRUE(bed_.Wire().Sent().empty());
}

}  // namespace
}  // namespace rle
