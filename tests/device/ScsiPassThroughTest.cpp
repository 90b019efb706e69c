/*
 * Checks how the client packs a SCSI command into a Windows pass-through request and how it turns
 * the answer into a result code. The first test compares the request header byte by byte at the
 * platform and the CDB at the target. The others script the target's answers to cover data copied
 * back, system errors, sense data, short transfers and bad arguments. They share the fixture's
 * client, open handle and target, and AtaCheckPending is client state that carries from one
 * command to the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/DriveFixture.h"
#include "device/IoRequests.h"

namespace rle::testing {
namespace {

using ScsiPassThrough = DriveFixture;

struct ScsiCase {
  const char* name;
  std::function<ResultCode(TDriveClientBase&, DriveHandle*, std::vector<std::uint8_t>&)> call;
  std::vector<std::uint8_t> cdb;  // 16 bytes, or 6 for TEST UNIT READY
  // 1 marks data in and 0 data out. TEST UNIT READY moves no data but is still sent with 1.
  std::uint8_t dataIn;
  std::uint32_t length;
};

TEST_F(ScsiPassThrough, RequestsAreByteExact) {
  // Lengths and protocol-specific values are stored high byte first: 0x012345 becomes 00 01 23 45
  // in bytes 6 to 9, and 0xABCD becomes AB CD in bytes 2 and 3. INQUIRY holds its length of 224 as
  // 0xE0 in byte 4.
  const std::vector<ScsiCase> cases = {
      {"TestUnitReady", [](auto& c, auto* h, auto&) { return c.TestUnitReady(h); }, Bytes({0, 0, 0, 0, 0, 0}), 1, 0},
      {"Inquiry", [](auto& c, auto* h, auto& d) { return c.Inquiry(h, d.data()); },
       Bytes({0x12, 0x80, 0, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, 224},
      {"SecurityProtocolIn",
       [](auto& c, auto* h, auto& d) { return c.SecurityProtocolIn(h, 0xEF, 0x0102, 16, d.data()); },
       Bytes({0xA2, 0xEF, 0x01, 0x02, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0}), 1, 16},
      {"SecurityProtocolOut",
       [](auto& c, auto* h, auto& d) { return c.SecurityProtocolOut(h, 0x01, 0xABCD, 0x012345, d.data()); },
       Bytes({0xB5, 0x01, 0xAB, 0xCD, 0, 0, 0x00, 0x01, 0x23, 0x45, 0, 0, 0, 0, 0, 0}), 0, 0x012345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform->requests.clear();
    // The fill value lets the check below recognise the caller's data behind the request header.
    std::vector<std::uint8_t> data(c.length, 0x5A);
    ASSERT_EQ(c.call(*client, &handle, data), 0u);
    ASSERT_EQ(platform->requests.size(), 1u);
    const auto& r = platform->requests[0];
    EXPECT_EQ(r.code, 0x4D004u);
    // Header, sense area and data share one buffer, used for both input and output, so both sizes
    // are 92 plus the data length.
    ASSERT_EQ(r.in.size(), 92u + c.length);
    EXPECT_EQ(r.outLength, 92u + c.length);
    std::vector<std::uint8_t> head(r.in.begin(), r.in.begin() + 92);
    std::vector<std::uint8_t> expected(92, 0);
    // The offsets follow the 64-bit SCSI_PASS_THROUGH layout. The structure takes 56 bytes, and
    // the sense area starts at 60 and is 32 bytes long, so the data starts at 60 + 32 = 92. The
    // CDB sits at 36, the transfer length at 12 and the timeout of 1 second at 16.
    expected[0] = 56;
    expected[6] = static_cast<std::uint8_t>(c.cdb.size());
    expected[7] = 32;
    expected[8] = c.dataIn;
    std::memcpy(&expected[12], &c.length, 4);
    expected[16] = 1;
    expected[24] = 92;
    expected[32] = 60;
    std::copy(c.cdb.begin(), c.cdb.end(), expected.begin() + 36);
    EXPECT_EQ(head, expected);
    // Data goes out only for data-out commands.
    const bool payloadSent = c.dataIn == 0 && c.length > 0 && r.in[92] == 0x5A;
    EXPECT_EQ(payloadSent, c.dataIn == 0 && c.length > 0);
    EXPECT_EQ(target->ScsiCalls().back().cdb, c.cdb);
    EXPECT_EQ(target->ScsiCalls().back().timeout, 1u);
  }
}

TEST_F(ScsiPassThrough, DataInComesBackAndStatusLandsInLastScsiStatus) {
  target->onScsi = [](const stack::ScsiCommand& c) {
    for (std::size_t i = 0; i < c.data.size(); ++i) c.data[i] = static_cast<std::uint8_t>(i);
    stack::ScsiOutcome o;
    o.transferred = static_cast<std::uint32_t>(c.data.size());
    return o;
  };
  // Starts from a value that the target does not return, so the 0 checked below proves that the
  // status was written.
  client->LastSCSIStatus = 0x77;
  std::uint8_t inquiry[224] = {};
  ASSERT_EQ(client->Inquiry(&handle, inquiry), 0u);
  EXPECT_EQ(inquiry[8], 8);
  EXPECT_EQ(inquiry[223], 223);
  EXPECT_EQ(client->LastSCSIStatus, 0);
  EXPECT_EQ(target->ScsiCalls().back().direction, stack::DataDirection::In);
}

TEST_F(ScsiPassThrough, FailedCallCopiesNothingBack) {
  target->onScsi = [](const stack::ScsiCommand& c) {
    std::fill(c.data.begin(), c.data.end(), std::uint8_t{0xEE});
    // The first field is a system error, so the request itself fails and no SCSI status is
    // delivered.
    return stack::ScsiOutcome{win_error::kSemTimeout, 0, {}, 0, 0};
  };
  std::uint8_t buffer[16] = {1, 2, 3};
  std::uint8_t status = 9;
  const std::uint8_t cdb[16] = {0xE2};
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 16, 1, buffer, 16, status), win_error::kSemTimeout);
  // The caller's bytes keep their old values although the target filled its own span with 0xEE.
  // The status is still reset, from 9 to 0.
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[15], 0);
  EXPECT_EQ(status, 0);
}

TEST_F(ScsiPassThrough, SenseRules) {
  const std::uint8_t cdb[16] = {0xE2};
  std::uint8_t status = 0;

  // Fixed format (valid bit set or not) gives the sense key.
  target->onScsi = [](const auto&) { return FixedSense(0x05, 0x24, 0xF0); };
  // The result is the sense key itself, 5, while the SCSI status of 2 comes back through the last
  // argument.
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 16, 1, nullptr, 0, status), 5u);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(log.back(), "SCSI CMD : E2, SCSI STATUS : 2, SENSE KEY : 0, ASC : 5, ASCQ : 0");

  // Descriptor format after an ATA PASS-THROUGH CDB: 20000 once, and the flag is spent.
  target->onScsi = [](const auto&) { return DescriptorSense(0x01); };
  // Set by hand here, since the CDB in use is not an ATA one. It makes the client read descriptor
  // sense as returned ATA registers instead of as a failure.
  client->AtaCheckPending = true;
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 16, 1, nullptr, 0, status), ATA_CHECK_CONDITION);
  EXPECT_FALSE(client->AtaCheckPending);
  // Without a new ATA CDB the failed command is not a success: its descriptor sense key comes back.
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 16, 1, nullptr, 0, status), 1u);

  // A non-good status without usable sense is an I/O error, never success.
  target->onScsi = [](const auto&) { return stack::ScsiOutcome{0, 0x08, {}, 0, 0}; };
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 16, 1, nullptr, 0, status), win_error::kIoDevice);
  EXPECT_EQ(status, 8);
}

TEST_F(ScsiPassThrough, AtaFlagCoversOnlyTheNextCommand) {
  const std::uint8_t cdb[16] = {0x85};
  std::uint8_t status = 0;
  client->AtaCheckPending = true;
  // A command that ends well also spends the flag. Otherwise the descriptor sense of the later
  // failure would be reported as ATA_CHECK_CONDITION instead of its key, 0x0B.
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 16, 1, nullptr, 0, status), 0u);
  EXPECT_FALSE(client->AtaCheckPending);
  target->onScsi = [](const auto&) { return DescriptorSense(0x0B); };
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 16, 1, nullptr, 0, status), 0x0Bu);
}

TEST_F(ScsiPassThrough, ShortTransferAndBadArguments) {
  target->onScsi = [](const stack::ScsiCommand& c) {
    c.data[0] = 0xAB;
    stack::ScsiOutcome o;
    o.transferred = 1;
    return o;
  };
  std::uint8_t buffer[8] = {};
  std::uint8_t status = 0;
  const std::uint8_t cdb[16] = {0xA2};
  // Moving 1 of 8 bytes still counts as success; the client does not turn a short transfer into an
  // error.
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 16, 1, buffer, 8, status), 0u);
  EXPECT_EQ(buffer[0], 0xAB);
  // A CDB may have at most 16 bytes. A null buffer is refused only together with a nonzero length;
  // SenseRules passes null with 0 and the command is sent.
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 17, 1, buffer, 8, status), kResultFailed);
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, nullptr, 16, 1, buffer, 8, status), kResultFailed);
  EXPECT_EQ(client->ExecuteSCSICommand(&handle, cdb, 16, 1, nullptr, 8, status), kResultFailed);
  EXPECT_EQ(client->ExecuteSCSICommand(nullptr, cdb, 16, 1, buffer, 8, status), kResultFailed);
  // The one call counted is the short transfer, so none of the refused calls reached the target.
  EXPECT_EQ(target->ScsiCalls().size(), 1u);
}

TEST_F(ScsiPassThrough, UnpluggedDriveFailsWithTheSystemCode) {
  // The handle stays open while its drive disappears, so the error comes from the request itself
  // and not from opening.
  bus->Detach("virtual:A");
  EXPECT_EQ(client->TestUnitReady(&handle), win_error::kDeviceNotConnected);
}

}  // namespace
}  // namespace rle::testing
