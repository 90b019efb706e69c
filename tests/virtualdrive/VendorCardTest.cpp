/*
 * Exercises card detection and registration over the vendor commands: 0x05 opens a detection
 * window for a number of seconds, 0x06 polls it for a 12-byte status, and 0x08 registers the
 * detected card in a slot. The fixture's drive plays the world by placing and removing cards, its
 * host sends the commands, and its clock is advanced by the tests to reach exact limits.
 * Registration builds on a detection that has found a card, so the tests start and usually poll
 * before they register. The last test watches the change handler that reports such events to a
 * view.
 */
#include <gtest/gtest.h>

#include <optional>

#include "DriveFixture.h"

namespace rle::vdrive::testing {
namespace {

const CardId kCard{0x04, 0xA2, 0x3B, 0x11, 0x22, 0x33, 0x44, 0x55};

class VendorCardTest : public DriveFixture {
 protected:
  // The seconds are narrowed to the first payload byte, so values above 255 would wrap. The ASSERT
  // leaves this helper only; the calling test goes on after a failure.
  void Start(std::uint32_t seconds = 60) {
    ASSERT_TRUE(host->Vendor(0x05, Bytes{std::uint8_t(seconds), 0, 0, 0}).complete);
  }
  // Request bit 0x02 asks for the identifier and 0x01 cancels the detection. In the reply, byte 0
  // is the state, byte 1 the flags, byte 2 the slot, byte 3 the card type and bytes 4 to 11 the
  // identifier. A function returning a value cannot use ASSERT, so a short reply is reported but
  // still handed to the caller.
  Bytes Poll(std::uint8_t request = 0) {
    const auto reply = host->Vendor(0x06, Bytes{request});
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.data.size(), 12u);
    return reply.data;
  }
  static Bytes CardPayload(std::uint8_t slot, std::uint8_t flags, std::uint64_t seconds, std::string_view comment) {
    Bytes p{slot, flags};
    Append(p, Le64(seconds));
    Append(p, Text(comment, 121));
    return p;
  }
};

TEST_F(VendorCardTest, CardLaidOnAfterADelayIsDetectedAndRegistered) {
  drive->PlaceCard({3, kCard}, 2000);
  Start();
  EXPECT_EQ(Poll()[0], 0x00) << "still running";
  // One millisecond short of the 2000 ms after which the card appears; the next step reaches the
  // limit exactly.
  clock.Advance(1999);
  EXPECT_EQ(Poll()[0], 0x00);
  clock.Advance(1);
  Bytes status = Poll(0x02);
  EXPECT_EQ(status[0], 0x01);
  EXPECT_EQ(status[1] & 0x80, 0);
  EXPECT_EQ(status[3], 3);
  EXPECT_EQ(Bytes(status.begin() + 4, status.end()), Bytes(kCard.begin(), kCard.end()));

  // Auto Erase without a period is not stored for a card.
  const auto reply = host->Vendor(0x08, CardPayload(6, 0x80 | 0x20 | 0x02, 0, "front door"));
  ASSERT_TRUE(reply.complete);
  // 0x80 | 0x20 | 0x02 is 0xA2; with a period of 0 the drive drops bit 0x20 and answers 0x82.
  EXPECT_EQ(reply.data[0], 0x82);
  EXPECT_EQ(Le(reply.data, 1, 8), static_cast<std::uint64_t>(kDriveStart + 2));
  const Bytes table = ReadImage(0);
  ASSERT_EQ(table.size(), 2940u);
  // 2940 bytes are 20 slots of 147, so slot 6 starts at byte 882. Within a record the type is at
  // 1, the identifier at 2, the time at 10 and the comment at 26.
  const std::size_t at = 6 * 147;
  EXPECT_EQ(table[at], 0x82);
  EXPECT_EQ(table[at + 1], 3);
  EXPECT_EQ(Bytes(table.begin() + at + 2, table.begin() + at + 10), Bytes(kCard.begin(), kCard.end()));
  EXPECT_EQ(Le(table, at + 10, 8), static_cast<std::uint64_t>(kDriveStart + 2));
  EXPECT_EQ(TextAt(table, at + 26, 120), "front door");
}

TEST_F(VendorCardTest, AlreadyRegisteredCardReportsItsSlotButNotItsIdentifier) {
  drive->PlaceCard({1, kCard});
  Start();
  Poll();
  host->Vendor(0x08, CardPayload(9, 0x80, 86400, ""));
  Start();
  Bytes status = Poll();
  EXPECT_EQ(status[0], 0x01);
  EXPECT_EQ(status[1], 0x80);
  EXPECT_EQ(status[2], 9);
  EXPECT_EQ(Bytes(status.begin() + 4, status.end()), Bytes(8, 0)) << "identifier only when asked";
  // Slot 10 is free, so the refusal comes from the card already being in slot 9.
  EXPECT_TRUE(host->Vendor(0x08, CardPayload(10, 0x80, 0, "")).invalid) << "one card, one slot";
}

TEST_F(VendorCardTest, UnsupportedTypeIsReportedButNotRegistered) {
  drive->PlaceCard({4, kCard});
  Start();
  EXPECT_EQ(Poll()[3], 4);
  EXPECT_TRUE(host->Vendor(0x08, CardPayload(0, 0x80, 0, "")).invalid);

  // The window stays open for the host: a card laid on the reader next is the one reported.
  CardId other = kCard;
  // 0x04 becomes 0xFB, which makes this a different card from kCard.
  other[0] ^= 0xFF;
  drive->TakeCardOff();
  drive->PlaceCard({1, other});
  const Bytes status = Poll();
  EXPECT_EQ(status[0], 0x01);
  EXPECT_EQ(status[3], 1);
  EXPECT_FALSE(host->Vendor(0x08, CardPayload(0, 0x80, 0, "")).invalid);
}

TEST_F(VendorCardTest, WindowTimesOutAndCancelEndsDetection) {
  Start(60);
  clock.Advance(60000);
  // The limit is inclusive: at 60000 ms the window still runs, and one millisecond later it
  // reports 0x41.
  EXPECT_EQ(Poll()[0], 0x00);
  clock.Advance(1);
  EXPECT_EQ(Poll()[0], 0x41);
  drive->PlaceCard({1, kCard});
  EXPECT_EQ(Poll()[0], 0x41) << "an ended detection keeps its outcome";
  EXPECT_TRUE(host->Vendor(0x08, CardPayload(0, 0x80, 0, "")).invalid) << "no card was detected";

  drive->TakeCardOff();
  Start();
  EXPECT_EQ(Poll(0x01)[0], 0x42);
}

TEST_F(VendorCardTest, PollWithoutDetectionIsAnError) { EXPECT_EQ(Poll()[0], 0x43); }

// What a view of the drive relies on: a notice after every change, by the world or by a command,
// none for a read, and given outside the drive's lock (the handler reads the drive back).
TEST_F(VendorCardTest, ChangesOfTheReaderAndTheStateAreToldAndReadsAreNot) {
  int notices = 0;
  std::optional<WorldCard> seen;
  drive->SetChangeHandler([&] {
    ++notices;
    seen = drive->CardOnReader();
  });
  // Placing the card gives its notice at once, although the delay hides the card for another 2000
  // ms. The handler therefore reads back an empty reader.
  drive->PlaceCard({1, kCard}, 2000);
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(seen) << "not visible yet";
  clock.Advance(2000);
  ASSERT_TRUE(drive->CardOnReader());
  EXPECT_EQ(drive->CardOnReader()->id, kCard);

  Start();
  Poll();
  ReadImage(0);
  // Taken after the start, the poll and the read, so notices from those steps do not count towards
  // the registration.
  const int beforeRegistration = notices;
  EXPECT_FALSE(host->Vendor(0x08, CardPayload(0, 0x80, 0, "")).invalid);
  EXPECT_GT(notices, beforeRegistration);
  const int afterRegistration = notices;
  ReadImage(0);
  EXPECT_EQ(notices, afterRegistration);

  drive->TakeCardOff();
  EXPECT_EQ(notices, afterRegistration + 1);
  EXPECT_FALSE(seen);
  // The handler refers to locals of this test while the fixture's drive outlives them, so it is
  // detached before they go. The offset change that follows would otherwise raise the count.
  drive->SetChangeHandler(nullptr);
  drive->SetClockOffset(86400);
  EXPECT_EQ(notices, afterRegistration + 1);
}

}  // namespace
}  // namespace rle::vdrive::testing
