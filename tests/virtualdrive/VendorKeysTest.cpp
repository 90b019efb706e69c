/*
 * Covers the drive's key tables: user passwords are registered with 0x0D, access points with 0x10,
 * one user password is deleted with 0x0E and the whole table with 0x0F. ReadImage then fetches a
 * table, and the tests check its records at fixed offsets: image 0 holds cards, 2 user passwords,
 * 3 access points and 4 the scan list. The last test adds a master password and enables security
 * to show how lock state, unlock level and LE mode decide which changes pass.
 */
#include <gtest/gtest.h>

#include "DriveFixture.h"

namespace rle::vdrive::testing {
namespace {

class VendorKeysTest : public DriveFixture {
 protected:
  // Builds the 203-byte registration: slot, flags, 8 bytes of period, 4 of security, 2 of aux, two
  // text fields of 33 bytes and a comment of 121. The shifts write the numbers lowest byte first,
  // whatever the byte order of the test machine.
  static Bytes AccessPointPayload(std::uint8_t slot, std::uint8_t flags, std::uint64_t seconds, std::uint32_t security,
                                  std::uint16_t aux, std::string_view ssid, std::string_view password,
                                  std::string_view comment) {
    Bytes p{slot, flags};
    Append(p, Le64(seconds));
    p.push_back(static_cast<std::uint8_t>(security));
    p.push_back(static_cast<std::uint8_t>(security >> 8));
    p.push_back(static_cast<std::uint8_t>(security >> 16));
    p.push_back(static_cast<std::uint8_t>(security >> 24));
    p.push_back(static_cast<std::uint8_t>(aux));
    p.push_back(static_cast<std::uint8_t>(aux >> 8));
    Append(p, Text(ssid, 33));
    Append(p, Text(password, 33));
    Append(p, Text(comment, 121));
    return p;
  }
};

TEST_F(VendorKeysTest, UserPasswordRegistrationAnswersStoredFlagsTimeAndPeriod) {
  clock.Advance(3000);
  const auto reply = host->Vendor(
      0x0D, UserPasswordPayload(4, 0x80 | 0x40 | 0x20 | 0x1C | 0x02, 86400 * 7, "pass-word-1", "desk key"));
  ASSERT_TRUE(reply.complete);
  ASSERT_EQ(reply.data.size(), 17u);
  // The flag bits sent add up to 0xFE and are stored unchanged. 0x1C among them is key level 7,
  // held in bits 2 to 4.
  EXPECT_EQ(reply.data[0], 0xFE);
  EXPECT_EQ(Le(reply.data, 1, 8), static_cast<std::uint64_t>(kDriveStart + 3));
  EXPECT_EQ(Le(reply.data, 9, 8), 86400u * 7);

  const Bytes table = ReadImage(2);
  ASSERT_EQ(table.size(), 3420u);
  // 3420 bytes are 20 slots of 171, so slot 4 starts at byte 684. A record holds the flags, the
  // password area at 1, the registration time at 34, the period at 42 and the comment at 50.
  const std::size_t at = 4 * 171;
  EXPECT_EQ(table[at], 0xFE);
  EXPECT_EQ(TextAt(table, at + 1, 32), "") << "a stored password never leaves the drive";
  EXPECT_EQ(Le(table, at + 34, 8), static_cast<std::uint64_t>(kDriveStart + 3));
  EXPECT_EQ(Le(table, at + 42, 8), 86400u * 7);
  EXPECT_EQ(TextAt(table, at + 50, 120), "desk key");
  // The snapshot looks inside the drive and shows that the password is kept, though the table
  // image leaves its area blank.
  EXPECT_EQ(drive->Snapshot().userPasswords[4].password, "pass-word-1");
}

TEST_F(VendorKeysTest, AccessPointRegistrationTakesTheSignalFromTheScanAndHidesThePassword) {
  const auto reply =
      host->Vendor(0x10, AccessPointPayload(0, 0x80, 0, 0x12345672, 0xBEEF, "office-5g", "demo-office-pass", "hq"));
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.data[0], 0x80);
  const Bytes table = ReadImage(3);
  ASSERT_EQ(table.size(), 4860u);
  EXPECT_EQ(TextAt(table, 1, 32), "office-5g");
  EXPECT_NE(table[34], 0) << "a password is set";
  // The 16-character password shows as eight stars, so the mask does not give away its length.
  EXPECT_EQ(TextAt(table, 34, 32), "********");
  EXPECT_EQ(Le(table, 99, 4), 0x12345672u);
  EXPECT_EQ(Le(table, 103, 2), 0xBEEFu);
  // The payload carries no signal strength; the drive fills in -48 from its own scan entry for
  // this name.
  EXPECT_EQ(static_cast<std::int8_t>(table[105]), -48);
  EXPECT_EQ(Le(table, 106, 8), static_cast<std::uint64_t>(kDriveStart));
  EXPECT_EQ(TextAt(table, 122, 120), "hq");

  // An open access point keeps its password area empty.
  host->Vendor(0x10, AccessPointPayload(1, 0x80, 0, 0, 6, "lab-guest", "", ""));
  // Records are 243 bytes long, so slot 1 has its password area at 243 + 34 = 277.
  EXPECT_EQ(ReadImage(3)[243 + 34], 0);
}

// The first command ran although its reply was lost. The identical payload sent again counts as a
// repeat and gets the original time, not one 2 seconds later, which lets a host retry after a
// timeout. A different password for the same slot is no repeat and is refused.
TEST_F(VendorKeysTest, RepeatedRegistrationAfterALostReplyGetsTheSameAnswer) {
  const Bytes payload = UserPasswordPayload(0, 0x80, 0, "pass-word-1", "c");
  drive->InjectFaults({.lostReplies = 1});
  EXPECT_TRUE(host->Vendor(0x0D, payload).timedOut);
  clock.Advance(2000);
  const auto again = host->Vendor(0x0D, payload);
  ASSERT_TRUE(again.complete);
  EXPECT_EQ(Le(again.data, 1, 8), static_cast<std::uint64_t>(kDriveStart)) << "the first registration stands";
  EXPECT_TRUE(host->Vendor(0x0D, UserPasswordPayload(0, 0x80, 0, "another-one", "c")).invalid) << "slot taken";
}

TEST_F(VendorKeysTest, DeleteOneAndDeleteAllClearTheTables) {
  host->Vendor(0x0D, UserPasswordPayload(0, 0x80, 0, "pass-word-1", "a"));
  // A second key in slot 5 shows that deleting slot 0 leaves the others alone.
  host->Vendor(0x0D, UserPasswordPayload(5, 0x80, 0, "pass-word-2", "b"));
  EXPECT_TRUE(host->Vendor(0x0E, Bytes{0, 0x80}).complete);
  Bytes table = ReadImage(2);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[5 * 171], 0x80);
  EXPECT_TRUE(host->Vendor(0x0E, Bytes{0, 0x80}).complete) << "deleting an empty slot succeeds";
  // The table has slots 0 to 19, so 20 is the first one out of range.
  EXPECT_TRUE(host->Vendor(0x0E, Bytes{20, 0x80}).invalid);
  EXPECT_TRUE(host->Vendor(0x0F).complete);
  table = ReadImage(2);
  EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(VendorKeysTest, EmptyTablesDecodeToTheirExactSizes) {
  EXPECT_EQ(ReadImage(0).size(), 2940u);
  EXPECT_EQ(ReadImage(2).size(), 3420u);
  EXPECT_EQ(ReadImage(3).size(), 4860u);
  // 10 entries of 122 bytes; the key tables have 20 records each.
  EXPECT_EQ(ReadImage(4).size(), 1220u);
  Bytes payload(34);
  // The first byte of the 34-byte read request picks the image, and 5 is past the last one.
  payload[0] = 5;
  EXPECT_TRUE(host->Vendor(0x42, payload).invalid);
}

// Security has to be on before the guard applies, so the keys and the master password are set up
// first. The drive is then put into different lock states and the same kinds of command are tried
// again.
TEST_F(VendorKeysTest, LockRulesGuardKeyChangesOnceSecurityIsOn) {
  drive->SetLeMode(false);  // the drive guards its keys outside LE mode
  // The key level sits in bits 2 to 4 of the flags: level 7 gives 0x80 | 0x1C = 0x9C and level 1
  // gives 0x84. The deletions below send these same values.
  host->Vendor(0x0D, UserPasswordPayload(0, 0x80 | (7 << 2), 0, "admin-pass-1", "admin"));
  host->Vendor(0x0D, UserPasswordPayload(1, 0x80 | (1 << 2), 0, "user-pass-01", "user"));
  ASSERT_TRUE(host->Vendor(0x14, Text("master-password-0123456789abcdef", 33)).complete);
  Bytes enable{0};
  Append(enable, Text("master-password-0123456789abcdef", 33));
  Append(enable, Text("note", 121));
  ASSERT_TRUE(host->Vendor(0x18, enable).complete);

  drive->SetLockState(false, 1);
  EXPECT_TRUE(host->Vendor(0x0E, Bytes{0, 0x9C}).invalid) << "key level 7 above unlock level 1";
  EXPECT_TRUE(host->Vendor(0x0F).invalid) << "deleting all needs level 6";
  // A key at the unlock level itself may be deleted; the one above it was refused.
  EXPECT_TRUE(host->Vendor(0x0E, Bytes{1, 0x84}).complete);
  // Being locked outweighs the unlock level: even level 7 does not let a registration through.
  drive->SetLockState(true, 7);
  EXPECT_TRUE(host->Vendor(0x0D, UserPasswordPayload(2, 0x80, 0, "pass-word-3", "")).invalid) << "locked";
  Bytes read(34);
  EXPECT_TRUE(host->Vendor(0x42, read).invalid) << "a locked drive keeps its tables to itself";
  drive->SetLockState(false, 0);
  EXPECT_TRUE(host->Vendor(0x0D, UserPasswordPayload(2, 0x80, 0, "pass-word-3", "")).invalid) << "level 0";
  // The drive is still unlocked at level 0, where this very registration was refused a moment ago,
  // so LE mode alone makes it pass.
  drive->SetLeMode(true);
  EXPECT_TRUE(host->Vendor(0x0D, UserPasswordPayload(2, 0x80, 0, "pass-word-3", "")).complete) << "LE mode";
}

}  // namespace
}  // namespace rle::vdrive::testing
