/*
 * Builds command blocks and ATA task files as bytes; nothing here talks to a drive. Make lays down
 * the leading bytes and the block's length, and the builders then put wider values at fixed
 * offsets. Byte order differs between the forms, so a length must be written in the order of its
 * own form. Forms 2 to 4 each have a Stage, a Data and a Done block for the steps of one exchange.
 */
#include "device/CdbForms.h"

#include <initializer_list>

#include "support/ByteOrder.h"

namespace rle::cdb {

namespace {
// `length` is the size of the whole block, not of `head`, which may be shorter: Inquiry gives 5
// bytes for a block of 16. The head must fit in c.bytes, as nothing checks it.
Cdb Make(std::uint8_t length, std::initializer_list<std::uint8_t> head) {
  Cdb c;
  c.length = length;
  std::size_t i = 0;
  for (std::uint8_t b : head) c.bytes[i++] = b;
  return c;
}

// Lowest byte first: 0x200 at offset 12 gives 00 02 00 00 in bytes 12 to 15.
void PutLe32(Cdb& c, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) c.bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint8_t PhaseCode(Phase phase) { return phase == Phase::None ? 0 : phase == Phase::In ? 1 : 2; }
}  // namespace

Cdb TestUnitReady() { return Make(6, {0x00}); }

// Byte 4 is the allocation length, so at most 224 bytes come back.
Cdb Inquiry() { return Make(16, {0x12, 0x80, 0x00, 0x00, 0xE0}); }

// Both fields are big-endian, and the length goes in unscaled, unlike the block counts of the
// trusted forms.
Cdb SecurityProtocol(bool out, std::uint8_t protocol, std::uint16_t specific, std::uint32_t length) {
  Cdb c = Make(16, {static_cast<std::uint8_t>(out ? 0xB5 : 0xA2), protocol});
  bytes::PutBe16(&c.bytes[2], specific);
  bytes::PutBe32(&c.bytes[6], length);
  return c;
}

// ATA PASS-THROUGH (16): 0x08 is PIO data-in, 0x0E means from the device with the length in the
// sector count, and byte 6 asks for one block.
Cdb SatIdentify() { return Make(16, {0x85, 0x08, 0x0E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xA0, kAtaIdentify}); }

// 0x0A is PIO data-out. 0x26 sends to the device, takes the length from the sector count, and also
// asks for the ATA registers to be returned in the sense data.
Cdb SatSecurity(std::uint8_t command) {
  return Make(16, {0x85, 0x0A, 0x26, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, command});
}

Cdb TrustedPassThrough12(bool send, std::uint8_t protocol, std::uint16_t specific, std::uint32_t length) {
  // The count is 16 bits wide, split over the sector count and LBA low: 257 blocks give 1 and 1. A
  // remainder below one sector is not counted.
  const std::uint32_t blocks = length / kAtaSector;
  return Make(12, {0xA1, static_cast<std::uint8_t>(send ? 0x0A : 0x08), static_cast<std::uint8_t>(send ? 0x06 : 0x0E),
                   protocol, static_cast<std::uint8_t>(blocks), static_cast<std::uint8_t>(blocks >> 8),
                   static_cast<std::uint8_t>(specific), static_cast<std::uint8_t>(specific >> 8), 0x00,
                   send ? kAtaTrustedSend : kAtaTrustedReceive});
}

// The order is that of the ATA registers, one byte each. Bits 40 to 47, the device register, stay
// zero, and the command sits above them where ExecuteATACommand reads it for its error text.
std::uint64_t AtaTaskFile(std::uint8_t command, std::uint8_t features, std::uint8_t count, std::uint8_t lbaLow,
                          std::uint8_t lbaMid, std::uint8_t lbaHigh) {
  return std::uint64_t{features} | std::uint64_t{count} << 8 | std::uint64_t{lbaLow} << 16 |
         std::uint64_t{lbaMid} << 24 | std::uint64_t{lbaHigh} << 32 | std::uint64_t{command} << 48;
}

// Puts the protocol in features and splits the block count and `specific` just as
// TrustedPassThrough12 does, so both routes carry the same request.
std::uint64_t TrustedTaskFile(std::uint8_t command, std::uint8_t protocol, std::uint16_t specific,
                              std::uint32_t length) {
  const std::uint32_t blocks = length / kAtaSector;
  return AtaTaskFile(command, protocol, static_cast<std::uint8_t>(blocks), static_cast<std::uint8_t>(blocks >> 8),
                     static_cast<std::uint8_t>(specific), static_cast<std::uint8_t>(specific >> 8));
}

Cdb VendorWrite(std::uint32_t length) {
  Cdb c = Make(16, {0xE3, 0, 0, 0, 0x38, 0, 0x01, 0, 0, 0xE1});
  PutLe32(c, 12, length);
  return c;
}

// The same layout as VendorReplyRead with another byte 4 and a fixed length of 4 bytes.
Cdb VendorReplyStatus() {
  Cdb c = Make(16, {0xE2, 0, 0, 0, 0xBA, 0, 0x01});
  PutLe32(c, 12, 4);
  return c;
}

Cdb VendorReplyRead(std::uint32_t count) {
  Cdb c = Make(16, {0xE2, 0, 0, 0, 0xB8, 0, 0x01});
  PutLe32(c, 12, count);
  return c;
}

Cdb VendorProbe(std::uint32_t length) {
  Cdb c = Make(16, {0xE2, 0, 0, 0, 0x92, 0, 0, 0, 0x00, 0x40, 0x00, 0xAC});
  PutLe32(c, 12, length);
  return c;
}

Cdb Direct(std::uint8_t parameter, std::uint8_t subCommand, std::uint16_t length, std::uint8_t deleteSlot) {
  Cdb c = Make(16, {0xEE, 0xA3, 0, 0, 0, parameter, subCommand, static_cast<std::uint8_t>(length >> 8),
                    static_cast<std::uint8_t>(length)});
  if (subCommand == kDirectDeleteCards && deleteSlot < kDirectAllSlots) {
    // The mask has a 0 for the slot to delete and 1 for those to keep: slot 3 gives F7 FF FF in
    // bytes 9 to 11. For kDirectAllSlots and above no mask is written.
    const std::uint32_t keep = ~(1u << deleteSlot);
    c.bytes[9] = static_cast<std::uint8_t>(keep);
    c.bytes[10] = static_cast<std::uint8_t>(keep >> 8);
    c.bytes[11] = static_cast<std::uint8_t>(keep >> 16);
  }
  return c;
}

Cdb Form2Stage(bool admin) { return Make(12, {0xA1, static_cast<std::uint8_t>(admin ? 0x80 : 0x00), 0, 0, 0x02}); }

Cdb Form2Data(bool admin, Phase phase, std::uint32_t length) {
  // This form numbers the phases 1, 2, 3, not 0, 1, 2 as PhaseCode does. The step shares byte 1
  // with the admin bit, so an admin read gives 0x82.
  const std::uint8_t step = phase == Phase::None ? 1 : phase == Phase::In ? 2 : 3;
  // The length is big-endian in three bytes, so it must stay below 0x1000000.
  return Make(
      12, {0xA1, static_cast<std::uint8_t>((admin ? 0x80 : 0x00) | step), 0, static_cast<std::uint8_t>(length >> 16),
           static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
}

Cdb Form2Done(bool admin) { return Make(12, {0xA1, static_cast<std::uint8_t>(admin ? 0x8F : 0x0F), 0, 0, 0x02}); }

namespace {
// Admin is 0 here and anything else 1, the reverse of form 2, where admin sets a bit. Steps 0x80,
// 0x81 and 0x82 are stage, data and done.
Cdb Form3(std::uint8_t op, std::uint8_t step, bool admin, Phase phase, std::uint32_t length) {
  Cdb c = Make(16, {op, 0x5A, step, static_cast<std::uint8_t>(admin ? 0 : 1), PhaseCode(phase)});
  bytes::PutBe32(&c.bytes[10], length);
  return c;
}
}  // namespace

Cdb Form3Stage(bool admin, Phase phase) { return Form3(0xEA, 0x80, admin, phase, kNvmeEntry); }

Cdb Form3Data(bool admin, Phase phase, std::uint32_t length) {
  // A command without data takes the same opcode as a read.
  return Form3(phase == Phase::Out ? 0xEA : 0xEB, 0x81, admin, phase, length);
}

Cdb Form3Done(bool admin, Phase phase) { return Form3(0xEB, 0x82, admin, phase, kNvmeCompletion); }

Cdb Form3Identify() { return Make(16, {0xE6, 0x06, 0x00, 0x01}); }

Cdb Form4Stage(bool admin) { return Make(12, {0xE5, 0x40, 0x00, 0xF7, static_cast<std::uint8_t>(admin ? 0 : 1)}); }

Cdb Form4Data(Phase phase, std::uint32_t length) {
  // The little-endian length is split around the step byte 0xF8: 0x12345 gives 45 23 F8 01 00 in
  // bytes 1 to 5.
  return Make(12, {static_cast<std::uint8_t>(phase == Phase::Out ? 0xE5 : 0xE4), static_cast<std::uint8_t>(length),
                   static_cast<std::uint8_t>(length >> 8), 0xF8, static_cast<std::uint8_t>(length >> 16),
                   static_cast<std::uint8_t>(length >> 24), PhaseCode(phase)});
}

// Unlike Form3Done it needs neither the queue nor the phase; 0xF9 follows the 0xF7 of the stage
// and the 0xF8 of the data.
Cdb Form4Done() { return Make(12, {0xE4, 0x10, 0x00, 0xF9}); }

}  // namespace rle::cdb
