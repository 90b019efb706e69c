/*
 * Tunnels NVMe admin commands through vendor SCSI CDBs in three steps: the 64-byte command entry
 * is stored, run with its data phase, and its completion handed back. Execute picks the CDB form;
 * each form decodes and checks its own layout, then all share TakeCommand, RunData and Completion.
 * The stored command, the flag telling whether it ran and the last completion live on between
 * calls, so the steps must arrive in that order. Reading the completion ends the command.
 */
#include "virtualdrive/UsbNvmeBridge.h"

#include <algorithm>
#include <cstring>

#include "virtualdrive/DriveBytes.h"
#include "virtualdrive/ScsiAnswers.h"

namespace rle::vdrive {

using namespace bytes;
using stack::DataDirection;
using stack::ScsiCommand;
using stack::ScsiOutcome;

namespace {
constexpr std::size_t kForm2Block = 512;
constexpr std::size_t kEntryBytes = 64;

ScsiOutcome OutOfSequence() { return CheckCondition(kSenseIllegalRequest, kAscSequenceError); }

// Sets a minimum, not an exact size: a longer buffer passes, and callers must then touch just the
// part they asked for.
bool Carries(const ScsiCommand& c, DataDirection direction, std::size_t length) {
  return c.direction == direction && c.data.size() >= length;
}
}  // namespace

bool UsbNvmeBridge::Claims(std::uint32_t form, std::uint8_t opcode) {
  switch (form) {
    case 2: return opcode == 0xA1;
    case 3: return opcode == 0xEA || opcode == 0xEB || opcode == 0xE6;
    case 4: return opcode == 0xE4 || opcode == 0xE5;
    default: return false;
  }
}

// Once Claims has passed, the form can only be 2, 3 or 4, so the last return needs no test of its
// own.
ScsiOutcome UsbNvmeBridge::Execute(std::uint32_t form, const ScsiCommand& c) {
  if (!Claims(form, c.cdb[0])) return CheckCondition(kSenseIllegalRequest, kAscInvalidOpcode);
  if (form == 2) return Form2(c);
  if (form == 3) return Form3(c);
  return Form4(c);
}

// Stores the entry without running it, replacing any command still pending. Clearing ran_ lets
// Completion know that no data phase has run it yet. Form 2 passes offset 8, so its buffer must
// hold 72 bytes.
ScsiOutcome UsbNvmeBridge::TakeCommand(const ScsiCommand& c, std::size_t offset) {
  if (!Carries(c, DataDirection::Out, offset + kEntryBytes)) return InvalidField();
  pending_ = NvmeCommand::FromEntry(c.data.subspan(offset, kEntryBytes));
  ran_ = false;
  return Good(static_cast<std::uint32_t>(c.data.size()));
}

// The length check comes before execution, so a short buffer leaves the command pending and unrun.
// With no data direction both spans stay empty.
ScsiOutcome UsbNvmeBridge::RunData(const ScsiCommand& c, std::uint32_t length) {
  if (!pending_) return OutOfSequence();
  if (c.data.size() < length) return InvalidField();
  std::uint32_t moved = 0;
  std::span<std::uint8_t> in;
  std::span<const std::uint8_t> out;
  if (c.direction == DataDirection::In) in = c.data.first(length);
  if (c.direction == DataDirection::Out) out = c.data.first(length);
  completion_ = nvme_.Execute(*pending_, in, out, moved);
  ran_ = true;
  return Good(c.direction == DataDirection::Out ? length : moved);
}

// A command that had no data phase is run here with empty buffers, as in form 3 when 82h directly
// follows 80h. Clearing pending_ means a second read returns the same completion without running
// anything, while a further data phase is out of sequence.
const NvmeCompletion& UsbNvmeBridge::Completion() {
  if (pending_ && !ran_) {
    std::uint32_t moved = 0;
    completion_ = nvme_.Execute(*pending_, {}, {}, moved);
  }
  pending_.reset();
  ran_ = false;
  return completion_;
}

ScsiOutcome UsbNvmeBridge::SendCompletion(const ScsiCommand& c) {
  // Must precede Completion(), which drops the pending command: after a refusal here the
  // completion can still be fetched with a larger buffer.
  if (!Carries(c, DataDirection::In, 16)) return InvalidField();
  const auto entry = Completion().Entry();
  std::copy(entry.begin(), entry.end(), c.data.begin());
  return Good(16);
}

// Form 2: opcode A1; byte 1 = 80h for admin commands plus the step (0 command block, 1..3 data phase
// without data / in / out, 0Fh completion block); bytes 3..5 the length, big-endian.
ScsiOutcome UsbNvmeBridge::Form2(const ScsiCommand& c) {
  if (c.cdb.size() < 12) return InvalidField();
  const std::uint8_t step = c.cdb[1] & 0x0F;
  // Bytes 00h 10h 00h give 4096.
  const std::uint32_t length = static_cast<std::uint32_t>(c.cdb[3]) << 16 | c.cdb[4] << 8 | c.cdb[5];
  if (step == 0) {
    if (!Carries(c, DataDirection::Out, kForm2Block) || std::memcmp(c.data.data(), "NVME", 4) != 0)
      return InvalidField();
    return TakeCommand(c, 8);
  }
  if (step >= 1 && step <= 3) {
    // Step 1 accepts whatever direction the transfer has, because its length is forced to 0 and no
    // data reaches the controller.
    const DataDirection want = step == 1 ? c.direction : step == 2 ? DataDirection::In : DataDirection::Out;
    if (c.direction != want && step != 1) return InvalidField();
    return RunData(c, step == 1 ? 0 : length);
  }
  if (step == 0x0F) {
    if (!Carries(c, DataDirection::In, kForm2Block)) return InvalidField();
    // Clears the block first so that the gap in bytes 4..7 and everything after the completion
    // entry read as zero.
    std::fill(c.data.begin(), c.data.end(), 0);
    std::memcpy(c.data.data(), "NVME", 4);
    const auto entry = Completion().Entry();
    std::copy(entry.begin(), entry.end(), c.data.begin() + 8);
    return Good(kForm2Block);
  }
  return InvalidField();
}

// Form 3: EAh/EBh with 5Ah in byte 1; byte 2 80h command, 81h data, 82h completion; bytes 10..13 the
// length, big-endian. E6h 06h reads the identify-controller data in one go.
ScsiOutcome UsbNvmeBridge::Form3(const ScsiCommand& c) {
  if (c.cdb.size() < 16) return InvalidField();
  // Independent of the three steps: a pending command stays as it is. A short buffer gets the
  // start of the data, and the count reports what was copied.
  if (c.cdb[0] == 0xE6) {
    if (c.cdb[1] != 0x06 || c.direction != DataDirection::In) return InvalidField();
    const std::vector<std::uint8_t> id = nvme_.IdentifyController();
    const std::size_t n = std::min(id.size(), c.data.size());
    std::copy_n(id.begin(), n, c.data.begin());
    return Good(static_cast<std::uint32_t>(n));
  }
  if (c.cdb[1] != 0x5A) return InvalidField();
  const std::uint32_t length = GetBe32(&c.cdb[10]);
  switch (c.cdb[2]) {
    case 0x80:
      if (c.cdb[0] != 0xEA || length != kEntryBytes) return InvalidField();
      return TakeCommand(c, 0);
    case 0x81:
      // EAh must go with data from the host and EBh must not; a zero length lifts the rule. EBh
      // with 4096 bytes from the host is refused.
      if ((c.cdb[0] == 0xEA) != (c.direction == DataDirection::Out) && length != 0) return InvalidField();
      return RunData(c, length);
    case 0x82:
      if (c.cdb[0] != 0xEB) return InvalidField();
      return SendCompletion(c);
    default: return InvalidField();
  }
}

// Form 4: E5h 40h 00h F7h takes the command; E4h/E5h with F8h in byte 3 the data (length in bytes
// 1, 2, 4 and 5, little-endian; byte 6 the direction); E4h 10h 00h F9h returns the completion.
ScsiOutcome UsbNvmeBridge::Form4(const ScsiCommand& c) {
  if (c.cdb.size() < 12) return InvalidField();
  switch (c.cdb[3]) {
    case 0xF7:
      if (c.cdb[0] != 0xE5 || GetLe16(&c.cdb[1]) != kEntryBytes) return InvalidField();
      return TakeCommand(c, 0);
    case 0xF8: {
      // Byte 3 holds the step, so the length is split around it: bytes 1 and 2 of 00h 02h give
      // 512, and 01h in byte 4 adds 65536.
      const std::uint32_t length =
          GetLe16(&c.cdb[1]) | static_cast<std::uint32_t>(c.cdb[4]) << 16 | static_cast<std::uint32_t>(c.cdb[5]) << 24;
      const bool in = c.cdb[0] == 0xE4;
      if (length != 0 && in != (c.direction == DataDirection::In)) return InvalidField();
      return RunData(c, length);
    }
    case 0xF9:
      if (c.cdb[0] != 0xE4) return InvalidField();
      return SendCompletion(c);
    default: return InvalidField();
  }
}

}  // namespace rle::vdrive
