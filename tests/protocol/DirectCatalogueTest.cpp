// Every command of the direct-command family against the virtual drive.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "protocol/DirectCommands.h"
#include "VirtualDriveBed.h"

namespace rle {
namespace {

using testbed::Bed;
using testbed::Field;
using testbed::OpenHandle;

// Gives each test its own virtual drive with one client and one open handle. The members are built
// in declaration order, and the handle needs both the client and the record of the bed, so `bed_`,
// `client_` and `handle_` must stay in that order; they are torn down in reverse, the handle
// first.
class DirectCatalogueTest : public ::testing::Test {
 protected:
  DirectCatalogueTest()
      : bed_(vdrive::DemoDirectDrive()), client_(bed_.NewClient()), handle_(*client_, bed_.Record()) {}

  TDriveClientBase* C() { return client_.get(); }
  DriveHandle* H() { return handle_.Slot(); }
  // A copy of what the drive has stored, which lets a test compare the effect on the drive with
  // what the command reported.
  vdrive::DriveState State() { return bed_.Drive().Snapshot(); }
  // Needs at least one command on the wire, because `back()` on an empty log is undefined.
  std::vector<std::uint8_t> LastCdb() { return bed_.Wire().Sent().back().cdb; }

  // Detects a card in card mode, ready to be registered.
  void Detect(std::uint8_t type, std::uint8_t idByte) {
    // The card is laid down before detection starts, so a single poll finds it. Card mode is still
    // on when this returns. A failed ASSERT here leaves just this helper, and the calling test
    // runs on.
    bed_.Drive().PlaceCard({type, {idByte}});
    ASSERT_EQ(DcSetCardMode(C(), H(), dc::kCardModeEnter), kResultSuccess);
    ASSERT_EQ(DcStartCardDetection(C(), H(), 60), kResultSuccess);
    CardPoll poll;
    ASSERT_EQ(DcPollCardDetection(C(), H(), false, poll), kResultSuccess);
    ASSERT_EQ(poll.Status, card_status::kDetected);
  }

  Bed bed_;
  std::unique_ptr<TDriveClientBase> client_;
  OpenHandle handle_;
};

TEST_F(DirectCatalogueTest, CdbLayout) {
  std::uint8_t cdb[16];
  // The parameter 7 lands in byte 5, the command in byte 6 and the length in bytes 7 and 8 with
  // the high byte first: 128 becomes 00 80.
  dc::BuildCdb(cdb, 7, dc::kReadCardSlot, 128);
  EXPECT_EQ(std::vector<std::uint8_t>(cdb, cdb + 16),
            (std::vector<std::uint8_t>{0xEE, 0xA3, 0, 0, 0, 7, 0x02, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}));
  // Bytes 9 to 11 hold a slot mask in which a cleared bit selects a slot for deletion. Slot 0
  // clears bit 0 of byte 9, giving FE FF FF. Slot 19 is 2 * 8 + 3, so it clears bit 3 of byte 11,
  // giving F7 there. All slots together clear the whole mask.
  dc::BuildCdb(cdb, 0, dc::kDeleteCards, 32, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(cdb + 9, cdb + 12), (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF}));
  dc::BuildCdb(cdb, 0, dc::kDeleteCards, 32, 19);
  EXPECT_EQ(std::vector<std::uint8_t>(cdb + 9, cdb + 12), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xF7}));
  dc::BuildCdb(cdb, 0, dc::kDeleteCards, 32, dc::kAllSlots);
  EXPECT_EQ(std::vector<std::uint8_t>(cdb + 9, cdb + 12), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST_F(DirectCatalogueTest, IdentityMarksInterfaceKindOne) {
  DriveIdentity identity;
  ASSERT_EQ(DcReadIdentity(C(), H(), bed_.Record(), identity), kResultSuccess);
  EXPECT_EQ(identity.Maker, "Corvantix");
  EXPECT_EQ(identity.Model, "/KT");
  EXPECT_EQ(bed_.Record()->InterfaceKind, 1u);
}

// Builds its own bed because the drive state has to be changed before the drive is created, which
// the fixture does not allow.
TEST(DirectIdentityKind, ANonZeroKindFails) {
  vdrive::DriveState state = vdrive::DemoDirectDrive();
  state.identity.interfaceKind = 0x20;
  Bed bed(state);
  auto client = bed.NewClient();
  OpenHandle handle(*client, bed.Record());
  // The 9 shows that a failed read does not leave the old kind behind: the record ends at 0 while
  // the identity stays empty.
  bed.Record()->InterfaceKind = 9;
  DriveIdentity identity;
  EXPECT_EQ(DcReadIdentity(client.get(), handle.Slot(), bed.Record(), identity), kResultFailed);
  EXPECT_EQ(bed.Record()->InterfaceKind, 0u);
  EXPECT_TRUE(identity.Maker.empty());
}

TEST_F(DirectCatalogueTest, CommentRoundTrip) {
  ASSERT_EQ(DcWriteComment(C(), H(), Field<360>("direct comment")), kResultSuccess);
  EXPECT_EQ(LastCdb()[6], 0x81);
  // The 360 bytes of comment travel in a transfer of 384 bytes, so the length on the wire is not
  // the size of the field.
  EXPECT_EQ(bed_.Wire().Sent().back().length, 384u);
  EXPECT_EQ(State().comment, "direct comment");
  std::array<std::uint8_t, 360> read{};
  ASSERT_EQ(DcReadComment(C(), H(), read), kResultSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data())), "direct comment");
}

TEST_F(DirectCatalogueTest, CardModeDetectionRegistrationAndSlots) {
  Detect(6, 0x11);
  ASSERT_EQ(DcRegisterCard(C(), H(), 3, Field<120>("lite card")), kResultSuccess);
  // Byte 5, the general parameter, carries the target slot for a registration.
  EXPECT_EQ(LastCdb()[5], 3);
  ASSERT_EQ(DcSetCardMode(C(), H(), dc::kCardModeLeave), kResultSuccess);

  DirectCardSlot slot;
  ASSERT_EQ(DcReadCardSlot(C(), H(), 3, slot), kResultSuccess);
  EXPECT_TRUE(slot.Registered);
  EXPECT_EQ(slot.CardType, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot.Comment.data())), "lite card");
  // The same `slot` object is reused on purpose: a successful read of an empty slot must overwrite
  // `Registered`, which is still true from slot 3.
  ASSERT_EQ(DcReadCardSlot(C(), H(), 4, slot), kResultSuccess);
  EXPECT_FALSE(slot.Registered);

  // The same card again is reported in its slot.
  Detect(6, 0x11);
  CardPoll poll;
  // A detection that has found its card can be polled again and gives the same result. The card is
  // identified by its slot, 3, and not by a card id.
  ASSERT_EQ(DcPollCardDetection(C(), H(), false, poll), kResultSuccess);
  EXPECT_EQ(poll.CardType, 6);
  EXPECT_EQ(poll.RegisteredSlot, 3);
  EXPECT_FALSE(poll.HasCardId);
}

// No card is laid down, so the poll ends as canceled purely because of its flag, which travels as
// 1 in byte 5.
TEST_F(DirectCatalogueTest, CancelIsCarriedInTheParameter) {
  ASSERT_EQ(DcSetCardMode(C(), H(), dc::kCardModeEnter), kResultSuccess);
  ASSERT_EQ(DcStartCardDetection(C(), H(), 60), kResultSuccess);
  CardPoll poll;
  ASSERT_EQ(DcPollCardDetection(C(), H(), true, poll), kResultSuccess);
  EXPECT_EQ(LastCdb()[5], 1);
  EXPECT_EQ(poll.Status, card_status::kCanceled);
}

TEST_F(DirectCatalogueTest, DeletingOneSlotAndAllSlots) {
  // Each registration needs a detection of its own, so Detect runs before every slot. The
  // differing id bytes make these three separate cards; a repeated one would be reported as
  // already registered.
  Detect(1, 0x21);
  ASSERT_EQ(DcRegisterCard(C(), H(), 0, Field<120>("a")), kResultSuccess);
  Detect(3, 0x22);
  ASSERT_EQ(DcRegisterCard(C(), H(), 1, Field<120>("b")), kResultSuccess);
  Detect(2, 0x23);
  ASSERT_EQ(DcRegisterCard(C(), H(), 2, Field<120>("c")), kResultSuccess);

  ASSERT_EQ(DcDeleteCards(C(), H(), 0), kResultSuccess);
  EXPECT_FALSE(State().cards[0].Registered());
  EXPECT_TRUE(State().cards[1].Registered());
  ASSERT_EQ(DcDeleteCards(C(), H(), dc::kAllSlots), kResultSuccess);
  EXPECT_FALSE(State().cards[1].Registered());
  EXPECT_FALSE(State().cards[2].Registered());
  // A slot number outside the table is refused instead of being turned into a mask.
  EXPECT_EQ(DcDeleteCards(C(), H(), 21), kResultFailed);
}

TEST_F(DirectCatalogueTest, EnableSecuritySetsTheUserPasswordThroughAtaPassThrough) {
  const ResultCode code = DcEnableSecurity(C(), H(), Field<32>("user-secret"), Field<120>("note"));
  // Judged by IsSuccess and not by equality with kResultSuccess, since a pass-through command may
  // come back with a code of its own that still counts as success.
  ASSERT_TRUE(C()->IsSuccess(code)) << code;
  const auto sent = bed_.Wire().Sent().back();
  // 0x85 is the SCSI ATA PASS-THROUGH (16) command, and 0xF1 in byte 14 is the ATA command
  // SECURITY SET PASSWORD. The 1 in byte 6 is the sector count, matching the 512 bytes of data
  // checked next.
  EXPECT_EQ(sent.cdb, (std::vector<std::uint8_t>{0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0}));
  ASSERT_EQ(sent.dataOut.size(), 512u);
  // A zero in the first word selects the user password rather than the master password. The
  // password follows at byte 2, and the note starts in the second half of the sector, at byte 256.
  EXPECT_EQ(sent.dataOut[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent.dataOut[2])), "user-secret");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent.dataOut[256])), "note");
  EXPECT_EQ(State().security.ataUserPassword, "user-secret");
}

TEST_F(DirectCatalogueTest, OutParametersKeepTheirValuesOnFailure) {
  bed_.Drive().SetPresent(false);
  DirectCardSlot slot;
  // The value 9 is a marker. With the drive gone each command fails, and a marker that survives
  // shows the output is filled after success and not before.
  slot.CardType = 9;
  EXPECT_NE(DcReadCardSlot(C(), H(), 0, slot), kResultSuccess);
  EXPECT_EQ(slot.CardType, 9);
  CardPoll poll;
  poll.Status = 9;
  EXPECT_NE(DcPollCardDetection(C(), H(), false, poll), kResultSuccess);
  EXPECT_EQ(poll.Status, 9);
  std::array<std::uint8_t, 360> comment{};
  comment[0] = 'k';
  EXPECT_NE(DcReadComment(C(), H(), comment), kResultSuccess);
  EXPECT_EQ(comment[0], 'k');
}

// A command needs a client and an open drive; without either nothing reaches the wire.
TEST_F(DirectCatalogueTest, WithoutAClientOrAnOpenDriveNothingIsSent) {
  DriveHandle closed = kInvalidDriveHandle;
  const std::size_t sent = bed_.Wire().Sent().size();
  DriveIdentity identity;
  // Pairs a null client with a good handle, then a good client with a closed handle, so each guard
  // is tested alone. The cast gives both pairs the same type, without which the braced list could
  // not be deduced.
  for (auto [client, slot] : {std::pair{static_cast<TDriveClientBase*>(nullptr), H()}, std::pair{C(), &closed}}) {
    EXPECT_EQ(DcReadIdentity(client, slot, nullptr, identity), kResultFailed);
    EXPECT_EQ(DcEnableSecurity(client, slot, Field<32>("user-secret"), Field<120>("note")), kResultFailed);
    EXPECT_EQ(DcDeleteCards(client, slot, 0), kResultFailed);
  }
  EXPECT_EQ(bed_.Wire().Sent().size(), sent);
  // Without a record to mark, the identity is still read.
  ASSERT_EQ(DcReadIdentity(C(), H(), nullptr, identity), kResultSuccess);
  EXPECT_EQ(identity.Model, "/KT");
}

}  // namespace
}  // namespace rle
