/*
 * Drives the target from the initiator's side over a local socket pair, with PDUs laid out by hand
 * so that the byte positions are checked apart from the target's own helpers. Initiator frames and
 * numbers the requests, and Recorder plays the drive and keeps what reached it. The first test
 * runs the target on a second thread and walks through one whole session in order, with later
 * counts resting on the earlier commands. The second hands the target a single oversized request.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "host/IscsiTarget.h"

// The iSCSI target against a scripted initiator on a socket pair: login, reads with their status,
// CHECK CONDITION with sense, writes with immediate and solicited data, logout.
namespace rle::iscsi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records every command; answers 0xE2 with four bytes, 0xE3 with GOOD, anything else ILLEGAL REQUEST.
class Recorder final : public stack::CommandTarget {
 public:
  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& c) override {
    cdbs.emplace_back(c.cdb.begin(), c.cdb.end());
    directions.push_back(c.direction);
    stack::ScsiOutcome out;
    if (c.cdb[0] == 0xE2) {
      const std::uint8_t answer[4] = {1, 2, 3, 4};
      std::copy_n(answer, std::min<std::size_t>(4, c.data.size()), c.data.begin());
      out.transferred = std::min<std::uint32_t>(4, static_cast<std::uint32_t>(c.data.size()));
    } else if (c.cdb[0] == 0xE3) {
      written.assign(c.data.begin(), c.data.end());
      out.transferred = static_cast<std::uint32_t>(c.data.size());
    } else {
      out.status = 2;
      out.sense[0] = 0x70;
      out.sense[2] = 5;
      out.senseLength = 18;
    }
    return out;
  }
  std::vector<Bytes> cdbs;
  std::vector<stack::DataDirection> directions;
  Bytes written;
};

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

class Initiator {
 public:
  explicit Initiator(int fd) : fd_(fd) {}

  // The header is taken by value because the length fields are filled in here. They give the
  // unpadded size, while the data is sent padded to a multiple of 4.
  void Send(std::array<std::uint8_t, 48> bhs, const Bytes& data = {}) {
    bhs[5] = static_cast<std::uint8_t>(data.size() >> 16);
    bhs[6] = static_cast<std::uint8_t>(data.size() >> 8);
    bhs[7] = static_cast<std::uint8_t>(data.size());
    Bytes padded = data;
    padded.resize((data.size() + 3) & ~std::size_t{3});
    ASSERT_EQ(write(fd_, bhs.data(), 48), 48);
    if (!padded.empty()) {
      ASSERT_EQ(write(fd_, padded.data(), padded.size()), static_cast<ssize_t>(padded.size()));
    }
  }
  // The next PDU: its header and data (without padding).
  std::pair<std::array<std::uint8_t, 48>, Bytes> Receive() {
    std::array<std::uint8_t, 48> bhs{};
    // ASSERT macros need a function that returns void, so the checked read lives in a helper and
    // Receive can still return a value.
    ReadAll(bhs.data(), 48);
    const std::size_t length = std::size_t{bhs[5]} << 16 | std::size_t{bhs[6]} << 8 | bhs[7];
    Bytes data((length + 3) & ~std::size_t{3});
    ReadAll(data.data(), data.size());
    data.resize(length);
    return {bhs, data};
  }
  std::array<std::uint8_t, 48> Command(std::uint8_t flags, std::uint32_t itt, std::uint32_t length,
                                       std::initializer_list<std::uint8_t> cdb) {
    std::array<std::uint8_t, 48> bhs{};
    bhs[0] = 0x01;
    bhs[1] = static_cast<std::uint8_t>(0x80 | flags);
    Put32(&bhs[16], itt);
    Put32(&bhs[20], length);
    Put32(&bhs[24], cmdSn_++);
    // A CDB shorter than 16 bytes leaves the rest of the zeroed field as it is, so {0xE3} arrives
    // as 0xE3 and fifteen zeros.
    std::copy(cdb.begin(), cdb.end(), &bhs[32]);
    return bhs;
  }

 private:
  void ReadAll(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t got = read(fd_, p, n);
      ASSERT_GT(got, 0);
      p += got;
      n -= static_cast<std::size_t>(got);
    }
  }
  int fd_;
  std::uint32_t cmdSn_ = 1;
};

Bytes Text(const std::string& pairs) {
  Bytes out(pairs.begin(), pairs.end());
  // The pairs are written with newlines because a NUL inside the literal would end the string
  // early; here they become the separators that login text uses.
  for (auto& c : out)
    if (c == '\n') c = 0;
  return out;
}

TEST(IscsiTarget, ServesALoginAndCarriesWholeCdbsBothWays) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Recorder drive;
  // The drive lives on the stack, so the shared pointer gets a deleter that does nothing.
  BlankDisk disk(std::shared_ptr<stack::CommandTarget>(&drive, [](stack::CommandTarget*) {}));
  Counters counters;
  std::string error;
  bool served = false;
  // Both ends block on the socket, so the target needs its own thread. It writes `served` and
  // `error` by reference, and these may be read after the join.
  std::thread target([&] { served = ServeConnection(fds[1], disk, counters, error); });
  Initiator host(fds[0]);

  // Operational negotiation straight to full feature phase.
  std::array<std::uint8_t, 48> login{};
  login[0] = 0x43;
  login[1] = 0x80 | 1 << 2 | 3;
  // The first command also uses CmdSN 1: the login is immediate and does not use up a number.
  Put32(&login[24], 1);
  host.Send(login, Text("InitiatorName=iqn.test:host\nHeaderDigest=None,CRC32C\nMaxRecvDataSegmentLength=4096\n"
                        "ImmediateData=Yes\nFirstBurstLength=1048576\nX-Unknown=1\n"));
  auto [loginReply, keys] = host.Receive();
  EXPECT_EQ(loginReply[0], 0x23);
  EXPECT_EQ(loginReply[1], 0x80 | 1 << 2 | 3);
  EXPECT_EQ(loginReply[36], 0);  // status class: success
  const std::string answer(keys.begin(), keys.end());
  for (const char* expected :
       {"HeaderDigest=None", "FirstBurstLength=65536", "X-Unknown=NotUnderstood", "TargetPortalGroupTag=1"})
    EXPECT_NE(answer.find(std::string(expected) + '\0'), std::string::npos) << expected;

  // A vendor read: all 16 CDB bytes arrive, data and status come back in one Data-In.
  host.Send(host.Command(0x40, 7, 8, {0xE2, 0, 0, 0, 0xBA, 0, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0}));
  auto [dataIn, data] = host.Receive();
  EXPECT_EQ(dataIn[0], 0x25);
  EXPECT_EQ(dataIn[1] & 0x83, 0x83);  // final, status, underflow
  EXPECT_EQ(dataIn[3], 0);
  EXPECT_EQ(Get32(&dataIn[16]), 7u);
  EXPECT_EQ(Get32(&dataIn[44]), 4u);  // residual
  EXPECT_EQ(data, (Bytes{1, 2, 3, 4}));
  // The target answers after the drive has returned, so the record is complete once the reply is
  // here.
  ASSERT_EQ(drive.cdbs.size(), 1u);
  EXPECT_EQ(drive.cdbs[0].size(), 16u);
  EXPECT_EQ(drive.cdbs[0][12], 4);
  EXPECT_EQ(drive.directions[0], stack::DataDirection::In);

  // A write of 5 bytes, immediate.
  host.Send(host.Command(0x20, 8, 5, {0xE3}), Bytes{0x41, 0x10, 0, 0, 0});
  auto [written, none] = host.Receive();
  EXPECT_EQ(written[0], 0x21);
  EXPECT_EQ(written[3], 0);
  EXPECT_EQ(drive.written, (Bytes{0x41, 0x10, 0, 0, 0}));

  // A write larger than the immediate data: the rest is asked for with R2T.
  Bytes big(70000, 0x5A);
  host.Send(host.Command(0x20, 9, static_cast<std::uint32_t>(big.size()), {0xE3}),
            Bytes(big.begin(), big.begin() + 1000));
  auto [r2t, nothing] = host.Receive();
  ASSERT_EQ(r2t[0], 0x31);
  EXPECT_EQ(Get32(&r2t[40]), 1000u);
  // The remaining 70000 - 1000 = 69000 bytes are below the burst limit of 262144, so a single R2T
  // covers them.
  EXPECT_EQ(Get32(&r2t[44]), 69000u);
  std::array<std::uint8_t, 48> dataOut{};
  dataOut[0] = 0x05;
  dataOut[1] = 0x80;
  // Both tags sit at the same offsets in the two headers, so one copy of 8 bytes is enough. The
  // target refuses a Data-Out with another transfer tag.
  std::copy_n(&r2t[16], 8, &dataOut[16]);  // task and transfer tags
  Put32(&dataOut[40], 1000);
  host.Send(dataOut, Bytes(big.begin() + 1000, big.end()));
  auto [bigDone, empty] = host.Receive();
  EXPECT_EQ(bigDone[0], 0x21);
  EXPECT_EQ(drive.written, big);

  // CHECK CONDITION: the sense goes back in the response, after its length.
  host.Send(host.Command(0x40, 10, 16, {0xEE}));
  auto [failed, sense] = host.Receive();
  EXPECT_EQ(failed[0], 0x21);
  EXPECT_EQ(failed[3], 2);
  // 18 bytes of sense after the two-byte length. The sense key, byte 2 of the sense, is therefore
  // found at index 4.
  ASSERT_EQ(sense.size(), 20u);
  EXPECT_EQ(sense[1], 18);
  EXPECT_EQ(sense[2], 0x70);
  EXPECT_EQ(sense[4] & 0x0F, 5);

  // The blank disk answers capacity itself.
  host.Send(host.Command(0x40, 11, 8, {0x25}));
  auto [capacity, blocks] = host.Receive();
  EXPECT_EQ(Get32(&blocks[0]), BlankDisk::kBlocks - 1);

  // What the drive took, by operation code: not the capacity the disk answered, nor this read.
  host.Send(
      host.Command(0x40, 12, BlankDisk::kTakenBytes, {0x3C, 0x02, BlankDisk::kTakenBuffer, 0, 0, 0, 0, 0x04, 0x00, 0}));
  auto [takenIn, taken] = host.Receive();
  EXPECT_EQ(takenIn[0], 0x25);
  ASSERT_EQ(taken.size(), BlankDisk::kTakenBytes);
  // 0xE3 stands at 2 for the small and the large write. The disk answered 0x25 and 0x3C itself, so
  // neither was counted as taken.
  for (const auto& [opcode, count] : {std::pair{0xE2, 1u}, {0xE3, 2u}, {0xEE, 1u}, {0x25, 0u}, {0x3C, 0u}})
    EXPECT_EQ(Get32(&taken[opcode * 4]), count) << opcode;

  std::array<std::uint8_t, 48> logout{};
  logout[0] = 0x46;
  host.Send(logout);
  auto [loggedOut, tail] = host.Receive();
  EXPECT_EQ(loggedOut[0], 0x26);
  target.join();
  EXPECT_TRUE(served) << error;
  // The session counts what the disk answers too: one 0xE2, two 0xE3, one 0xEE, one 0x25 and one
  // 0x3C make six.
  EXPECT_EQ(counters.commands, 6u);
  close(fds[0]);
  close(fds[1]);
}

TEST(IscsiTarget, RefusesATransferItWillNotAllocate) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Recorder drive;
  Counters counters;
  std::string error;
  Initiator host(fds[0]);
  // No thread is needed: the header waits in the socket buffer, and the target gives up on the
  // length of 0x7FFFFFFF before it waits for more input or sends a reply.
  host.Send(host.Command(0x40, 1, 0x7FFFFFFF, {0xE2}));
  EXPECT_FALSE(ServeConnection(fds[1], drive, counters, error));
  EXPECT_NE(error.find("transfer"), std::string::npos);
  EXPECT_TRUE(drive.cdbs.empty());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace rle::iscsi
