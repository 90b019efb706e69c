/*
 * Covers SCSI commands sent through SG_IO in three steps: building the header, judging what the
 * kernel left in it, and issuing it from a target that owns the descriptor. The triage tests need
 * no ioctl: they build a real request, write made-up results into its header and pass it to
 * TriageSgIo. The order of judgement matters, because one reply can carry an errno, a host status,
 * a driver status and a SCSI status at once.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "FakeSyscalls.h"
#include "platform/linux/SgIo.h"
#include "platform/linux/SgIoTarget.h"

namespace rle::linuxdev {
namespace {

using stack::DataDirection;
using stack::ScsiCommand;

const std::uint8_t kInquiry[16] = {0x12, 0x80, 0, 0, 0xE0};
const std::uint8_t kVendorWrite[16] = {0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0x40};

// Fills a command with defaults that suit most tests. The spans refer to the caller's memory; the
// default CDB has static lifetime, so it stays valid in the returned command.
ScsiCommand Command(DataDirection direction, std::span<std::uint8_t> data, std::uint32_t timeout = 1,
                    std::span<const std::uint8_t> cdb = kInquiry) {
  ScsiCommand c;
  c.cdb = cdb;
  c.direction = direction;
  c.data = data;
  c.timeoutSeconds = timeout;
  return c;
}

TEST(SgIoRequest, HeaderCarriesDirectionCdbSenseAndTimeout) {
  std::uint8_t buffer[224] = {};
  struct Case {
    DataDirection direction;
    std::size_t length;
    int expected;
  } cases[] = {
      {DataDirection::In, 224, SG_DXFER_FROM_DEV},
      {DataDirection::Out, 64, SG_DXFER_TO_DEV},
      {DataDirection::None, 0, SG_DXFER_NONE},
      {DataDirection::In, 0, SG_DXFER_NONE},     // "data in" without data, as TEST UNIT READY is sent
      {DataDirection::None, 16, SG_DXFER_NONE},  // no direction: no buffer goes down
  };
  // Direction and length decide together: a buffer goes down only when there is a direction and at
  // least one byte. Otherwise pointer and length must both be cleared, so that the kernel sees no
  // transfer.
  for (const Case& c : cases) {
    SgIoRequest r;
    ASSERT_TRUE(BuildSgIoRequest(Command(c.direction, std::span(buffer, c.length), 3), r));
    const sg_io_hdr_t& h = r.header;
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, c.expected);
    EXPECT_EQ(h.dxfer_len, c.expected == SG_DXFER_NONE ? 0u : c.length);
    EXPECT_EQ(h.dxferp, c.expected == SG_DXFER_NONE ? nullptr : static_cast<void*>(buffer));
    EXPECT_EQ(h.cmd_len, 16);
    EXPECT_EQ(std::memcmp(h.cmdp, kInquiry, 16), 0);
    EXPECT_EQ(h.mx_sb_len, 32);
    // The header points at the sense array inside the request, so a copied request would still
    // have its sense written into the first one.
    EXPECT_EQ(h.sbp, r.sense.data());
    EXPECT_EQ(h.timeout, 3000u);
  }
}

TEST(SgIoRequest, TimeoutBelowOneSecondCountsAsOneAndHugeOnesSaturate) {
  SgIoRequest r;
  ASSERT_TRUE(BuildSgIoRequest(Command(DataDirection::None, {}, 0), r));
  EXPECT_EQ(r.header.timeout, 1000u);
  // 5,000,000 s are 5,000,000,000 ms, more than 32 bits hold. Without the cap the product would
  // wrap to a much shorter timeout.
  ASSERT_TRUE(BuildSgIoRequest(Command(DataDirection::None, {}, 5'000'000), r));
  EXPECT_EQ(r.header.timeout, UINT32_MAX);
}

TEST(SgIoRequest, RefusesCdbsThePassThroughCannotCarry) {
  SgIoRequest r;
  // The explicit empty braces replace the default CDB with one of length zero. With the 17-byte
  // case this marks the limits; 16 bytes were accepted above.
  EXPECT_FALSE(BuildSgIoRequest(Command(DataDirection::None, {}, 1, {}), r));
  const std::uint8_t longCdb[17] = {};
  EXPECT_FALSE(BuildSgIoRequest(Command(DataDirection::None, {}, 1, longCdb), r));
}

// What the kernel hands back, applied to a built request.
struct Reply {
  // Zero or a negated errno, in the form TriageSgIo receives it.
  int ioctl = 0;
  std::uint16_t host = 0;
  std::uint16_t driver = 0;
  std::uint8_t status = 0;
  std::vector<std::uint8_t> sense;
  int resid = 0;
};

Reply R(int ioctl, std::uint16_t host = 0, std::uint16_t driver = 0, std::uint8_t status = 0,
        std::vector<std::uint8_t> sense = {}, int resid = 0) {
  return Reply{ioctl, host, driver, status, std::move(sense), resid};
}

// Runs one made-up reply through the triage as if a read of the given length had been issued. The
// length must stay within the 512-byte buffer, and the sense bytes must fit the request's 32-byte
// array, since the copy does not check.
stack::ScsiOutcome Judge(const Reply& reply, std::uint32_t length = 224) {
  static std::uint8_t buffer[512];
  SgIoRequest r;
  EXPECT_TRUE(BuildSgIoRequest(Command(DataDirection::In, std::span(buffer, length)), r));
  r.header.host_status = reply.host;
  r.header.driver_status = reply.driver;
  r.header.status = reply.status;
  r.header.resid = reply.resid;
  r.header.sb_len_wr = static_cast<unsigned char>(reply.sense.size());
  std::copy(reply.sense.begin(), reply.sense.end(), r.sense.begin());
  return TriageSgIo(reply.ioctl, r);
}

TEST(SgIoTriage, TransportFailuresMapInOrderErrnoHostDriverStatus) {
  // The rows named "wins over" set several fields at once to fix the precedence. For example,
  // errno EPERM with host status 0x03 gives 5 and not the timeout code 121. CHECK CONDITION
  // without sense counts as a transport failure, because nothing explains it to the caller.
  struct Case {
    const char* what;
    Reply reply;
    ResultCode expected;
  } cases[] = {
      {"no CAP_SYS_RAWIO for a vendor CDB", R(-EPERM), 5},
      {"read-only open", R(-EACCES), 5},
      {"unplugged while open", R(-ENODEV), 1167},
      {"node without SG_IO", R(-ENOTTY), 50},
      {"refused request", R(-EINVAL), 87},
      {"kernel memory", R(-ENOMEM), 8},
      {"other I/O error", R(-EIO), 1117},
      {"errno wins over statuses", R(-EPERM, 0x03, 0x06, 0x02), 5},
      {"no connect", R(0, 0x01), 1167},
      {"bus busy", R(0, 0x02), 170},
      {"host timeout", R(0, 0x03), 121},
      {"bad target", R(0, 0x04), 1167},
      {"reset", R(0, 0x08), 1117},
      {"transport disrupted", R(0, 0x0e), 1167},
      {"host wins over driver", R(0, 0x07, 0x06), 1117},
      {"driver timeout", R(0, 0, 0x06), 121},
      {"driver error", R(0, 0, 0x04), 1117},
      {"driver wins over status", R(0, 0, 0x06, 0x02, {0x70, 0, 5}), 121},
      {"check condition without sense", R(0, 0, 0, 0x02), 1117},
      {"busy device", R(0, 0, 0, 0x08), 170},
      {"reservation conflict", R(0, 0, 0, 0x18), 170},
      {"task aborted", R(0, 0, 0, 0x40), 1117},
  };
  for (const Case& c : cases) {
    const auto outcome = Judge(c.reply);
    EXPECT_EQ(outcome.transportError, c.expected) << c.what;
    // The replies leave resid at 0, which would otherwise read as all 224 bytes moved; a transport
    // error overrides that.
    EXPECT_EQ(outcome.transferred, 0u) << c.what;
  }
}

TEST(SgIoTriage, CheckConditionHandsStatusAndSenseUpInEitherFormat) {
  // Fixed format, DRIVER_SENSE set as the kernel does when sense came back.
  auto fixed = Judge(R(0, 0, 0x08, 0x02, {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00}));
  EXPECT_EQ(fixed.transportError, 0u);
  EXPECT_EQ(fixed.status, 0x02);
  EXPECT_EQ(fixed.senseLength, 14);
  EXPECT_EQ(fixed.sense[2], 0x05);
  // Descriptor format with an ATA status return descriptor, as after ATA PASS-THROUGH with CK_COND.
  const std::vector<std::uint8_t> descriptor = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 12, 0,
                                                0,    0,    0,    0,    0, 0, 0, 0,  0,    0,  0x50};
  auto ata = Judge(R(0, 0, 0x08, 0x02, descriptor));
  EXPECT_EQ(ata.transportError, 0u);
  EXPECT_EQ(ata.status, 0x02);
  ASSERT_EQ(ata.senseLength, descriptor.size());
  EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), ata.sense.begin()));
}

TEST(SgIoTriage, ResidualCountShortensTheTransfer) {
  EXPECT_EQ(Judge(R(0)).transferred, 224u);
  EXPECT_EQ(Judge(R(0, 0, 0, 0, {}, 100)).transferred, 124u);
  EXPECT_EQ(Judge(R(0, 0, 0, 0, {}, 224)).transferred, 0u);
  EXPECT_EQ(Judge(R(0, 0, 0, 0, {}, 1000)).transferred, 0u);  // nonsense residue: nothing counts as moved
  // A negative residue must not push the count above the 224 bytes requested.
  EXPECT_EQ(Judge(R(0, 0, 0, 0, {}, -5)).transferred, 224u);
  // A command that ends with sense may still have moved data: 224 - 24 = 200 bytes count.
  EXPECT_EQ(Judge(R(0, 0, 0, 0x02, {0x70, 0, 3}, 24)).transferred, 200u);
}

TEST(SgIoTarget, IssuesSgIoOnItsDescriptorAndReportsItsIdentity) {
  test::FakeSystem system;
  auto sys = system.Table();
  std::uint8_t sent[64] = {1, 2, 3};
  system.onIoctl = [&](unsigned long request, void* arg) {
    EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
    auto* h = static_cast<sg_io_hdr_t*>(arg);
    EXPECT_EQ(h->dxfer_direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(static_cast<std::uint8_t*>(h->dxferp)[2], 3);
    EXPECT_EQ(h->cmdp[0], 0xE3);
    return 0;
  };
  {
    // The identity lists the port first and then the disk number. The inner block ends the
    // target's life, so that the close of descriptor 42 can be checked after it.
    SgIoTarget target(std::make_unique<DeviceFile>(sys, 42), NodeIdentity{3, 7});
    EXPECT_EQ(target.PortNumber(), 3);
    EXPECT_EQ(target.DiskNumber(), 7);
    auto outcome = target.ExecuteScsi(Command(DataDirection::Out, sent, 1, kVendorWrite));
    EXPECT_EQ(outcome.transportError, 0u);
    // The fake leaves the residue at 0, so the full 64 bytes count as sent.
    EXPECT_EQ(outcome.transferred, 64u);
    // A CDB the pass-through cannot carry never reaches the kernel.
    EXPECT_EQ(target.ExecuteScsi(Command(DataDirection::None, {}, 1, {})).transportError, 87u);
  }
  EXPECT_EQ(system.requests.size(), 1u);
  EXPECT_EQ(system.closed, std::vector<int>{42});
}

}  // namespace
}  // namespace rle::linuxdev
