/*
 * Compares the bytes of the device control requests built by the client with layouts written out
 * by hand, and checks how the drive's answer gets back to the caller. A test may script the
 * target's NVMe reply, then calls the client and takes the newest request from the capturing
 * platform. The record steers the NVMe route: kBridgeNative selects the protocol command, and
 * NvmeMiniportWorks on top of it diverts the command to the adapter. The fixture's record starts
 * as a USB drive, so the tests for those routes set these fields first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/DriveFixture.h"
#include "device/IoRequests.h"

namespace rle::testing {
namespace {

// Builds the expected head of a request field by field (little-endian).
class Expected {
 public:
  // Everything starts as zero, so a comparison also proves that fields not put here are zero in
  // the request.
  explicit Expected(std::size_t size) : bytes_(size, 0) {}
  // Writes the low byte first: 0x0102 with width 2 becomes 02 01. Nothing checks the range, so
  // offset plus width must stay within the size.
  Expected& Put(std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
  }
  // The terminating zero is not copied; "NvmeMini" fills bytes 4-11 exactly, right up to the field
  // at 12.
  Expected& Text(std::size_t offset, const char* text) {
    std::memcpy(&bytes_[offset], text, std::strlen(text));
    return *this;
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The fields every admin protocol command carries.
Expected ProtocolHeader(std::size_t size) {
  // The size must be at least 60, as the last field takes bytes 56-59. Put returns a reference to
  // the temporary, so the move takes over its bytes before it is destroyed at the end of the
  // statement.
  return std::move(Expected(size)
                       .Put(0, 1, 4)
                       .Put(4, 84, 4)
                       .Put(8, 3, 4)
                       .Put(12, 0x80000000, 4)
                       .Put(24, 64, 4)
                       .Put(28, 64, 4)
                       .Put(40, 1, 4)
                       .Put(44, 144, 4)
                       .Put(56, 1, 4));
}

// The request must hold at least n bytes, which is why the tests assert its size first or ask for
// a part they know is there.
std::vector<std::uint8_t> Head(const std::vector<std::uint8_t>& request, std::size_t n) {
  return {request.begin(), request.begin() + static_cast<std::ptrdiff_t>(n)};
}

using RequestLayout = DriveFixture;

TEST_F(RequestLayout, AtaRequestIs48PlusData) {
  std::uint8_t data[512];
  std::memset(data, 0x3C, sizeof data);
  // Data out: flags 5, task file as given, data behind the header.
  ASSERT_EQ(client->ExecuteATACommand(&handle, 0x00F1'0000'0000'0000ull | 0x0102030405ull, false, data, 512, 1), 0u);
  auto& out = platform->requests.back();
  EXPECT_EQ(out.code, 0x4D02Cu);
  ASSERT_EQ(out.in.size(), 560u);
  EXPECT_EQ(out.outLength, 560u);
  auto expected = Expected(48).Put(0, 48, 2).Put(2, 5, 2).Put(8, 512, 4).Put(12, 1, 4).Put(24, 48, 8);
  // Stored low byte first, the task file puts the command F1h at byte 46 and the 05h at byte 40.
  expected.Put(40, 0x00F1000102030405ull, 8);
  EXPECT_EQ(Head(out.in, 48), expected.Bytes());
  EXPECT_EQ(out.in[48], 0x3C);
  EXPECT_EQ(out.in[559], 0x3C);

  // Data in without data still says "data in".
  ASSERT_EQ(client->ExecuteATACommand(&handle, 0x00EC'0000'0000'0000ull, true, nullptr, 0, 1), 0u);
  // Without data the request is the bare header, yet its data offset still says 48.
  EXPECT_EQ(platform->requests.back().in.size(), 48u);
  EXPECT_EQ(Head(platform->requests.back().in, 48),
            Expected(48).Put(0, 48, 2).Put(2, 3, 2).Put(12, 1, 4).Put(24, 48, 8).Put(46, 0xEC, 1).Bytes());
}

TEST_F(RequestLayout, ProtocolCommandIs212PlusData) {
  record.BridgeKind = kBridgeNative;
  target->onNvme = [](const stack::NvmeAdminCommand& c) {
    std::fill(c.data.begin(), c.data.end(), std::uint8_t{0x77});
    return stack::NvmeOutcome{0, 0, 0xCAFE, static_cast<std::uint32_t>(c.data.size())};
  };
  auto command = NvmeCommand::Make(0x82, 0xEF000000, 512, 0xFFFFFFFF);
  std::uint8_t data[512] = {};
  std::uint32_t dw0 = 0;
  ASSERT_EQ(client->ExecuteNVMeCommand(&handle, &record, command, true, true, data, 512, &dw0, 1), 0u);
  const auto& q = platform->requests.back();
  EXPECT_EQ(q.code, 0x2DD3C0u);
  // 212 + 512 = 724. The data itself starts at 208, so the request is four bytes longer than
  // header and data together.
  ASSERT_EQ(q.in.size(), 724u);
  auto expected = ProtocolHeader(208)
                      .Put(36, 512, 4)
                      .Put(52, 208, 4)
                      .Put(80, 0x82, 4)
                      .Put(84, 0xFFFFFFFF, 4)
                      .Put(120, 0xEF000000, 4)
                      .Put(124, 512, 4);
  // The NVMe command starts at byte 80, which puts CDW10 at 80 + 40 = 120 and CDW11 at 124. Bytes
  // 36 and 52 give length and offset of the data coming from the device.
  EXPECT_EQ(Head(q.in, 208), expected.Bytes());
  EXPECT_EQ(data[0], 0x77);
  EXPECT_EQ(data[511], 0x77);
  // The completion's dword 0 is returned separately from the data.
  EXPECT_EQ(dw0, 0xCAFEu);
  const auto nvme = target->NvmeCalls().back();
  EXPECT_EQ(nvme.command.opcode, 0x82);
  EXPECT_EQ(nvme.command.nsid, 0xFFFFFFFFu);
  EXPECT_EQ(nvme.command.cdw[0], 0xEF000000u);
  EXPECT_EQ(nvme.command.cdw[1], 512u);
  EXPECT_EQ(nvme.command.direction, stack::DataDirection::In);

  // Data out uses the to-device fields and carries the data at 208.
  std::memset(data, 0x19, sizeof data);
  ASSERT_EQ(client->ExecuteNVMeCommand(&handle, &record, NvmeCommand::Make(0x81), true, false, data, 512, &dw0, 1), 0u);
  const auto& w = platform->requests.back();
  // For data going out, length and offset move to bytes 32 and 48, and the from-device fields at
  // 36 and 52 stay zero.
  EXPECT_EQ(Head(w.in, 60), ProtocolHeader(60).Put(32, 512, 4).Put(48, 208, 4).Bytes());
  EXPECT_EQ(w.in[208], 0x19);
  EXPECT_EQ(target->NvmeCalls().back().dataOut, std::vector<std::uint8_t>(512, 0x19));
}

TEST_F(RequestLayout, ProtocolCommandErrorFailsTheCall) {
  record.BridgeKind = kBridgeNative;
  target->onNvme = [](const auto&) { return stack::NvmeOutcome{0, 0x0002, 0, 0}; };
  // The 9 here and the 5 in dw0 are markers: after an error neither the data nor the result may
  // have been overwritten.
  std::uint8_t data[16] = {9};
  std::uint32_t dw0 = 5;
  EXPECT_EQ(client->ExecuteNVMeCommand(&handle, &record, NvmeCommand::Make(0x82), true, true, data, 16, &dw0, 1),
            win_error::kIoDevice);
  EXPECT_EQ(data[0], 9);
  EXPECT_EQ(dw0, 5u);
}

TEST_F(RequestLayout, MiniportBlockIs152PlusData) {
  target->port = 2;
  target->onNvme = [](const stack::NvmeAdminCommand& c) {
    if (!c.data.empty()) c.data[0] = 0xAA;
    return stack::NvmeOutcome{0, 0, 0x1234, static_cast<std::uint32_t>(c.data.size())};
  };
  DriveHandle port = kInvalidDriveHandle;
  ASSERT_EQ(client->OpenSCSIDrive(&handle, &port), 0u);
  std::uint8_t data[4096] = {};
  // Status starts at 99 so that the 0 checked later must have been written by the call.
  std::uint32_t dw0 = 0, status = 99;
  const auto identify = NvmeCommand::Make(0x06, 1);
  ASSERT_EQ(client->ExecuteNVMeMiniportCommand(&port, identify, true, data, 4096, &dw0, &status, 1), 0u);
  const auto& q = platform->requests.back();
  EXPECT_EQ(q.code, 0x4D008u);
  ASSERT_EQ(q.in.size(), 4248u);
  // The length at byte 24 leaves out the 28-byte header: 152 - 28 = 124, plus 4096 of data. The
  // one at 148 covers the whole block, 4248 bytes.
  auto expected = Expected(152)
                      .Put(0, 28, 4)
                      .Text(4, "NvmeMini")
                      .Put(12, 1, 4)
                      .Put(16, 0xE0002000, 4)
                      .Put(24, 4096 + 124, 4)
                      .Put(52, 0x06, 4)
                      .Put(92, 1, 4)
                      .Put(132, 2, 4)
                      .Put(140, 4096, 4)
                      .Put(148, 4096 + 152, 4);
  EXPECT_EQ(Head(q.in, 152), expected.Bytes());
  EXPECT_EQ(data[0], 0xAA);
  EXPECT_EQ(dw0, 0x1234u);
  EXPECT_EQ(status, 0u);

  // A refused command: status from completion dword 3, reported, and no success.
  target->onNvme = [](const auto&) { return stack::NvmeOutcome{0, 0x4002, 0, 0}; };
  EXPECT_EQ(client->ExecuteNVMeMiniportCommand(&port, NvmeCommand::Make(0x0A, 2), true, nullptr, 0, &dw0, &status, 1),
            0x4002u);
  // The NVMe status is both the return value and the status output, and the log shows it in
  // hexadecimal.
  EXPECT_EQ(status, 0x4002u);
  EXPECT_EQ(log.back(), "NVMe CMD : A, NVMe STATUS : 4002");
  // The model has no I/O queues: a command for queue 1 is refused by the adapter.
  EXPECT_EQ(client->ExecuteNVMeMiniportCommand(&port, NvmeCommand::Make(0x0A, 2), false, nullptr, 0, &dw0, &status, 1),
            win_error::kNotSupported);
  // Byte 136 is the queue number: 1 because the call was not marked as an admin command.
  EXPECT_EQ(platform->requests.back().in[136], 1);
  client->CloseDrive(&port);
}

TEST_F(RequestLayout, PropertyQueryIs4144Bytes) {
  record.BridgeKind = kBridgeNative;
  target->onNvme = [](const stack::NvmeAdminCommand& c) {
    c.data[0] = 0x4D;
    c.data[4095] = 0x5A;
    return stack::NvmeOutcome{0, 0, 0, 4096};
  };
  std::vector<std::uint8_t> data(4096);
  ASSERT_EQ(client->NVMeIdentifyController(&handle, &record, data.data()), 0u);
  const auto& q = platform->requests.back();
  EXPECT_EQ(q.code, 0x2D1400u);
  // 48 bytes of header plus 4096 of data. The offset 40 at byte 24 counts from byte 8, so it
  // points to byte 48.
  ASSERT_EQ(q.in.size(), 4144u);
  EXPECT_EQ(q.outLength, 4144u);
  EXPECT_EQ(
      Head(q.in, 48),
      Expected(48).Put(0, 49, 4).Put(8, 3, 4).Put(12, 1, 4).Put(16, 1, 4).Put(24, 40, 4).Put(28, 4096, 4).Bytes());
  EXPECT_EQ(data[0], 0x4D);
  // The first and last bytes together show that the full 4096 bytes were copied from the right
  // place.
  EXPECT_EQ(data[4095], 0x5A);
  const auto nvme = target->NvmeCalls().back();
  EXPECT_EQ(nvme.command.opcode, 0x06);
  // CDW10 = 1 asks Identify for the controller data.
  EXPECT_EQ(nvme.command.cdw[0], 1u);
  EXPECT_EQ(nvme.dataLength, 4096u);
}

TEST_F(RequestLayout, MiniportRouteOpensAndClosesTheAdapter) {
  record.BridgeKind = kBridgeNative;
  record.NvmeMiniportWorks = true;
  target->port = 5;
  std::uint32_t dw0 = 0;
  target->onNvme = [](const auto&) { return stack::NvmeOutcome{0, 0, 77, 0}; };
  // The call passes false for admin and a timeout of 9 on purpose, so that the 0 and 1 found in
  // the request cannot come from these arguments.
  ASSERT_EQ(client->ExecuteNVMeCommand(&handle, &record, NvmeCommand::Make(0x0A, 2), false, true, nullptr, 0, &dw0, 9),
            0u);
  EXPECT_EQ(platform->opened.back(), "\\\\.\\SCSI5:");
  EXPECT_EQ(dw0, 77u);
  // Always admin with a one-second timeout on this route.
  const auto& q = platform->requests.back();
  EXPECT_EQ(q.in[12], 1);
  EXPECT_EQ(q.in[136], 0);
}

}  // namespace
}  // namespace rle::testing
