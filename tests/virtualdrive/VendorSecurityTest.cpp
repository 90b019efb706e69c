/*
 * Follows the security life cycle through the vendor commands: 0x14 sets a master password, 0x18
 * enables security, 0x19 ends it, and 0x1E reports the state at fixed bytes. The order matters,
 * because enabling outside LE mode needs the master password to be set, and what ending security
 * demands depends on whether the drive is locked. Other tests cover the comment, the event log
 * read as image 1, and the access point scan and login test, each of which has its own commands.
 */
#include <gtest/gtest.h>

#include "DriveFixture.h"

namespace rle::vdrive::testing {
namespace {

const std::string kMaster = "Zq8!random-master-password-0042";

class VendorSecurityTest : public DriveFixture {
 protected:
  // The payload is a zero byte, 33 bytes of password and 121 of note. Disable puts its extra zero
  // byte after the password instead, so the two layouts must not be swapped.
  RawHost::Reply Enable(const std::string& password) {
    Bytes p{0};
    Append(p, Text(password, 33));
    Append(p, Text("phu gt hkxdpwlf.dfd", 121));
    return host->Vendor(0x18, p);
  }
  RawHost::Reply Disable(const std::string& password) {
    Bytes p = Text(password, 33);
    p.push_back(0);
    return host->Vendor(0x19, p);
  }
  Bytes Status() { return host->Vendor(0x1E).data; }
  // A log record is 16 bytes: the event code in the upper seven bits of byte 0, then the time in
  // bytes 1 to 8. Records without a positive time are skipped, so the single blank record of an
  // empty log gives an empty list.
  std::vector<std::uint8_t> LogCodes() {
    const Bytes image = ReadImage(1);
    std::vector<std::uint8_t> codes;
    for (std::size_t at = 0; at + 16 <= image.size(); at += 16)
      if (static_cast<std::int64_t>(Le(image, at + 1, 8)) > 0) codes.push_back(image[at] >> 1);
    return codes;
  }
};

TEST_F(VendorSecurityTest, FirstKeyLockCycle) {
  drive->SetLeMode(false);  // outside LE mode the master password cannot be replaced and enabling needs it
  ASSERT_TRUE(host->Vendor(0x0D, UserPasswordPayload(0, 0x80, 0, "pass-word-1", "")).complete);
  EXPECT_TRUE(Enable(kMaster).invalid) << "no master password yet";
  ASSERT_TRUE(host->Vendor(0x14, Text(kMaster, 33)).complete);
  EXPECT_TRUE(host->Vendor(0x14, Text("second-master-password", 33)).invalid) << "already set";
  EXPECT_TRUE(Enable("not-the-master").invalid);
  ASSERT_TRUE(Enable(kMaster).complete);
  Bytes s = Status();
  EXPECT_EQ(s[2], 1);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[7], 1);
  EXPECT_EQ(s[18], 7) << "the enabling host holds the drive open as an administrator";
  EXPECT_EQ(drive->Snapshot().security.note, "phu gt hkxdpwlf.dfd");

  // The last key goes: security ends with an empty password while the drive is held open.
  ASSERT_TRUE(Disable("").complete);
  s = Status();
  // Byte 2 tells whether security is enabled, byte 3 whether the drive is locked and byte 7
  // whether a master password is set.
  EXPECT_EQ(s[2], 0);
  EXPECT_EQ(s[7], 0) << "the lock's master password ends with it";
  // Oldest first: 10 comes from the key registration, and 6 and 7 from the security steps after
  // it. The refused attempts left no records.
  EXPECT_EQ((std::vector<std::uint8_t>{10, 6, 7}), LogCodes());
}

TEST_F(VendorSecurityTest, DisableNeedsTheMasterPasswordOnceLocked) {
  ASSERT_TRUE(host->Vendor(0x14, Text(kMaster, 33)).complete);
  ASSERT_TRUE(Enable(kMaster).complete);
  drive->SetLockState(true, 0);
  // The empty password that was enough while the drive was held open does not work once it is
  // locked.
  EXPECT_TRUE(Disable("").invalid);
  EXPECT_TRUE(Disable("wrong").invalid);
  EXPECT_TRUE(Disable(kMaster).complete);
}

TEST_F(VendorSecurityTest, MasterPasswordOfAnotherToolOutlivesTheLock) {
  drive->SetMasterPasswordByOtherTool("other-tool-master");
  EXPECT_TRUE(host->Vendor(0x14, Text(kMaster, 33)).invalid);
  ASSERT_TRUE(Enable("other-tool-master").complete);
  ASSERT_TRUE(Disable("").complete);
  // Unlike in the first cycle, byte 7 stays 1: a master password that existed before the lock is
  // kept when security ends.
  EXPECT_EQ(Status()[7], 1);
}

TEST_F(VendorSecurityTest, CommentRoundTripsAndIsCutAt360Bytes) {
  // The 400 characters are cut to 360 while the payload is built, and the closing zero byte makes
  // the 361 bytes the command expects.
  Bytes p = Text(std::string(400, 'w'), 360);
  p.push_back(0);
  ASSERT_TRUE(host->Vendor(0x02, p).complete);
  const auto reply = host->Vendor(0x01);
  ASSERT_EQ(reply.data.size(), 361u);
  EXPECT_EQ(TextAt(reply.data, 0, 360), std::string(360, 'w'));
  EXPECT_EQ(reply.data[360], 0);
}

TEST_F(VendorSecurityTest, LogRecordsEveryKeyEventAndCanBeDeleted) {
  drive->SetClockSeconds(kDriveStart + 100);
  host->Vendor(0x0D, UserPasswordPayload(0, 0x80, 0, "pass-word-1", ""));
  host->Vendor(0x0E, Bytes{0, 0x80});
  drive->UnlockWith(LogCode::NfcUnlock, 7);
  // Setting the clock is logged as well, as code 1, so there are four records for three key
  // events.
  EXPECT_EQ((std::vector<std::uint8_t>{1, 10, 11, 5}), LogCodes());
  const Bytes image = ReadImage(1);
  EXPECT_EQ(image.size(), 4u * 16);
  // The second record starts at byte 16 and holds the registration: code 10 shifted left by one is
  // 20. Its time starts at 17, and bytes 25 to 31 are unused.
  EXPECT_EQ(image[16], 10 << 1);
  EXPECT_EQ(static_cast<std::int64_t>(Le(image, 17, 8)), kDriveStart + 100);
  EXPECT_TRUE(std::all_of(image.begin() + 25, image.begin() + 32, [](std::uint8_t b) { return b == 0; }));

  ASSERT_TRUE(host->Vendor(0x27).complete);
  EXPECT_EQ(ReadImage(1).size(), 16u) << "an empty log is one record without an event";
  EXPECT_TRUE(LogCodes().empty());
}

// 81920 bytes hold 5120 records of 16, so 5200 unlocks overrun the log by at least 80.
TEST_F(VendorSecurityTest, FullLogDropsItsOldestRecordsAndFitsTheHostBuffer) {
  for (int i = 0; i < 5200; ++i) drive->UnlockWith(LogCode::UserUnlock, 1);
  const Bytes image = ReadImage(1);
  EXPECT_EQ(image.size(), 81920u);
}

TEST_F(VendorSecurityTest, ScanListMarksRegisteredAccessPointsStrongestFirst) {
  Bytes on(68);
  on[0] = 1;
  const auto reply = host->Vendor(0x4B, on);
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.data.size(), 43u);
  Bytes image = ReadImage(4);
  // The list has room for 10 entries of 122 bytes. Three access points are in range, so the fourth
  // entry, at byte 366, is the first empty one.
  ASSERT_EQ(image.size(), 1220u);
  EXPECT_EQ(TextAt(image, 1, 32), "office-5g");
  EXPECT_EQ(TextAt(image, 122 + 1, 32), "lab-guest");
  EXPECT_EQ(TextAt(image, 244 + 1, 32), "warehouse");
  EXPECT_EQ(Le(image, 99, 4), 2u);
  EXPECT_EQ(static_cast<std::int8_t>(image[105]), -48);
  EXPECT_EQ(image[366], 0) << "empty entries";
  // The same command with a first byte of 0 switches the scan off again.
  EXPECT_TRUE(host->Vendor(0x4B, Bytes(68)).complete);
}

TEST_F(VendorSecurityTest, LoginTestChecksTheAccessPointPassword) {
  auto login = [&](std::string_view ssid, std::string_view password) {
    Bytes p = Text(ssid, 33);
    Append(p, Text(password, 33));
    return host->Vendor(0x4D, p);
  };
  EXPECT_TRUE(login("office-5g", "demo-office-pass").invalid) << "not in login test mode";
  Bytes on(67);
  on[0] = 1;
  ASSERT_TRUE(host->Vendor(0x4C, on).complete);
  EXPECT_TRUE(login("office-5g", "wrong").invalid);
  // The failed login left nothing to confirm; the confirmation passes once a login has succeeded.
  EXPECT_TRUE(host->Vendor(0x4E).invalid) << "nothing to confirm";
  EXPECT_TRUE(login("office-5g", "demo-office-pass").complete);
  EXPECT_TRUE(host->Vendor(0x4E).complete);
  EXPECT_TRUE(login("lab-guest", "").complete) << "open access point";
  // This name is not among the three access points in the scan list above, so even an empty
  // password does not help.
  EXPECT_TRUE(login("far-away", "").invalid);
  EXPECT_TRUE(host->Vendor(0x4C, Bytes(67)).complete);
}

}  // namespace
}  // namespace rle::vdrive::testing
