/*
 * Checks what the virtual drive tells a host about itself, through the standard INQUIRY and TEST
 * UNIT READY commands and the vendor replies for identity (0x1D), status (0x1E) and clock (0x20).
 * The replies are compared at fixed byte offsets, since a host reads them by position. Where state
 * matters, a test changes it on the drive object and reads it back through the host.
 */
#include <gtest/gtest.h>

#include "DriveFixture.h"

namespace rle::vdrive::testing {
namespace {

using rle::DataDirection;

class VendorIdentityTest : public DriveFixture {};

TEST_F(VendorIdentityTest, InquiryNamesTheVendorFamily) {
  Bytes data(224);
  const auto out = host->Scsi({0x12, 0x80, 0, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, data);
  ASSERT_EQ(out.status, 0);
  // The CDB asks for 0xE0, that is 224 bytes, but the drive has 96 to give; a shorter transfer is
  // still a good status.
  EXPECT_EQ(out.transferred, 96u);
  EXPECT_EQ(data[1], 0x80) << "removable";
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), "VADAV   ");
  // INQUIRY strings have fixed widths, 8, 16 and 4 bytes, and are padded with spaces instead of
  // ending in a zero.
  EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 32), "QV-DKL          ");
  EXPECT_EQ(std::string(data.begin() + 32, data.begin() + 36), "0100");
}

TEST_F(VendorIdentityTest, TestUnitReadyIsGood) {
  Bytes none;
  const auto out = host->Scsi({0, 0, 0, 0, 0, 0}, DataDirection::In, none);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.transportError, 0u);
}

TEST_F(VendorIdentityTest, IdentityReplyLayout) {
  const auto reply = host->Vendor(0x1D);
  ASSERT_TRUE(reply.complete);
  const Bytes& r = reply.data;
  ASSERT_EQ(r.size(), 68u);
  EXPECT_EQ(Le(r, 0, 4), 0x01020304u);
  EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 14), (Bytes{'C', 'o', 'r', 'v', 'a', 'n', 't', 'i', 'x', 0}));
  EXPECT_EQ(Bytes(r.begin() + 14, r.begin() + 21), (Bytes{'/', 'Q', 'V', 0, 0, 0, 0}));
  EXPECT_EQ(r[21], 0x20);
  EXPECT_EQ(r[23], 0x80);
}

TEST_F(VendorIdentityTest, StatusReplyFollowsTheSecurityState) {
  auto status = host->Vendor(0x1E).data;
  ASSERT_EQ(status.size(), 38u);
  EXPECT_EQ(status[1], 1) << "security available";
  EXPECT_EQ(status[2], 0);
  EXPECT_EQ(status[3], 0);
  EXPECT_EQ(status[7], 0);
  EXPECT_EQ(status[8], 1) << "LE mode, as the drive leaves the factory";
  EXPECT_EQ(status[18], 7) << "open at the highest level while the lock is off";

  drive->SetMasterPasswordByOtherTool("other-tool-secret");
  EXPECT_EQ(host->Vendor(0x1E).data[8], 0) << "another tool's master password ends LE mode";
  // LE mode is set again after the foreign password, because setting that password switched it
  // off. In the other order bytes 7 and 8 could not both be 1.
  drive->SetLeMode(true);
  drive->SetLockState(true, 3);
  status = host->Vendor(0x1E).data;
  EXPECT_EQ(status[3], 1) << "locked";
  EXPECT_EQ(status[7], 1) << "master password set";
  EXPECT_EQ(status[8], 1) << "LE mode";
  EXPECT_EQ(status[18], 3) << "unlock level";
}

TEST_F(VendorIdentityTest, ClockRunsWithTheInjectedClockAndTakesAnOffset) {
  // The time is the first 8 bytes of the 34-byte reply, in whole seconds, read as a signed value
  // to compare with kDriveStart.
  auto now = [&] { return static_cast<std::int64_t>(Le(host->Vendor(0x20).data, 0, 8)); };
  EXPECT_EQ(host->Vendor(0x20).data.size(), 34u);
  EXPECT_EQ(now(), kDriveStart);
  clock.Advance(5000);
  EXPECT_EQ(now(), kDriveStart + 5);
  drive->SetClockOffset(-86400);
  // The offset is added to the running clock, so the 5 seconds that already passed still count.
  EXPECT_EQ(now(), kDriveStart + 5 - 86400);
  drive->SetClockSeconds(1700000000);
  // Setting the seconds fixes the time outright; the offset of one day set before no longer shows.
  EXPECT_EQ(now(), 1700000000);
}

}  // namespace
}  // namespace rle::vdrive::testing
