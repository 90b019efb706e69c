/*
 * Feeds encoded requests straight into a HelperSession and checks the parsed replies, with no
 * process or real device involved. The world that the session is built from stands in for the
 * system and records what was opened, closed and sent, so a test can tell a refusal from a command
 * that went out and failed. A session has state: it needs a successful open before it takes
 * commands, and it clears keepGoing when a request is malformed.
 */
#include <gtest/gtest.h>

#include "HelperFixture.h"
#include "platform/linux/HelperProtocol.h"

namespace rle::helper::test {
namespace {

namespace proto = linuxdev::helper;
using stack::DataDirection;

class HelperSessionTest : public ::testing::Test {
 protected:
  // A reply that does not parse fails the test here, yet a default Reply is returned, so the
  // caller's own checks still run instead of reading an empty optional.
  proto::Reply Send(const std::vector<std::uint8_t>& message, proto::RequestKind kind) {
    const auto reply = proto::ParseReply(session.Handle(message, keepGoing), kind);
    EXPECT_TRUE(reply) << "the helper's reply does not parse";
    return reply.value_or(proto::Reply{});
  }
  proto::Reply Open(const std::string& node) { return Send(proto::EncodeOpen(node), proto::RequestKind::Open); }
  // For an In command the contents of data do not matter: its size is the length asked for, and
  // the bytes read come back in the reply.
  proto::Reply Scsi(std::vector<std::uint8_t> cdb, DataDirection direction, std::vector<std::uint8_t> data) {
    return Send(proto::EncodeScsi({cdb, direction, data, 1}), proto::RequestKind::Scsi);
  }

  HelperWorld world;
  // Declared after world because its initializer uses it; members are built in declaration order.
  // Each test gets a new fixture, hence a session with no device open.
  HelperSession session{world.System()};
  bool keepGoing = true;
};

TEST_F(HelperSessionTest, ServesTheSupportedDrive) {
  ASSERT_EQ(Open("/dev/sdc").code, 0u);
  EXPECT_EQ(world.system.opened, std::vector<std::string>{"/dev/sdc"});

  // Byte 4 asks for 0xE0 = 224 bytes, the size of the buffer passed along with it.
  const proto::Reply inquiry = Scsi({0x12, 0x80, 0, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In,
                                    std::vector<std::uint8_t>(224));
  EXPECT_EQ(inquiry.code, 0u);
  EXPECT_EQ(inquiry.data, std::vector<std::uint8_t>(224, 0xA5));
  EXPECT_EQ(world.lastCdb[0], 0x12);

  // A vendor frame the tool writes: command 01h, no payload, 1000 ms.
  const std::vector<std::uint8_t> frame = {0x01, 0xE8, 0x03, 0x00, 0x00};
  // The payload must reach the drive byte for byte; E8 03 in it is 1000 with the low byte first
  // (0x03E8).
  const proto::Reply write = Scsi({0xE3, 0, 0, 0, 0x38, 0, 1, 0, 0, 0xE1, 0, 0, 5, 0, 0, 0}, DataDirection::Out, frame);
  EXPECT_EQ(write.code, 0u);
  EXPECT_TRUE(write.data.empty());
  EXPECT_EQ(world.lastOut, frame);
  EXPECT_TRUE(keepGoing);
}

TEST_F(HelperSessionTest, RefusesEveryDeviceButTheSupportedDrive) {
  // Lets the last case pass the helper's own checks and fail in the open itself, so the table
  // covers both sources of refusal.
  world.system.openErrors["/dev/sdc"] = EACCES;
  struct Case {
    const char* node;
    ResultCode code;
    const char* says;
  } cases[] = {
      {"/etc/shadow", 2, "not a device path"},
      {"/dev/../etc/shadow", 2, "not a device path"},
      {"\\\\.\\PHYSICALDRIVE0", 2, "not a device path"},
      {"/dev/sdz", 2, "cannot find"},
      {"/dev/sg2", 5, "not a disk"},
      {"/dev/sdb", 5, "not a supported drive"},
      {"/dev/sdc1", 5, "not a supported drive"},
      {"/dev/sdc", 5, "no permission"},
  };
  // One session serves the whole table: a refused open does not use up its single device, or the
  // later cases would get a different code.
  for (const Case& c : cases) {
    const proto::Reply reply = Open(c.node);
    EXPECT_EQ(reply.code, c.code) << c.node;
    EXPECT_NE(reply.text.find(c.says), std::string::npos) << c.node << ": " << reply.text;
  }
  // Only the drive itself was ever opened (and refused by the system's permissions).
  EXPECT_EQ(world.system.opened, std::vector<std::string>{"/dev/sdc"});
  EXPECT_TRUE(world.system.requests.empty());
}

TEST_F(HelperSessionTest, RefusesANodeReplacedBetweenCheckAndOpen) {
  // The path passes the check as the supported drive, and the mismatch shows up once a descriptor
  // exists, which is why a close is expected below.
  world.swappedTo = "/dev/sdb";
  const proto::Reply reply = Open("/dev/sdc");
  EXPECT_EQ(reply.code, 5u);
  EXPECT_NE(reply.text.find("changed"), std::string::npos);
  EXPECT_EQ(world.system.closed.size(), 1u);  // the descriptor did not stay open
  // The failed open must leave the session without a device, so even a plain TEST UNIT READY finds
  // no handle.
  EXPECT_EQ(Scsi({0x00, 0, 0, 0, 0, 0}, DataDirection::None, {}).code, win_error::kInvalidHandle);
}

TEST_F(HelperSessionTest, RefusesCommandsOutsideTheToolsSetAndSendsNothing) {
  ASSERT_EQ(Open("/dev/sdc").code, 0u);
  const std::vector<std::uint8_t> write10 = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  // ATA PASS-THROUGH (16) with the ATA command in byte 14: F4h is SECURITY ERASE UNIT.
  const std::vector<std::uint8_t> eraseUnit = {0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xF4, 0};
  for (const auto& cdb : {write10, eraseUnit}) {
    const proto::Reply reply = Scsi(cdb, DataDirection::Out, std::vector<std::uint8_t>(512));
    EXPECT_EQ(reply.code, win_error::kAccessDenied);
    EXPECT_NE(reply.text.find("is not one this tool sends"), std::string::npos) << reply.text;
  }
  // Admin opcode 80h is Format NVM, refused like the SCSI commands although it arrives as another
  // request kind.
  const proto::Reply format =
      Send(proto::EncodeNvme({0x80, 1, {}, DataDirection::None, {}, 1}), proto::RequestKind::Nvme);
  EXPECT_EQ(format.code, win_error::kAccessDenied);
  EXPECT_TRUE(world.system.requests.empty());
  EXPECT_TRUE(keepGoing);
}

TEST_F(HelperSessionTest, OversizedIsRefusedMalformedEndsTheSession) {
  ASSERT_EQ(Open("/dev/sdc").code, 0u);
  // One byte over the limit, the smallest size that must be refused. The request is still well
  // formed, so the session goes on.
  const proto::Reply big =
      Scsi({0x12, 0, 0, 0, 0, 0}, DataDirection::In, std::vector<std::uint8_t>(proto::kMaxTransfer + 1));
  EXPECT_EQ(big.code, win_error::kInvalidParameter);
  EXPECT_NE(big.text.find("larger than"), std::string::npos);
  EXPECT_TRUE(keepGoing);

  // Even the node that is already open is refused a second time.
  const proto::Reply again = Open("/dev/sdc");
  EXPECT_EQ(again.code, win_error::kInvalidParameter) << "one device per helper";

  // The version byte is right, so the refusal comes from what follows it.
  const std::vector<std::uint8_t> malformed = {proto::kProtocolVersion, 2, 99};
  const proto::Reply bad = Send(malformed, proto::RequestKind::Scsi);
  EXPECT_EQ(bad.code, win_error::kInvalidParameter);
  EXPECT_NE(bad.text.find("malformed"), std::string::npos);
  EXPECT_FALSE(keepGoing);
  EXPECT_TRUE(world.system.requests.empty());
}

TEST_F(HelperSessionTest, EveryReplyCarriesTheNumberOfItsRequest) {
  const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x24, 0};
  const std::uint8_t write10[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  std::vector<std::uint8_t> in(36), sector(512), big(proto::kMaxTransfer + 1);
  std::vector<std::uint8_t> trailing = proto::EncodeScsi({inquiry, DataDirection::In, in, 1}, 0x0A0B0C0D);
  // One byte too many makes the request malformed while its number stays readable, so the reply
  // can still carry it.
  trailing.push_back(0);
  // The order matters: the open comes first because the commands need a device, and the malformed
  // request comes last because it ends the session.
  const struct {
    const char* what;
    std::vector<std::uint8_t> message;
    proto::RequestKind kind;
    std::uint32_t sequence;
  } cases[] = {
      {"open", proto::EncodeOpen("/dev/sdc", 1), proto::RequestKind::Open, 1},
      {"command", proto::EncodeScsi({inquiry, DataDirection::In, in, 1}, 0xFFFFFFFE), proto::RequestKind::Scsi,
       0xFFFFFFFE},
      {"refused command", proto::EncodeScsi({write10, DataDirection::Out, sector, 1}, 7), proto::RequestKind::Scsi, 7},
      {"oversized", proto::EncodeScsi({inquiry, DataDirection::In, big, 1}, 8), proto::RequestKind::Scsi, 8},
      {"malformed", trailing, proto::RequestKind::Scsi, 0x0A0B0C0D},
  };
  for (const auto& c : cases) {
    // Send is bypassed because it parses without a sequence number. The + 1 below does not wrap
    // even for 0xFFFFFFFE, which becomes 0xFFFFFFFF.
    const std::vector<std::uint8_t> reply = session.Handle(c.message, keepGoing);
    EXPECT_TRUE(proto::ParseReply(reply, c.kind, c.sequence)) << c.what;
    EXPECT_FALSE(proto::ParseReply(reply, c.kind, c.sequence + 1)) << c.what << ": taken for another request's";
  }
}

// The code has to be the missing handle, not the access denial that a command outside the allowed
// set gets.
TEST_F(HelperSessionTest, CommandsBeforeAnOpenAreRefused) {
  EXPECT_EQ(Scsi({0x00, 0, 0, 0, 0, 0}, DataDirection::None, {}).code, win_error::kInvalidHandle);
  EXPECT_EQ(Send(proto::EncodeNvme({0x06, 0, {1}, DataDirection::None, {}, 1}), proto::RequestKind::Nvme).code,
            win_error::kInvalidHandle);
}

}  // namespace
}  // namespace rle::helper::test
