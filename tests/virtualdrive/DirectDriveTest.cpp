/*
 * Tests the virtual drive that takes its own SCSI commands directly and ATA commands through
 * pass-through. Cdb builds the drive's own commands and the In helpers read with them, while
 * Password and IdentifyWord use pass-through to change the ATA security state and read it back.
 * Card commands depend on state kept in the drive: card mode must be on before a card can be
 * detected or deleted. The removal tests inject a fault first and then look at the drive's
 * snapshot, since the host gets only an error.
 */
#include <gtest/gtest.h>

#include "DriveFixture.h"

namespace rle::vdrive::testing {
namespace {

using stack::DataDirection;

const CardId kCard{1, 2, 3, 4, 5, 6, 7, 8};

class DirectDriveTest : public DriveFixture {
 protected:
  DirectDriveTest() : DriveFixture(DemoDirectDrive()) {}

  // The subcommand goes in byte 6, after its parameter in byte 5. The length is big-endian in
  // bytes 7 and 8: 384 gives 01 80.
  static Bytes Cdb(std::uint8_t sub, std::uint8_t param, std::uint16_t length) {
    Bytes cdb(16);
    cdb[0] = 0xEE;
    cdb[1] = 0xA3;
    cdb[5] = param;
    cdb[6] = sub;
    cdb[7] = static_cast<std::uint8_t>(length >> 8);
    cdb[8] = static_cast<std::uint8_t>(length);
    return cdb;
  }
  stack::ScsiOutcome In(std::uint8_t sub, std::uint8_t param, Bytes& data) {
    return host->Scsi(Cdb(sub, param, static_cast<std::uint16_t>(data.size())), DataDirection::In, data);
  }
  // For reads that must succeed. Tests of a refused command use the overload above, which returns
  // the outcome with its sense data.
  Bytes In(std::uint8_t sub, std::uint8_t param, std::size_t length) {
    Bytes data(length);
    EXPECT_EQ(In(sub, param, data).status, 0) << int(sub);
    return data;
  }
  // The three bytes are a complemented slot mask, where a 0 bit selects the slot: slot 2 is 0x04,
  // so b9 is 0xFB and the others 0xFF.
  stack::ScsiOutcome Delete(std::uint8_t b9, std::uint8_t b10, std::uint8_t b11) {
    Bytes cdb = Cdb(0x13, 0, 32);
    cdb[9] = b9;
    cdb[10] = b10;
    cdb[11] = b11;
    Bytes data(32);
    return host->Scsi(cdb, DataDirection::In, data);
  }
  // Goes through a whole registration: card mode on, start detection, poll until the card is
  // reported, write the slot, card mode off. The order matters because detection is refused
  // outside card mode. The comment begins at byte 4 of a 128-byte block, so it must fit in 124
  // bytes.
  void RegisterAt(std::uint8_t slot, const CardId& id, std::uint8_t type, std::string_view comment) {
    drive->PlaceCard({type, id});
    EXPECT_EQ(In(0x10, 1, 32)[0], 1);
    In(0x11, 60, 32);
    EXPECT_EQ(In(0x12, 0, 32)[0], 1);
    Bytes block(128);
    std::copy(comment.begin(), comment.end(), block.begin() + 4);
    EXPECT_EQ(host->Scsi(Cdb(0x82, slot, 128), DataDirection::Out, block).status, 0);
    EXPECT_EQ(In(0x10, 0, 32)[0], 0);
  }

  // SAT ATA PASS-THROUGH (16) of a password command, data out 512 bytes.
  stack::ScsiOutcome Password(std::uint8_t command, bool master, std::string_view password, std::uint16_t id = 0) {
    // Byte 0 selects the master password, the password takes bytes 2 to 33 and the identifier
    // follows, little-endian: 0x4B54 is stored as 54 4B. A password over 32 bytes would run into
    // the identifier.
    Bytes block(512);
    block[0] = master ? 1 : 0;
    std::copy(password.begin(), password.end(), block.begin() + 2);
    block[34] = static_cast<std::uint8_t>(id);
    block[35] = static_cast<std::uint8_t>(id >> 8);
    // 0x26 sets CK_COND, so even a success comes back as a check condition with the ATA registers
    // in its sense data. Callers therefore look at the sense format and not at the status.
    return host->Scsi({0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, command, 0}, DataDirection::Out, block);
  }
  std::uint16_t IdentifyWord(int word) {
    Bytes id(512);
    EXPECT_EQ(host->Scsi({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}, DataDirection::In, id).status,
              0);
    // ATA words are little-endian and two bytes wide: word 128 starts at byte 256.
    return static_cast<std::uint16_t>(Le(id, static_cast<std::size_t>(word) * 2, 2));
  }
};

TEST_F(DirectDriveTest, InquiryAndIdentity) {
  Bytes data(224);
  host->Scsi({0x12, 0x80, 0, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, data);
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), "Brel    ");
  EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 32), "KTW-SC          ");
  const Bytes identity = In(0x04, 0, 32);
  EXPECT_EQ(TextAt(identity, 4, 10), "Corvantix");
  EXPECT_EQ(identity[21], 0);
  EXPECT_EQ(identity[23], 0x80);
  EXPECT_EQ(drive->EnumerationRecord().InterfaceType.View(), u"SCSI");
}

TEST_F(DirectDriveTest, CommentIn384ByteBlocks) {
  Bytes block(384, 0);
  std::fill_n(block.begin(), 360, 'k');
  block[370] = 'x';  // beyond the comment: ignored
  ASSERT_EQ(host->Scsi(Cdb(0x81, 0, 384), DataDirection::Out, block).status, 0);
  const Bytes back = In(0x01, 0, 384);
  // Just the first 360 bytes are kept, so the letter at 370 does not come back.
  EXPECT_EQ(TextAt(back, 0, 384), std::string(360, 'k'));
}

TEST_F(DirectDriveTest, CardSlotsRegisterReadAndDeleteByMask) {
  RegisterAt(2, kCard, 3, "side door");
  Bytes slot = In(0x02, 2, 128);
  EXPECT_EQ(slot[0], 0x80 | (2 << 4));
  EXPECT_EQ(TextAt(slot, 4, 120), "side door");
  EXPECT_EQ(In(0x02, 3, 128)[0], 0);

  // The detected card reports its type and that it is registered.
  EXPECT_EQ(In(0x10, 1, 32)[0], 1);
  In(0x11, 60, 32);
  const Bytes poll = In(0x12, 0, 32);
  EXPECT_EQ(poll[1], 0x80 | (2 << 4));
  EXPECT_EQ(poll[2], 2);
  EXPECT_EQ(Delete(0xFB, 0xFF, 0xFF).status, 0) << "mask of slot 2, complemented";
  EXPECT_EQ(In(0x02, 2, 128)[0], 0);

  RegisterAt(0, kCard, 1, "a");
  RegisterAt(19, CardId{9}, 6, "b");
  // RegisterAt leaves card mode when it is done, so it has to be entered again before the delete.
  EXPECT_EQ(In(0x10, 1, 32)[0], 1);
  EXPECT_EQ(Delete(0, 0, 0).status, 0) << "slot 20: all of them";
  EXPECT_EQ(In(0x02, 0, 128)[0], 0);
  EXPECT_EQ(In(0x02, 19, 128)[0], 0);
}

TEST_F(DirectDriveTest, CardCommandsNeedCardModeAndTheRightShape) {
  Bytes data(32);
  // Sense key 0x0B, aborted command, answers a request made in the wrong state; 0x05, illegal
  // request, answers a wrong length, direction or parameter.
  EXPECT_EQ(In(0x11, 60, data).sense[2], 0x0B) << "start outside card mode";
  EXPECT_EQ(Delete(0xFE, 0xFF, 0xFF).sense[2], 0x0B);
  Bytes wrongLength(16);
  EXPECT_EQ(In(0x04, 0, wrongLength).sense[2], 0x05);
  EXPECT_EQ(host->Scsi(Cdb(0x04, 0, 32), DataDirection::Out, data).sense[2], 0x05) << "wrong direction";
  EXPECT_EQ(In(0x10, 2, data).sense[2], 0x05) << "mode is 0 or 1";
}

TEST_F(DirectDriveTest, IdentifyDataShowsAnAtaDeviceWithTheSecurityFeatureSet) {
  Bytes id(512);
  host->Scsi({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}, DataDirection::In, id);
  EXPECT_NE(Le(id, 0, 2) & 0x40, 0u);
  EXPECT_NE(Le(id, 77 * 2, 2) & 0x0E, 0u) << "negotiated SATA speed";
  EXPECT_EQ(Le(id, 128 * 2, 2) & 0x07, 1u) << "supported, not enabled, not locked";
  EXPECT_EQ(Le(id, 92 * 2, 2), 0xFFFEu);
  // The last word holds the signature A5 and a checksum byte that brings the sum of all 512 bytes
  // to 0 modulo 256.
  std::uint8_t sum = 0;
  for (std::uint8_t b : id) sum = static_cast<std::uint8_t>(sum + b);
  EXPECT_EQ(id[510], 0xA5);
  EXPECT_EQ(sum, 0);
}

TEST_F(DirectDriveTest, AtaPasswordsSetDisableAndClearTheMaster) {
  const auto set = Password(0xF1, false, "user-password-01");
  EXPECT_EQ(set.status, 2) << "CK_COND returns the registers";
  EXPECT_EQ(set.sense[0], 0x72);
  EXPECT_EQ(set.sense[8], 0x09);
  // Bit 0 is supported, bit 1 enabled and bit 2 locked, so 3 means enabled but not locked.
  EXPECT_EQ(IdentifyWord(128) & 0x07, 0x03);
  EXPECT_EQ(Password(0xF1, true, "master-password-01", 0x4B54).sense[0], 0x72);
  EXPECT_EQ(IdentifyWord(92), 0x4B54);

  const auto wrong = Password(0xF6, false, "not-it");
  // The mask drops the valid bit. Fixed format 0x70 marks a real failure, where descriptor format
  // 0x72 carries the registers of a success.
  EXPECT_EQ(wrong.sense[0] & 0x7F, 0x70) << "a failure must not look like the tolerated register return";
  EXPECT_EQ(wrong.sense[2], 0x0B);
  EXPECT_EQ(IdentifyWord(128) & 0x02, 0x02);
  // The master password can switch off the security that the user password switched on.
  EXPECT_EQ(Password(0xF6, true, "master-password-01").sense[0], 0x72);
  EXPECT_EQ(IdentifyWord(128) & 0x02, 0);
  EXPECT_EQ(Password(0xF1, true, std::string(32, ' '), 0xFFFE).sense[0], 0x72);
  EXPECT_EQ(IdentifyWord(92), 0xFFFE);

  drive->SetLockState(true, 0);
  EXPECT_EQ(Password(0xF1, false, "user-password-01").sense[2], 0x0B) << "locked";
}

TEST_F(DirectDriveTest, TrustedReceiveListsProtocolZero) {
  Bytes list(512);
  // This is the 12-byte pass-through, with the ATA command 5Ch, trusted receive, in byte 9 and one
  // 512-byte block asked for in byte 4.
  const auto out =
      host->Scsi({0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x5C, 0, 0}, DataDirection::In, list);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(list[7], 1);
}

// A drive pulled in the middle of a command has run it: the change stands though the host only
// hears that the device is gone.
TEST_F(DirectDriveTest, RemovalDuringADirectCommandKeepsItsChange) {
  drive->InjectFaults({.removeDuringNextCommand = true});
  Bytes comment = Text("written", 384);
  // 1167 is the Windows error for a device that is not connected.
  EXPECT_EQ(host->Scsi(Cdb(0x81, 0, 384), DataDirection::Out, comment).transportError, 1167u);
  EXPECT_FALSE(drive->Present());
  EXPECT_EQ(drive->Snapshot().comment, "written");
}

TEST_F(DirectDriveTest, RemovalDuringAnAtaPassThroughKeepsItsChange) {
  drive->InjectFaults({.removeDuringNextCommand = true});
  EXPECT_EQ(Password(0xF1, false, "user-password-01").transportError, 1167u);
  EXPECT_FALSE(drive->Present());
  // The snapshot can still be read after removal and shows that the password was set.
  EXPECT_TRUE(drive->Snapshot().security.enabled);
}

}  // namespace
}  // namespace rle::vdrive::testing
