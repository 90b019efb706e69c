/*
 * Checks how the client sends NVMe commands and ATA security commands through different USB bridge
 * forms. Script sets up the target's answer to each CDB, the client then runs a command, and the
 * tests look at the result, at `dw0` and at the CDBs the target recorded. The bridge form is
 * chosen by BridgeKind in the drive record, so it has to be set before the command runs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/DriveFixture.h"

namespace rle::testing {
namespace {

using Bridges = DriveFixture;

// Answers the n-th CDB (0-based) with `answer`, GOOD with the data filled by `fill` otherwise.
void Script(ScriptedTarget& t, std::size_t failAt, stack::ScsiOutcome answer,
            std::function<void(std::span<std::uint8_t>)> fill = nullptr) {
  // The counter sits behind a shared pointer because the lambda is not mutable and may be copied;
  // all copies then go on counting together.
  auto count = std::make_shared<std::size_t>(0);
  t.onScsi = [=](const stack::ScsiCommand& c) {
    if ((*count)++ == failAt) return answer;
    if (fill && c.direction == stack::DataDirection::In) fill(c.data);
    stack::ScsiOutcome good;
    // The full length is reported as transferred, so a short transfer is never the cause of a
    // failure.
    good.transferred = static_cast<std::uint32_t>(c.data.size());
    return good;
  };
}

TEST_F(Bridges, StopAtTheFirstFailingStep) {
  const auto command = NvmeCommand::Make(0x82, 0, 512);
  std::uint8_t data[512];
  for (std::uint32_t kind : {kBridgeNvmeForm2, kBridgeNvmeForm3, kBridgeNvmeForm4}) {
    // Fails each of the three steps in turn. Exactly failAt + 1 CDBs may reach the target, which
    // shows that nothing is sent after the failing one.
    for (std::size_t failAt = 0; failAt < 3; ++failAt) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " step " << failAt);
      auto t = std::make_shared<ScriptedTarget>();
      Script(*t, failAt, FixedSense(0x05));
      DriveInfo r;
      r.BridgeKind = kind;
      bus->Attach("virtual:b", t, r);
      DriveInfo opened = bus->Records().back();
      DriveHandle h = kInvalidDriveHandle;
      ASSERT_EQ(client->OpenDrive(&opened, &h), 0u);
      // A marker value: after a failure the caller's variable must still hold it.
      std::uint32_t dw0 = 0xDEAD;
      EXPECT_EQ(client->ExecuteNVMeCommand(&h, &opened, command, true, true, data, 512, &dw0, 1), 5u);
      EXPECT_EQ(t->ScsiCalls().size(), failAt + 1);
      EXPECT_EQ(dw0, 0xDEADu);
      client->CloseDrive(&h);
    }
  }
}

TEST_F(Bridges, Form2CarriesSignedBlockAndReadsCompletionAtByte8) {
  record.BridgeKind = kBridgeNvmeForm2;
  // Step 99 is never reached, so every CDB succeeds. Only reads of 512 bytes are filled, with the
  // result in little-endian order at offset 8.
  Script(*target, 99, {}, [](std::span<std::uint8_t> d) {
    if (d.size() == 512) std::memcpy(d.data() + 8, "\x78\x56\x34\x12", 4);
  });
  const auto command = NvmeCommand::Make(0x0A, 2, 0, 1);
  std::uint32_t dw0 = 0;
  ASSERT_EQ(client->ExecuteNVMeCommand(&handle, &record, command, true, true, nullptr, 0, &dw0, 1), 0u);
  EXPECT_EQ(dw0, 0x12345678u);
  const auto first = target->ScsiCalls().front().dataOut;
  ASSERT_EQ(first.size(), 512u);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "NVME");
  // The command itself starts at byte 8, after the signature, so its own offsets 0, 4 and 40
  // appear at 8, 12 and 48.
  EXPECT_EQ(first[8], 0x0A);
  EXPECT_EQ(first[12], 1);      // NSID
  EXPECT_EQ(first[8 + 40], 2);  // CDW10
}

TEST_F(Bridges, Form3StatusByteDecidesTheResult) {
  record.BridgeKind = kBridgeNvmeForm3;
  // Fills only 16-byte reads, with the result in the first four bytes and the status in byte 14.
  // The lowest bit of that byte is the phase and is ignored: 0x02 gives an error of 1, 0x01 gives
  // success.
  auto completion = [](std::uint8_t byte14) {
    return [=](std::span<std::uint8_t> d) {
      if (d.size() != 16) return;
      std::memcpy(d.data(), "\x01\x02\x03\x04", 4);
      d[14] = byte14;
    };
  };
  std::uint32_t dw0 = 7;
  Script(*target, 99, {}, completion(0x02));
  EXPECT_EQ(client->ExecuteNVMeCommand(&handle, &record, NvmeCommand::Make(0x0A), true, true, nullptr, 0, &dw0, 1), 1u);
  // The completion did carry a result, but with an error status it must not be passed on.
  EXPECT_EQ(dw0, 7u);
  Script(*target, 99, {}, completion(0x01));  // phase bit only
  EXPECT_EQ(client->ExecuteNVMeCommand(&handle, &record, NvmeCommand::Make(0x0A), true, true, nullptr, 0, &dw0, 1), 0u);
  EXPECT_EQ(dw0, 0x04030201u);
  // The target has recorded both commands, so index 0 is the first step of the first one: the bare
  // 64-byte command without a signature block.
  const auto calls = target->ScsiCalls();
  EXPECT_EQ(calls[0].dataOut[0], 0x0A);
  EXPECT_EQ(calls[0].dataOut.size(), 64u);
}

TEST_F(Bridges, Form4ReadsCompletionFromTheFirstDword) {
  record.BridgeKind = kBridgeNvmeForm4;
  Script(*target, 99, {}, [](std::span<std::uint8_t> d) {
    if (d.size() == 16) std::memcpy(d.data(), "\xEF\xBE\xAD\xDE", 4);
  });
  std::uint32_t dw0 = 0;
  ASSERT_EQ(client->ExecuteNVMeCommand(&handle, &record, NvmeCommand::Make(0x0A), true, true, nullptr, 0, &dw0, 1), 0u);
  EXPECT_EQ(dw0, 0xDEADBEEFu);
}

TEST_F(Bridges, DescriptorSenseOnAnAtaCdbIsAcceptedOnlyWhenAllowed) {
  record.InterfaceType.Assign(u"SCSI");
  record.AtaSecuritySupported = true;
  target->onScsi = [](const auto&) { return DescriptorSense(0x01); };
  // The returned code is the same with and without the setting; AcceptAtaCheckCondition only
  // changes whether IsSuccess counts it as a success.
  EXPECT_EQ(client->SecuritySetPassword(&handle, &record, "secret", false, 0), ATA_CHECK_CONDITION);
  EXPECT_FALSE(client->IsSuccess(ATA_CHECK_CONDITION));
  client->AcceptAtaCheckCondition = true;
  EXPECT_TRUE(client->IsSuccess(client->SecuritySetPassword(&handle, &record, "secret", false, 0)));
}

TEST_F(Bridges, PasswordPayload) {
  record.InterfaceType.Assign(u"SCSI");
  record.AtaSecuritySupported = true;
  // The 40 characters are cut to the 32 that fit in bytes 2 to 33. The number follows in
  // little-endian order, 0x34 before 0x12, so a longer password must not run into it.
  ASSERT_EQ(client->SecuritySetPassword(&handle, &record, std::string(40, 'p'), true, 0x1234), 0u);
  auto payload = target->ScsiCalls().back().dataOut;
  ASSERT_EQ(payload.size(), 512u);
  EXPECT_EQ(payload[0], 1);
  EXPECT_EQ(payload[1], 0);
  EXPECT_EQ(std::string(payload.begin() + 2, payload.begin() + 34), std::string(32, 'p'));
  EXPECT_EQ(payload[34], 0x34);
  EXPECT_EQ(payload[35], 0x12);

  ASSERT_EQ(client->SecurityDisablePassword(&handle, &record, "abc", true), 0u);
  payload = target->ScsiCalls().back().dataOut;
  // The reused payload must show a zero right after the shorter password.
  EXPECT_EQ(std::string(payload.begin() + 2, payload.begin() + 6), std::string("abc\0", 4));
  // Disabling with true as the last argument puts 0xFFFE into the same two bytes; with false they
  // stay zero.
  EXPECT_EQ(payload[34], 0xFE);
  EXPECT_EQ(payload[35], 0xFF);

  ASSERT_EQ(client->SecurityDisablePassword(&handle, &record, "abc", false), 0u);
  payload = target->ScsiCalls().back().dataOut;
  EXPECT_EQ(payload[0], 0);
  EXPECT_EQ(payload[34], 0);
  EXPECT_EQ(payload[35], 0);
}

}  // namespace
}  // namespace rle::testing
