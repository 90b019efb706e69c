// The vendor command frame and its chunked reply, against the virtual drive.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "protocol/VendorCommand.h"
#include "protocol/VendorCommands.h"
#include "VirtualDriveBed.h"

namespace rle {
namespace {

using testbed::Bed;
using testbed::OpenHandle;
using testbed::Plan;

// Gives the low byte first, as the CDBs carry their lengths: 69 becomes 45 00 00 00 in hex.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// Takes the bytes from offset 12 on, where these CDBs hold the transfer length. The CDB must have
// at least 12 bytes, or the range is invalid.
std::vector<std::uint8_t> Tail(const std::vector<std::uint8_t>& cdb) { return {cdb.begin() + 12, cdb.end()}; }

// Holds a drive, a client and an open handle for each test. The tap is cleared once the drive is
// attached, so what it recorded at that stage does not count in a test.
class VendorCommandTest : public ::testing::Test {
 protected:
  explicit VendorCommandTest(vdrive::VirtualDriveOptions options = {})
      : bed_(vdrive::DemoVendorDrive(), options), client_(bed_.NewClient()), handle_(*client_, bed_.Record()) {}

  // Builds a new command on each call and passes an empty payload as a null pointer. The word
  // carries the command code together with its number of tries, so a test picks its retry
  // behaviour through the word.
  ResultCode Run(std::uint16_t word, const std::vector<std::uint8_t>& payload, std::uint8_t* reply,
                 std::size_t capacity, std::uint32_t& length, std::uint16_t timeout = 1000) {
    TVendorCommand command(client_.get(), handle_.Slot(), word);
    return command.Execute(payload.empty() ? nullptr : payload.data(), payload.size(), reply, capacity, length,
                           timeout);
  }

  // The order of these three matters: the handle is opened through the client and is destroyed
  // first, so it can still be closed through a live client.
  Bed bed_;
  std::unique_ptr<TDriveClientBase> client_;
  OpenHandle handle_;
};

TEST_F(VendorCommandTest, SendsTheFrameAndTheThreeCdbsByteForByte) {
  std::array<std::uint8_t, 68> reply{};
  std::uint32_t length = 0;
  ASSERT_EQ(Run(vc::kReadIdentity, {}, reply.data(), reply.size(), length), kResultSuccess);
  // The 68 bytes leave out the flag byte that leads each chunk, which is why the chunk read below
  // asks for 69.
  EXPECT_EQ(length, 68u);

  const auto sent = bed_.Wire().Sent();
  ASSERT_EQ(sent.size(), 3u);  // write, pending count, one chunk of 69 bytes
  const std::vector<std::uint8_t> write = {0xE3, 0, 0, 0, 0x38, 0, 0x01, 0, 0, 0xE1, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(sent[0].cdb, write);
  EXPECT_EQ(sent[0].direction, stack::DataDirection::Out);
  // A frame is the code, the timeout and the payload length, the last two in two little-endian
  // bytes each: 1000 ms is 0x03E8, sent as E8 03, and the payload is empty.
  EXPECT_EQ(sent[0].dataOut, (std::vector<std::uint8_t>{0x1D, 0xE8, 0x03, 0, 0}));
  const std::vector<std::uint8_t> status = {0xE2, 0, 0, 0, 0xBA, 0, 0x01, 0, 0, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_EQ(sent[1].cdb, status);
  EXPECT_EQ(sent[1].direction, stack::DataDirection::In);
  EXPECT_EQ(std::vector<std::uint8_t>(sent[2].cdb.begin(), sent[2].cdb.begin() + 12),
            (std::vector<std::uint8_t>{0xE2, 0, 0, 0, 0xB8, 0, 0x01, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Tail(sent[2].cdb), Le32(69));
}

TEST_F(VendorCommandTest, PayloadLimitIs507Bytes) {
  std::uint32_t length = 0;
  // The 5-byte frame header plus 507 payload bytes make exactly 512.
  std::vector<std::uint8_t> payload(507, 0x5A);
  // The drive refuses an unknown command; what matters is what went out.
  Run(vendor::Word(0x70, 1), payload, nullptr, 0, length);
  const auto sent = bed_.Wire().Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(Tail(sent[0].cdb), Le32(512));
  ASSERT_EQ(sent[0].dataOut.size(), 512u);
  EXPECT_EQ(sent[0].dataOut[3], 0xFB);  // 507 little-endian
  EXPECT_EQ(sent[0].dataOut[4], 0x01);
  // The last payload byte, index 506, lands at 5 + 506 = 511, so nothing was cut off.
  EXPECT_EQ(sent[0].dataOut[511], 0x5A);

  // Forgets the first command, so the empty list below speaks for the longer payload only.
  bed_.Wire().Clear();
  // With 508 bytes the frame would be 513 long. It is refused before anything reaches the wire,
  // whatever the number of tries.
  payload.push_back(0);
  EXPECT_EQ(Run(vendor::Word(0x70, 3), payload, nullptr, 0, length), kResultFailed);
  EXPECT_TRUE(bed_.Wire().Sent().empty());
}

TEST_F(VendorCommandTest, NothingIsSentWithoutTriesOrWithoutAnOpenHandle) {
  std::uint32_t length = 0;
  // Keeps the code of a valid command but sets its tries to 0, so the missing tries are the reason
  // for the failure.
  EXPECT_EQ(Run(vendor::Word(vendor::CodeOf(vc::kReadStatus), 0), {}, nullptr, 0, length), kResultFailed);
  DriveHandle closed = kInvalidDriveHandle;
  TVendorCommand command(client_.get(), &closed, vc::kReadStatus);
  EXPECT_EQ(command.Execute(nullptr, 0, nullptr, 0, length, 1000), kResultFailed);
  // Reading a reply can be called without a command object, so it has to check the handle by
  // itself.
  EXPECT_EQ(TVendorCommand::ReadReply(client_.get(), &closed, length, nullptr, 0, 1000), kResultFailed);
  EXPECT_TRUE(bed_.Wire().Sent().empty());
}

TEST_F(VendorCommandTest, AFlagOnlyReplyCompletesWithNoData) {
  // Starts at a value no reply here would give, so the 0 below proves that the length was written.
  std::uint32_t length = 99;
  EXPECT_EQ(Run(vc::kDeleteSecurityLog, {}, nullptr, 0, length), kResultSuccess);
  EXPECT_EQ(length, 0u);
  // The last transfer asks for one byte, the flag byte alone.
  EXPECT_EQ(Tail(bed_.Wire().Sent().back().cdb), Le32(1));
}

TEST_F(VendorCommandTest, InvalidChunkEndsTheCommandAtOnce) {
  bed_.Drive().InjectFaults(Plan([](auto& p) { p.invalidChunkFlags = 1; }));
  std::array<std::uint8_t, 38> reply{};
  std::uint32_t length = 77;
  EXPECT_EQ(Run(vc::kReadStatus, {}, reply.data(), reply.size(), length), kResultVendorInvalidReply);
  EXPECT_EQ(length, 77u);  // written only when the reply completes
  // One frame means no retry, although this command has three tries, as the timeout test shows. An
  // invalid reply is final, while a lost one is not.
  EXPECT_EQ(bed_.Wire().CountFrames(0x1E), 1);
}

TEST_F(VendorCommandTest, OversizedChunkIsNeverReadAndEndsTheCommand) {
  bed_.Drive().InjectFaults(Plan([](auto& p) { p.oversizedChunks = 1; }));
  // The 16 bytes past the 38 passed as capacity are a guard area that shows any write beyond the
  // buffer.
  std::array<std::uint8_t, 38 + 16> reply{};
  reply.fill(0xEE);
  std::uint32_t length = 77;
  EXPECT_EQ(Run(vc::kReadStatus, {}, reply.data(), 38, length), kResultVendorChunkTooLong);
  EXPECT_EQ(length, 77u);
  for (std::uint8_t b : reply) EXPECT_EQ(b, 0xEE);
  // Byte 4 tells the two reads apart: 0xBA asks for the pending count and 0xB8 fetches the chunk.
  // The command has to stop after the count.
  for (const auto& s : bed_.Wire().Sent()) EXPECT_NE(s.cdb[4], 0xB8) << "the chunk must not be read";
  EXPECT_EQ(bed_.Wire().CountFrames(0x1E), 1);
}

TEST_F(VendorCommandTest, ReplyBeyondTheCallersBufferIsNotWritten) {
  std::array<std::uint8_t, 10 + 8> reply{};
  reply.fill(0xEE);
  std::uint32_t length = 77;
  // Only 10 of the 18 bytes are offered for a 68-byte reply. The loop below checks just the 8
  // guard bytes and leaves open what the first 10 hold.
  EXPECT_EQ(Run(vc::kReadIdentity, {}, reply.data(), 10, length), kResultVendorReplyOverflow);
  EXPECT_EQ(length, 77u);
  for (std::size_t i = 10; i < reply.size(); ++i) EXPECT_EQ(reply[i], 0xEE);
  EXPECT_EQ(bed_.Wire().CountFrames(0x1D), 1);
}

TEST_F(VendorCommandTest, LostReplyTimesOutAndTheCommandIsSentAgain) {
  bed_.Drive().InjectFaults(Plan([](auto& p) { p.lostReplies = 1; }));
  std::array<std::uint8_t, 38> reply{};
  std::uint32_t length = 0;
  const std::uint64_t start = bed_.Clock().TickMs();
  EXPECT_EQ(Run(vc::kReadStatus, {}, reply.data(), reply.size(), length), kResultSuccess);
  EXPECT_EQ(bed_.Wire().CountFrames(0x1E), 2);
  // The bed's clock moves on by itself when something waits, so this second passes without real
  // delay.
  EXPECT_GT(bed_.Clock().TickMs() - start, 1000u);  // the first try waited out its timeout
}

TEST_F(VendorCommandTest, TimeoutAfterEveryTryIs30002) {
  bed_.Drive().InjectFaults(Plan([](auto& p) { p.neverReady = true; }));
  std::uint32_t length = 0;
  const std::uint64_t start = bed_.Clock().TickMs();
  EXPECT_EQ(Run(vc::kReadStatus, {}, nullptr, 0, length, 200), kResultVendorTimeout);
  EXPECT_EQ(bed_.Wire().CountFrames(0x1E), 3);
  const std::uint64_t waited = bed_.Clock().TickMs() - start;
  // Three tries of 200 ms must take more than 600 ms in total. The upper bound allows each try two
  // poll intervals on top.
  EXPECT_GT(waited, 3 * 200u);
  EXPECT_LT(waited, 3 * (200u + 2 * vendor::kPollIntervalMs));
}

TEST_F(VendorCommandTest, TransportErrorsAreRetriedWhileTriesRemain) {
  std::uint32_t length = 0;
  // Two failed writes leave the third and last try to succeed.
  bed_.Drive().InjectFaults(Plan([](auto& p) {
    p.transportErrors = 2;
    p.transportErrorOpcode = 0xE3;
  }));
  EXPECT_EQ(Run(vc::kReadStatus, {}, nullptr, 0, length), kResultSuccess);

  // Three faults on the reading side use up all three tries, and the caller then gets the
  // transport's own error code instead of a vendor timeout.
  bed_.Drive().InjectFaults(Plan([](auto& p) {
    p.transportErrors = 3;
    p.transportErrorCode = win_error::kCrc;
    p.transportErrorOpcode = 0xE2;
  }));
  EXPECT_EQ(Run(vc::kReadStatus, {}, nullptr, 0, length), win_error::kCrc);
}

TEST_F(VendorCommandTest, LoginTestIsSentOnceWhateverHappens) {
  // Ten faults are more than either call can use up, so the number left tells how many times each
  // one tried.
  bed_.Drive().InjectFaults(Plan([](auto& p) {
    p.transportErrors = 10;
    p.transportErrorOpcode = 0xE3;
  }));
  std::array<std::uint8_t, 32> ssid{'A', 'P'};
  std::array<std::uint8_t, 32> password{'p', 'w'};
  EXPECT_EQ(VcTryApLogin(client_.get(), handle_.Slot(), ssid, password), win_error::kIoDevice);
  EXPECT_EQ(bed_.Drive().Faults().transportErrors, 9);
  // The confirmation is retried, unlike the login test: it takes the remaining faults from 9 to 6,
  // which is three tries.
  EXPECT_EQ(VcConfirmApLogin(client_.get(), handle_.Slot()), win_error::kIoDevice);
  EXPECT_EQ(bed_.Drive().Faults().transportErrors, 6);
}

TEST_F(VendorCommandTest, RemovalInTheMiddleOfACommandFailsInTheTransport) {
  bed_.Drive().InjectFaults(Plan([](auto& p) { p.removeDuringNextCommand = true; }));
  std::uint32_t length = 0;
  const ResultCode code = Run(vc::kReadStatus, {}, nullptr, 0, length);
  EXPECT_NE(code, kResultSuccess);
  // The exact code is left open. What callers rely on is that the client does not take it for a
  // success.
  EXPECT_FALSE(client_->IsSuccess(code));
}

class SmallChunkTest : public VendorCommandTest {
 protected:
  // Options() is static because it runs before the base class is constructed, when no member of
  // this object can be used yet.
  SmallChunkTest() : VendorCommandTest(Options()) {}
  static vdrive::VirtualDriveOptions Options() {
    vdrive::VirtualDriveOptions options;
    // Counts data bytes only, without the flag byte. The 68-byte identity then needs seven chunks,
    // the last with 8 bytes.
    options.chunkData = 10;
    return options;
  }
};

TEST_F(SmallChunkTest, ChunksAreJoinedWithAContinueAfterEachButTheLast) {
  std::array<std::uint8_t, 68> reply{};
  std::uint32_t length = 0;
  ASSERT_EQ(Run(vc::kReadIdentity, {}, reply.data(), reply.size(), length, 1234), kResultSuccess);
  EXPECT_EQ(length, 68u);
  // Bytes 4 to 12 cross the border between the first two chunks at 10, so a flag byte left in the
  // data would show here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[4]), 9), "Corvantix");
  EXPECT_EQ(reply[23], 0x80);
  // 68 bytes in chunks of 10: six continues, each the 5-byte frame with the command's timeout.
  const auto frames = bed_.Wire().Frames();
  // One command frame and six continues. The loop starts at 1 to skip the command.
  ASSERT_EQ(frames.size(), 7u);
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i], (std::vector<std::uint8_t>{0x41, 0xD2, 0x04, 0, 0}));
  for (const auto& s : bed_.Wire().Sent())
    if (s.cdb[0] == 0xE3 && s.dataOut[0] == 0x41) {
      // The length in the CDB has to match the 5-byte continue frame, whose timeout of 1234 is
      // 0x04D2, sent as D2 04.
      EXPECT_EQ(Tail(s.cdb), Le32(5));
    }
}

}  // namespace
}  // namespace rle
