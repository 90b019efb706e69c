/*
 * Sends NVMe admin commands to the virtual drive through its USB bridge and checks the answers. A
 * test first sets the bridge form on the drive, then builds a 64-byte command with IdentifyEntry
 * and passes it to Run, which wraps it in that form's SCSI commands: send the command, fetch the
 * data, fetch the completion entry. The form given to Run must match the one set, because the
 * drive rejects the other forms' commands. The last tests go past these wrappers, through the
 * native admin call and a plain SCSI security command.
 */
#include <gtest/gtest.h>

#include "DriveFixture.h"

namespace rle::vdrive::testing {
namespace {

using stack::DataDirection;

// NVMe identify controller: opcode 06h, CDW10 = 1.
Bytes IdentifyEntry(std::uint8_t opcode = 0x06, std::uint32_t cdw10 = 1, std::uint32_t cdw11 = 0) {
  // The vector starts as zeros, so only the opcode and the two dwords need filling in. They are
  // little-endian at bytes 40 and 44: a cdw11 of 512 puts 0x02 in byte 45.
  Bytes e(64);
  e[0] = opcode;
  for (int i = 0; i < 4; ++i) {
    e[40 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(cdw10 >> (8 * i));
    e[44 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(cdw11 >> (8 * i));
  }
  return e;
}

class BridgeTest : public DriveFixture {
 protected:
  // Runs a data-in admin command through the bridge form's three steps; returns the data and the
  // 16-byte completion entry.
  std::pair<Bytes, Bytes> Run(std::uint32_t form, const Bytes& entry, std::uint32_t length) {
    Bytes data(length), completion(16);
    if (form == 2) {
      // Form 2 carries the command inside a 512-byte block, after a 4-byte signature and from byte
      // 8 on. Byte 1 of the CDB tells the steps apart: 80 sends, 82 reads the data and 8F reads
      // the completion.
      Bytes block(512);
      std::copy_n("NVME", 4, block.begin());
      std::copy(entry.begin(), entry.end(), block.begin() + 8);
      EXPECT_EQ(host->Scsi({0xA1, 0x80, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, DataDirection::Out, block).status, 0);
      // The length is big-endian in bytes 3 to 5: 4096 gives 00 10 00. The 0x02 in byte 4 of the
      // other two steps is the 512 bytes of the block.
      EXPECT_EQ(host->Scsi({0xA1, 0x82, 0, std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length),
                            0, 0, 0, 0, 0, 0},
                           DataDirection::In, data)
                    .status,
                0);
      EXPECT_EQ(host->Scsi({0xA1, 0x8F, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, block).status, 0);
      EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "NVME");
      // The 16-byte completion entry sits where the command was, at bytes 8 to 23.
      completion.assign(block.begin() + 8, block.begin() + 24);
    } else if (form == 3) {
      Bytes command = entry;
      EXPECT_EQ(
          host->Scsi({0xEA, 0x5A, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0}, DataDirection::Out, command).status,
          0);
      // Form 3 moves the bare command and completion without a block around them. The length is
      // big-endian in bytes 10 to 13, so 4096 is 00 00 10 00, and byte 2 counts the steps from 80
      // to 82.
      EXPECT_EQ(host->Scsi({0xEB, 0x5A, 0x81, 0, 1, 0, 0, 0, 0, 0, std::uint8_t(length >> 24),
                            std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length), 0, 0},
                           DataDirection::In, data)
                    .status,
                0);
      EXPECT_EQ(
          host->Scsi({0xEB, 0x5A, 0x82, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}, DataDirection::In, completion).status,
          0);
    } else {
      Bytes command = entry;
      EXPECT_EQ(host->Scsi({0xE5, 0x40, 0, 0xF7, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::Out, command).status, 0);
      // Form 4 splits the length around the step byte F8, lowest byte first: bytes 1, 2, 4 and 5.
      // For 4096, byte 2 is 0x10 and the others are 0.
      EXPECT_EQ(host->Scsi({0xE4, std::uint8_t(length), std::uint8_t(length >> 8), 0xF8, std::uint8_t(length >> 16),
                            std::uint8_t(length >> 24), 1, 0, 0, 0, 0, 0},
                           DataDirection::In, data)
                    .status,
                0);
      EXPECT_EQ(host->Scsi({0xE4, 0x10, 0, 0xF9, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, completion).status, 0);
    }
    return {data, completion};
  }
};

TEST_F(BridgeTest, EachFormAnswersIdentifyAndTheProtocolListOnlyInItsOwnCdbs) {
  for (std::uint32_t form : {2u, 3u, 4u}) {
    drive->SetBridgeForm(form);
    auto [identify, completion] = Run(form, IdentifyEntry(), 4096);
    EXPECT_EQ(std::string(identify.begin() + 24, identify.begin() + 30), "QV-DKL") << form;
    // Bit 0 of byte 14 is the phase tag, so the shift leaves the low bits of the status code,
    // where 0 is success.
    EXPECT_EQ(completion[14] >> 1, 0) << form;
    // Opcode 82h is security receive; cdw10 of 0 asks for protocol 0, the list of protocols, and
    // cdw11 is the allocation length.
    auto [list, done] = Run(form, IdentifyEntry(0x82, 0, 512), 512);
    EXPECT_EQ(list[7], 1) << form;
    EXPECT_EQ(list[8], 0x00) << form;

    // The first command of each form. The form's own one is skipped, which leaves two that must be
    // refused.
    for (Bytes other :
         {Bytes{0xEA, 0x5A, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0},
          Bytes{0xE5, 0x40, 0, 0xF7, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{0xA1, 0x80, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}}) {
      const bool own =
          (other[0] == 0xEA && form == 3) || (other[0] == 0xE5 && form == 4) || (other[0] == 0xA1 && form == 2);
      if (own) continue;
      Bytes block(512);
      const auto out = host->Scsi(other, DataDirection::Out, block);
      EXPECT_EQ(out.status, 2) << form << " rejects " << int(other[0]);
      EXPECT_EQ(out.sense[12], 0x20) << "invalid operation code";
    }
  }
}

TEST_F(BridgeTest, Form3ReportsAFailedCommandInByte14AndHasItsOwnIdentify) {
  drive->SetBridgeForm(3);
  // 0x77 in cdw10 is no structure the drive can identify. All three SCSI steps still succeed, as
  // Run expects, and the failure shows only in the completion entry.
  auto [data, completion] = Run(3, IdentifyEntry(0x06, 0x77), 4096);
  EXPECT_EQ(completion[14] >> 1, 0x02) << "invalid field";
  Bytes identify(4096);
  EXPECT_EQ(
      host->Scsi({0xE6, 0x06, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, identify).status, 0);
  EXPECT_EQ(std::string(identify.begin() + 4, identify.begin() + 16), "QV0000000001");
}

TEST_F(BridgeTest, NativeAdminPathAnswersToo) {
  Bytes data(4096);
  stack::NvmeAdminCommand command;
  command.opcode = 0x06;
  // The array starts at CDW10, so index 0 here is what IdentifyEntry writes at byte 40.
  command.cdw[0] = 1;
  command.direction = DataDirection::In;
  command.data = data;
  const auto out = drive->ExecuteNvmeAdmin(command);
  EXPECT_EQ(out.transportError, 0u);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.transferred, 4096u);
  command.opcode = 0x0A;  // get features, power management
  command.cdw[0] = 2;
  command.direction = DataDirection::None;
  // The command object is used again, so the old buffer has to go along with the direction.
  command.data = {};
  EXPECT_EQ(drive->ExecuteNvmeAdmin(command).status, 0);
}

TEST_F(BridgeTest, SecurityProtocolInListsProtocolZero) {
  Bytes list(512);
  // Bytes 6 to 9 hold the length, big-endian: the 2 in byte 8 asks for 512 bytes. The reply's own
  // list length, in bytes 6 and 7, is 1 for the single protocol.
  const auto out = host->Scsi({0xA2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, list);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(list[6], 0);
  EXPECT_EQ(list[7], 1);
}

}  // namespace
}  // namespace rle::vdrive::testing
