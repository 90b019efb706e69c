/*
 * Tests how vendor commands are framed in SCSI transfers: the host writes a frame with code,
 * timeout and payload, asks how many bytes are pending, then reads the reply in chunks. The first
 * byte of a chunk holds flags: 0x80 is set in normal chunks, 0x40 means more follows and 0x01
 * means the command was accepted. WriteFrame, Pending and ReadChunk take single steps, while
 * Vendor runs the whole exchange. Further tests inject faults into these steps and check that the
 * drive recovers once a counted fault is used up. The last test measures latency on a clock and
 * drive of its own.
 */
#include <gtest/gtest.h>

#include "DriveFixture.h"

namespace rle::vdrive::testing {
namespace {

using stack::DataDirection;

class VendorFrameTest : public DriveFixture {};

TEST_F(VendorFrameTest, ShortReplyIsOneLastChunk) {
  ASSERT_EQ(host->WriteFrame(0x1D, {}).status, 0);
  // The identity reply has 68 data bytes, and the flag byte in front makes 69.
  EXPECT_EQ(host->Pending(), 69u);
  const Bytes chunk = host->ReadChunk(69);
  ASSERT_EQ(chunk.size(), 69u);
  EXPECT_EQ(chunk[0], 0x81);
  EXPECT_EQ(host->Pending(), 0u);  // the reply is gone once its last chunk was read
}

// A full chunk is one flag byte and 118 data bytes. 361 is 3 * 118 + 7, so three full chunks are
// followed by one of 8 bytes.
TEST_F(VendorFrameTest, LongReplyComesInChunksOfAtMost119BytesWithContinue) {
  const auto reply = host->Vendor(0x01);  // the 361-byte comment reply
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.data.size(), 361u);
  ASSERT_EQ(reply.chunks.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reply.chunks[i].size(), 119u);
    EXPECT_EQ(reply.chunks[i][0], 0xC1) << "bits 7 and 6 both set: more follows";
  }
  EXPECT_EQ(reply.chunks[3].size(), 8u);
  EXPECT_EQ(reply.chunks[3][0], 0x81);
}

// Reading does not use up a chunk that has more behind it, so the host could read it again.
// Sending the command code with bit 0x40 set, 0x41 for 0x01, moves on. The next chunk is also
// full, as 243 data bytes remain, so the pending count stays at 119.
TEST_F(VendorFrameTest, ChunkStaysUntilTheContinueCommand) {
  host->WriteFrame(0x01, {});
  EXPECT_EQ(host->Pending(), 119u);
  host->ReadChunk(119);
  EXPECT_EQ(host->Pending(), 119u);
  host->WriteFrame(0x41, {});
  EXPECT_EQ(host->Pending(), 119u);
  const auto frames = drive->ReceivedFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].code, 0x41);
  EXPECT_EQ(frames[1].timeoutMs, 1000);
  EXPECT_EQ(frames[1].payloadLength, 0);
}

TEST_F(VendorFrameTest, MalformedWritesAreRejectedWithIllegalRequest) {
  struct Case {
    const char* what;
    Bytes cdb;
    Bytes data;
  };
  // The 5-byte header is the code, the timeout and the payload length, both little-endian 16-bit
  // values: E8 03 is 1000 ms, and the payload is empty.
  Bytes frame{0x1D, 0xE8, 0x03, 0, 0};
  Bytes badMagic = RawHost::WriteCdb(5);
  badMagic[9] = 0xE0;
  // 5 header bytes and 508 payload bytes make 513. The length field, 0x01FC, agrees with the CDB,
  // so the size itself is what is out of range.
  Bytes tooLong(513, 0);
  tooLong[3] = 0xFC;  // payload 508
  tooLong[4] = 0x01;
  const Case cases[] = {
      {"fixed byte 9 wrong", badMagic, frame},
      {"length field disagrees with the CDB", RawHost::WriteCdb(6), Bytes{0x1D, 0xE8, 0x03, 0, 0, 0}},
      {"payload of 508 bytes", RawHost::WriteCdb(513), tooLong},
  };
  for (auto c : cases) {
    const auto out = host->Scsi(c.cdb, DataDirection::Out, c.data);
    // Status 2 is CHECK CONDITION. The mask drops the valid bit from the response code, leaving
    // 0x70 for current fixed-format sense, and sense key 5 is ILLEGAL REQUEST.
    EXPECT_EQ(out.status, 2) << c.what;
    EXPECT_EQ(out.sense[0] & 0x7F, 0x70) << c.what;
    EXPECT_EQ(out.sense[2], 0x05) << c.what;
  }
}

// Header and payload fill 512 bytes, the largest frame taken. Just the write is checked here;
// whether command 0x02 accepts such a payload would show in the reply, which is not read.
TEST_F(VendorFrameTest, PayloadOf507BytesIsAccepted) {
  const auto out = host->WriteFrame(0x02, Bytes(507, 'a'));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.transferred, 512u);
}

// These frames are well formed, so the SCSI write succeeds and the refusal comes as a reply. It is
// a single chunk of 0x80: last chunk, not accepted. Command 0x1D takes no payload, and 0x02 gets
// 360 bytes here instead of 361.
TEST_F(VendorFrameTest, UnknownCommandOrWrongPayloadLengthIsRefusedWithFlagBit0Clear) {
  for (auto [code, payload] : {std::pair<std::uint8_t, Bytes>{0x7F, {}}, {0x1D, Bytes(1)}, {0x02, Bytes(360)}}) {
    const auto reply = host->Vendor(code, payload);
    EXPECT_TRUE(reply.invalid) << int(code);
    ASSERT_EQ(reply.chunks.size(), 1u);
    EXPECT_EQ(reply.chunks[0][0], 0x80);
  }
}

TEST_F(VendorFrameTest, ReadingWithNothingPendingIsASequenceError) {
  Bytes chunk(10);
  const auto out = host->Scsi(RawHost::ReadCdb(10), DataDirection::In, chunk);
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.sense[2], 0x05);
  // Additional sense code 0x2C is COMMAND SEQUENCE ERROR, which tells this case from a malformed
  // CDB.
  EXPECT_EQ(out.sense[12], 0x2C);
}

// No frame was written before it, yet this CDB is answered, unlike the chunk read in the test
// above.
TEST_F(VendorFrameTest, ProbeReadAnswers96Bytes) {
  Bytes data(96);
  const auto out =
      host->Scsi({0xE2, 0, 0, 0, 0x92, 0, 0, 0, 0x00, 0x40, 0x00, 0xAC, 96, 0, 0, 0}, DataDirection::In, data);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.transferred, 96u);
}

TEST_F(VendorFrameTest, ReplyBecomesPendingAfterTheReplyDelay) {
  drive->SetReplyDelayMs(30);
  host->WriteFrame(0x1E, {});
  EXPECT_EQ(host->Pending(), 0u);
  clock.Advance(29);
  EXPECT_EQ(host->Pending(), 0u);
  clock.Advance(1);
  // The reply shows at exactly 30 ms: 38 status bytes and the flag byte.
  EXPECT_EQ(host->Pending(), 39u);
}

TEST_F(VendorFrameTest, LostReplyRunsTheCommandButNeverAnswersOnce) {
  drive->InjectFaults({.lostReplies = 1});
  EXPECT_TRUE(host->Vendor(0x02, Bytes(361, 'x')).timedOut);
  // The command took effect although its reply was lost, so a host that times out cannot assume
  // that nothing changed. Of the 361 bytes sent, 360 are text; the last one is not part of the
  // comment.
  EXPECT_EQ(drive->Snapshot().comment, std::string(360, 'x'));
  EXPECT_TRUE(host->Vendor(0x1E).complete);
}

TEST_F(VendorFrameTest, FaultsCanWaitForACommandIndex) {
  // The third command (index 2) loses its reply; those before and after it are answered.
  drive->InjectFaults({.lostReplies = 1, .afterCommands = 2});
  // Index 0; the status command after it is index 1, so the fault falls on the comment write.
  host->Vendor(0x1D);
  EXPECT_TRUE(host->Vendor(0x1E).complete);
  EXPECT_TRUE(host->Vendor(0x02, Bytes(361, 'y')).timedOut);
  EXPECT_EQ(drive->Snapshot().comment, std::string(360, 'y'));
  EXPECT_TRUE(host->Vendor(0x1E).complete);
}

// This fault has no count: it stays in force, so the command times out again after another one was
// answered in between.
TEST_F(VendorFrameTest, NeverReadyReplyOnlyForTheChosenCommand) {
  drive->InjectFaults({.neverReady = true, .vendorCommand = 0x1E});
  EXPECT_TRUE(host->Vendor(0x1E).timedOut);
  EXPECT_TRUE(host->Vendor(0x1D).complete);
  EXPECT_TRUE(host->Vendor(0x1E).timedOut);
}

TEST_F(VendorFrameTest, InvalidChunkFlagsOnTheFirstChunk) {
  drive->InjectFaults({.invalidChunkFlags = 1});
  const auto bad = host->Vendor(0x01);
  EXPECT_TRUE(bad.invalid);
  // 0xC0 announces more chunks while the accepted bit is clear, a pair that a normal reply does
  // not show. The host gives up on it, and the next command gets a regular reply.
  EXPECT_EQ(bad.chunks[0][0], 0xC0);
  EXPECT_TRUE(host->Vendor(0x01).complete);
}

TEST_F(VendorFrameTest, OversizedChunkIsAnnouncedAndSentAs200Bytes) {
  drive->InjectFaults({.oversizedChunks = 1});
  host->WriteFrame(0x1D, {});
  EXPECT_EQ(host->Pending(), 200u);
  EXPECT_EQ(host->ReadChunk(200).size(), 200u);
}

// The pending query uses another operation code, so it neither fails nor uses up one of the two
// errors. Both are left for the writes, and the third write passes.
TEST_F(VendorFrameTest, TransportErrorsForTheChosenOperationCode) {
  drive->InjectFaults({.transportErrors = 2, .transportErrorCode = 1117, .transportErrorOpcode = 0xE3});
  EXPECT_EQ(host->WriteFrame(0x1D, {}).transportError, 1117u);
  EXPECT_EQ(host->Pending(), 0u);  // other operation codes pass
  EXPECT_EQ(host->WriteFrame(0x1D, {}).transportError, 1117u);
  EXPECT_EQ(host->WriteFrame(0x1D, {}).transportError, 0u);
}

// The write itself still succeeds; the drive is gone from the next transfer on, which fails with
// 1167, the Windows code for a device that is not connected. Plugging the drive back in does not
// bring the pending reply back.
TEST_F(VendorFrameTest, RemovalInTheMiddleOfACommand) {
  int removals = 0;
  drive->SetRemovalHandler([&] { ++removals; });
  drive->InjectFaults({.removeDuringNextCommand = true});
  EXPECT_EQ(host->WriteFrame(0x1E, {}).transportError, 0u);
  EXPECT_EQ(removals, 1);
  Bytes count(4);
  EXPECT_EQ(host->Scsi(RawHost::StatusCdb(), DataDirection::In, count).transportError, 1167u);
  drive->SetPresent(true);
  EXPECT_EQ(host->Pending(), 0u) << "the reply died with the removal";
}

}  // namespace
}  // namespace rle::vdrive::testing

namespace rle::vdrive::testing {
namespace {

TEST(VendorLatencyTest, EveryCommandWaitsItsLatencyOnTheInjectedClock) {
  // Declared before the drive, which keeps a pointer to it through the options, so the clock is
  // destroyed after the drive.
  FakeClock autoClock(FakeClock::Mode::Auto);
  VirtualDriveOptions options;
  options.clock = &autoClock;
  VirtualDrive drive(DemoVendorDrive(), options);
  RawHost host(drive);
  EXPECT_TRUE(host.Vendor(0x1E).complete);
  EXPECT_EQ(autoClock.TotalSlept(), 0u) << "no latency by default";
  drive.SetLatencyMs(7);
  EXPECT_TRUE(host.Vendor(0x1E).complete);  // write, status poll, read
  // One vendor exchange with a single-chunk reply is three SCSI commands, so 3 * 7 = 21 ms are
  // slept. The first exchange added nothing, which lets the total be compared directly.
  EXPECT_EQ(autoClock.TotalSlept(), 3u * 7);
}

}  // namespace
}  // namespace rle::vdrive::testing
