/*
 * Checks the byte format in which open, SCSI and NVMe requests travel one way and replies the
 * other. Messages are built by the encoders and read back by ParseRequest or ParseReply, so the
 * first test shows that both sides agree. The others damage encoded messages at fixed offsets,
 * exceed the size limits or set reply fields that contradict each other, and expect a refusal. A
 * change to the layout has to be carried into those offsets too.
 */
#include "platform/linux/HelperProtocol.h"

#include <gtest/gtest.h>

namespace rle::linuxdev::helper {
namespace {

using rle::DataDirection;

TEST(HelperProtocol, RequestsSurviveTheWire) {
  const auto open = ParseRequest(EncodeOpen("/dev/sdc"));
  ASSERT_EQ(open.failure, ParseFailure::None) << open.reason;
  EXPECT_EQ(open.request.kind, RequestKind::Open);
  EXPECT_EQ(open.request.node, "/dev/sdc");

  // The 0xE1 at index 9 and a five-byte frame unlike the CDB make shifted or swapped fields show
  // up.
  const std::uint8_t cdb[16] = {0xE3, 0, 0, 0, 0x38, 0, 1, 0, 0, 0xE1, 0, 0, 5, 0, 0, 0};
  std::vector<std::uint8_t> frame = {1, 2, 3, 4, 5};
  const auto scsi = ParseRequest(EncodeScsi({cdb, DataDirection::Out, frame, 1}));
  ASSERT_EQ(scsi.failure, ParseFailure::None) << scsi.reason;
  EXPECT_EQ(scsi.request.cdbLength, 16);
  EXPECT_EQ(scsi.request.cdb[9], 0xE1);
  EXPECT_EQ(scsi.request.direction, DataDirection::Out);
  EXPECT_EQ(scsi.request.data, frame);

  std::vector<std::uint8_t> identify(4096);
  stack::NvmeAdminCommand nvme{0x06, 0, {1, 0, 0, 0, 0, 7}, DataDirection::In, identify, 1};
  // The last of the six command dwords is 7, so losing or shifting one fails the check on cdw[5].
  const auto parsed = ParseRequest(EncodeNvme(nvme));
  ASSERT_EQ(parsed.failure, ParseFailure::None) << parsed.reason;
  EXPECT_EQ(parsed.request.opcode, 0x06);
  EXPECT_EQ(parsed.request.cdw[5], 7u);
  EXPECT_EQ(parsed.request.dataLength, 4096u);
  EXPECT_TRUE(parsed.request.data.empty());  // data in travels back, not out
}

TEST(HelperProtocol, MalformedRequestsAreRefusedWithAReason) {
  const std::uint8_t six[6] = {0x00, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> good = EncodeScsi({six, DataDirection::None, {}, 1});
  // Copies the valid message and changes one byte, so that a refusal can be put down to that byte.
  // The cases below rely on this layout: version at 0, kind at 1, CDB length at 6, direction at 7,
  // timeout up to 11, data length from 12 and the CDB from 16.
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = good;
    bytes[at] = value;
    return bytes;
  };
  auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  // The explicit length 9 keeps the NUL and the c behind it; made from the bare literal, the
  // string would end after /dev/sd and hold no NUL.
  auto nul = EncodeOpen(std::string("/dev/sd\0c", 9));

  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"empty", {}},
      {"version only", {kProtocolVersion}},
      {"other version", with(0, kProtocolVersion + 1)},
      {"unknown kind", with(1, 9)},
      {"cut header", cut(good, 14)},
      {"CDB too short", with(6, 5)},
      {"CDB too long", with(6, 17)},
      {"bytes after the CDB", with(16 + 6, 0xFF)},
      {"unknown direction", with(7, 3)},
      {"data length without direction", with(12, 1)},
      {"trailing byte", longer},
      {"timeout out of range", with(11, 0x10)},
      {"empty path", EncodeOpen("")},
      {"path with NUL", nul},
      {"path too long", EncodeOpen("/dev/" + std::string(300, 'a'))},
      {"path length beyond message", cut(EncodeOpen("/dev/sdc"), 10)},
  };
  for (const auto& [name, bytes] : cases) {
    const auto parsed = ParseRequest(bytes);
    EXPECT_EQ(parsed.failure, ParseFailure::Malformed) << name;
    EXPECT_FALSE(parsed.reason.empty()) << name;
  }
}

TEST(HelperProtocol, OversizedTransfersAreRefusedBeforeAnyDataIsRead) {
  const std::uint8_t cdb[12] = {0xA1, 0x08};
  std::vector<std::uint8_t> big(kMaxTransfer + 1);
  EXPECT_EQ(ParseRequest(EncodeScsi({cdb, DataDirection::In, big, 1})).failure, ParseFailure::Oversized);
  // A length field that claims more than the limit, with no data behind it.
  auto claim = EncodeScsi({cdb, DataDirection::In, {}, 1});
  // Four 0xFF bytes give 4294967295 in either byte order. The answer has to be Oversized and not
  // Malformed, which needs the limit tested before the claimed length is compared with the bytes
  // present.
  claim[12] = 0xFF, claim[13] = 0xFF, claim[14] = 0xFF, claim[15] = 0xFF;
  EXPECT_EQ(ParseRequest(claim).failure, ParseFailure::Oversized);
  EXPECT_EQ(ParseRequest(std::vector<std::uint8_t>(kMaxMessage + 1)).failure, ParseFailure::Oversized);
}

TEST(HelperProtocol, RepliesCarryOutcomeAndOnlyTheDataThatMoved) {
  Reply reply;
  reply.kind = RequestKind::Scsi;
  reply.scsi.status = 2;
  reply.scsi.senseLength = 18;
  reply.scsi.sense[0] = 0x70;
  reply.scsi.transferred = 3;
  reply.data = {7, 8, 9};
  const auto parsed = ParseReply(EncodeReply(reply), RequestKind::Scsi);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scsi.status, 2);
  EXPECT_EQ(parsed->scsi.senseLength, 18);
  EXPECT_EQ(parsed->scsi.sense[0], 0x70);
  EXPECT_EQ(parsed->data, reply.data);

  EXPECT_FALSE(ParseReply(EncodeReply(reply), RequestKind::Nvme)) << "reply to another kind of request";
  reply.scsi.transferred = 2;  // more data than moved
  EXPECT_FALSE(ParseReply(EncodeReply(reply), RequestKind::Scsi));
  // Puts the count back in step with the three data bytes, so that the sense length of 33 is the
  // one thing left to refuse.
  reply.scsi.transferred = 3;
  reply.scsi.senseLength = 33;
  EXPECT_FALSE(ParseReply(EncodeReply(reply), RequestKind::Scsi));

  Reply refusal;
  refusal.kind = RequestKind::Open;
  refusal.code = 5;
  refusal.text = "/dev/sda is not a supported drive";
  const auto refused = ParseReply(EncodeReply(refusal), RequestKind::Open);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 5u);
  EXPECT_EQ(refused->text, refusal.text);
  // One byte less leaves the text shorter than was encoded; the reply is refused rather than
  // handed on with a clipped message.
  auto cutShort = EncodeReply(refusal);
  cutShort.pop_back();
  EXPECT_FALSE(ParseReply(cutShort, RequestKind::Open));
}

}  // namespace
}  // namespace rle::linuxdev::helper
