/*
 * Plays the ATA side of a virtual drive behind SCSI pass-through commands. Both CDB lengths are
 * reduced to one set of registers by PassThrough, and Run then checks the transfer and carries out
 * the command. Identify data is built from the drive state shared through the core, and the two
 * password commands change that state and report it with Changed. Malformed requests end as an
 * invalid field, while commands the drive refuses end as an ATA abort.
 */
#include "virtualdrive/AtaDevice.h"

#include <algorithm>

#include "virtualdrive/DriveBytes.h"
#include "virtualdrive/NvmeController.h"
#include "virtualdrive/ScsiAnswers.h"

namespace rle::vdrive {

using namespace bytes;
using rle::DataDirection;
using stack::ScsiCommand;
using stack::ScsiOutcome;

namespace {
constexpr std::size_t kBlock = 512;
constexpr std::uint8_t kPioIn = 4;
constexpr std::uint8_t kPioOut = 5;

// ATA strings hold two characters per word, the first in the high byte.
void PutAtaString(std::array<std::uint8_t, 512>& d, int firstWord, int words, const std::string& text) {
  std::uint8_t* p = &d[static_cast<std::size_t>(firstWord) * 2];
  PutPadded(p, static_cast<std::size_t>(words) * 2, text);
  // Swapped after the padding, so that the filler is in word order too: "AB" is stored as 'B',
  // 'A'.
  for (int i = 0; i < words; ++i) std::swap(p[2 * i], p[2 * i + 1]);
}

// Words are stored low byte first: word 49 with 0x0300 puts 00 at byte 98 and 03 at byte 99.
void PutWord(std::array<std::uint8_t, 512>& d, int word, std::uint16_t value) {
  PutLe16(&d[static_cast<std::size_t>(word) * 2], value);
}

// A failed ATA command: ABORTED COMMAND in fixed-format sense, the ATA error and status in the
// information bytes. Fixed format, so the host sees a failure and not the tolerated register return.
ScsiOutcome AtaAbort() {
  ScsiOutcome out = CheckCondition(kSenseAborted, 0x00, 0x00);
  out.sense[3] = 0x04;  // ABRT
  out.sense[4] = 0x51;  // DRDY, ERR
  return out;
}
}  // namespace

std::array<std::uint8_t, 512> AtaDevice::Identify() const {
  const DriveState& s = core_.State();
  // Zero-filled, so words not set below read as 0. The block is built anew on each call and so
  // shows the current security state.
  std::array<std::uint8_t, 512> d{};
  PutWord(d, 0, 0x0040);  // fixed device
  PutAtaString(d, 10, 10, s.presentation.serial);
  PutAtaString(d, 23, 4, s.presentation.revision);
  PutAtaString(d, 27, 20, s.presentation.model);
  PutWord(d, 49, 0x0300);  // LBA and DMA
  PutWord(d, 60, 0x6DB0);
  PutWord(d, 61, 0x7470);
  PutWord(d, 76, 0x0006);  // SATA gen 1 and 2
  PutWord(d, 77, 0x0004);  // negotiated: gen 2
  PutWord(d, 80, 0x01F0);
  PutWord(d, 82, 0x0002);  // security feature set supported
  PutWord(d, 85, s.security.enabled ? 0x0002 : 0x0000);
  PutWord(d, 89, 0x0002);
  PutWord(d, 92, s.security.ataMasterPasswordId);
  // The bits add up: a drive that is enabled and locked at maximum level reports 0x0127.
  std::uint16_t security = 0x0001 | 0x0020;  // supported, enhanced erase supported
  if (s.security.enabled) security |= 0x0002;
  if (s.security.locked) security |= 0x0004;
  if (s.security.ataMaximumLevel) security |= 0x0100;
  PutWord(d, 128, security);
  d[510] = 0xA5;
  std::uint8_t sum = 0;
  // The last byte brings the sum of all 512 bytes to 0 modulo 256: a sum of 0x30 gives 0xD0. It
  // must be computed last, as a later change to any byte would break it.
  for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + d[i]);
  d[511] = static_cast<std::uint8_t>(-sum);
  return d;
}

// The numbers follow the field order of RegisterOffsets: CDB length, features, count, low LBA,
// command.
ScsiOutcome AtaDevice::PassThrough16(const ScsiCommand& c) { return PassThrough(c, {16, 4, 6, 8, 14}); }
ScsiOutcome AtaDevice::PassThrough12(const ScsiCommand& c) { return PassThrough(c, {12, 3, 4, 5, 9}); }

ScsiOutcome AtaDevice::PassThrough(const ScsiCommand& c, const RegisterOffsets& at) {
  // Must come first, because the fixed offsets below are read without further checks.
  if (c.cdb.size() < at.cdbLength) return InvalidField();
  TaskFile t;
  // The protocol sits in bits 1 to 4: a byte of 0x08 gives 4, PIO in, and 0x0A gives 5, PIO out.
  t.protocol = (c.cdb[1] >> 1) & 0x0F;
  t.checkCondition = (c.cdb[2] & 0x20) != 0;
  t.features = c.cdb[at.features];
  t.count = c.cdb[at.count];
  t.lbaLow = c.cdb[at.lbaLow];
  t.command = c.cdb[at.command];
  return Run(t, c);
}

ScsiOutcome AtaDevice::Run(const TaskFile& t, const ScsiCommand& c) {
  const bool wantsIn = t.protocol == kPioIn;
  const bool wantsOut = t.protocol == kPioOut;
  // The size check holds for every command, so the cases below can copy or read a full block.
  // Other protocols get past this test but fail in each case, as these need PIO in or PIO out.
  if ((wantsIn && c.direction != DataDirection::In) || (wantsOut && c.direction != DataDirection::Out) ||
      c.data.size() < kBlock)
    return InvalidField();
  bool ok = false;
  std::uint32_t moved = 0;
  switch (t.command) {
    case kIdentify:
      if (!wantsIn) break;
      {
        const auto id = Identify();
        std::copy(id.begin(), id.end(), c.data.begin());
      }
      moved = kBlock;
      ok = true;
      break;
    case kTrustedReceive:
      // Only protocol 0, the list of supported protocols, is answered.
      if (!wantsIn || t.features != 0) break;
      {
        const auto list = SecurityProtocolList();
        std::copy_n(list.begin(), kBlock, c.data.begin());
      }
      moved = kBlock;
      ok = true;
      break;
    case kSetPassword:
      ok = wantsOut && SetPassword(c.data.first(kBlock));
      moved = kBlock;
      break;
    case kDisablePassword:
      ok = wantsOut && DisablePassword(c.data.first(kBlock));
      moved = kBlock;
      break;
    default: break;
  }
  if (!ok) return AtaAbort();
  // When the host asked for the registers, success is also returned through them, with a status
  // that has no error bit.
  return t.checkCondition ? AtaRegistersReturned(0x50, 0x00, moved) : Good(moved);
}

bool AtaDevice::SetPassword(std::span<const std::uint8_t> block) {
  SecurityState& sec = core_.State().security;
  // A locked drive refuses before anything is changed.
  if (sec.locked) return false;
  const std::uint16_t control = GetLe16(&block[0]);
  const std::string password = GetText(&block[2], kPasswordBytes);
  // Bit 0 selects the master password. Setting it does not turn security on; only a user password
  // does.
  if (control & 0x0001) {
    const std::uint16_t id = GetLe16(&block[34]);
    sec.masterPassword = password;
    sec.masterSet = true;
    // Identifiers 0000h and FFFFh leave the stored identifier as it is.
    if (id != 0x0000 && id != 0xFFFF) sec.ataMasterPasswordId = id;
  } else {
    sec.ataUserPassword = password;
    sec.ataMaximumLevel = (control & 0x0100) != 0;
    sec.enabled = true;
    sec.note = GetText(&block[256], kCommentBytes);
  }
  core_.Changed();
  return true;
}

bool AtaDevice::DisablePassword(std::span<const std::uint8_t> block) {
  SecurityState& sec = core_.State().security;
  if (sec.locked || !sec.enabled) return false;
  const bool master = (GetLe16(&block[0]) & 0x0001) != 0;
  const std::string password = GetText(&block[2], kPasswordBytes);
  // At maximum level the master password is refused even if it is right. The masterSet test keeps
  // a master password that was never set from matching an empty one.
  const bool matches = master ? (!sec.ataMaximumLevel && sec.masterSet && password == sec.masterPassword)
                              : password == sec.ataUserPassword;
  if (!matches) return false;
  // The master password and its identifier stay stored; just the user password and the note are
  // cleared.
  sec.enabled = false;
  sec.ataUserPassword.clear();
  sec.note.clear();
  core_.Changed();
  return true;
}

}  // namespace rle::vdrive
