/*
 * Answers the commands a host sends. ExecuteScsi sleeps the latency, then under the drive's lock
 * checks presence and transport faults, lets Dispatch route the command by operation code and
 * drive family, stores a changed state and settles a pending removal; handlers run after the lock
 * is released. A vendor command takes two kinds of CDB: VendorWrite runs the frame and posts its
 * reply, and VendorRead polls for that reply and fetches it. NVMe admin commands skip this path
 * and go straight to the controller.
 */
#include <algorithm>
#include <optional>

#include "virtualdrive/AtaDevice.h"
#include "virtualdrive/DirectFirmware.h"
#include "virtualdrive/DriveBytes.h"
#include "virtualdrive/DriveCore.h"
#include "virtualdrive/NvmeController.h"
#include "virtualdrive/ReplyChannel.h"
#include "virtualdrive/ScsiAnswers.h"
#include "virtualdrive/UsbNvmeBridge.h"
#include "virtualdrive/VendorFirmware.h"
#include "virtualdrive/VirtualDrive.h"

namespace rle::vdrive {

using namespace bytes;
using stack::DataDirection;
using stack::ScsiCommand;
using stack::ScsiOutcome;

namespace {
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kSecurityProtocolIn = 0xA2;
constexpr std::uint8_t kVendorWrite = 0xE3;
constexpr std::uint8_t kVendorRead = 0xE2;
constexpr std::uint8_t kDirect = 0xEE;
constexpr std::uint8_t kSat16 = 0x85;
constexpr std::uint8_t kSat12 = 0xA1;
constexpr std::uint8_t kReplyStatus = 0xBA;
constexpr std::uint8_t kReplyRead = 0xB8;
constexpr std::uint8_t kProbe = 0x92;
// Code (1 byte), timeout (2) and payload length (2), the last two little-endian.
constexpr std::size_t kFrameHeader = 5;
constexpr std::size_t kMaxFrame = 512;
constexpr std::size_t kProbeBytes = 96;
constexpr std::size_t kOversizedChunk = 200;
constexpr std::size_t kKeptFrames = 256;

// The smallest of the host's buffer, the answer and the limit wins: a buffer of 64, 96 bytes of
// data and a limit of 36 copy 36.
std::uint32_t CopyIn(std::span<std::uint8_t> to, const std::vector<std::uint8_t>& from, std::size_t limit) {
  const std::size_t n = std::min({to.size(), from.size(), limit});
  std::copy_n(from.begin(), n, to.begin());
  return static_cast<std::uint32_t>(n);
}

// Reads that never touch the stored state; every other command may.
bool MayChangeState(std::uint8_t op) {
  return op != kTestUnitReady && op != kInquiry && op != kSecurityProtocolIn && op != kVendorRead;
}

// A CDB that carries a new command to the firmware (a continue only moves the reply on).
bool StartsCommand(const ScsiCommand& c) {
  if (c.cdb[0] == kDirect || c.cdb[0] == kSat16 || c.cdb[0] == kSat12) return true;
  // Empty data is ruled out before its first byte is read. A malformed frame still counts, as
  // VendorWrite checks it only later.
  return c.cdb[0] == kVendorWrite && !c.data.empty() && c.data[0] != vc::kContinue;
}

// Counts one use of a fault; true while it lasts.
bool Take(int& remaining) {
  if (remaining <= 0) return false;
  --remaining;
  return true;
}
}  // namespace

ScsiOutcome VirtualDrive::ExecuteScsi(const ScsiCommand& command) {
  std::uint32_t latency = 0;
  {
    std::lock_guard lock(mutex_);
    latency = options_.latencyMs;
  }
  // Slept without the lock, so other threads can use or unplug the drive meanwhile; presence is
  // checked after the sleep.
  if (latency > 0) clock_.SleepMs(latency);
  ScsiOutcome outcome;
  std::function<void()> removed;
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    if (!present_) return TransportFailure(win_error::kDeviceNotConnected);
    if (command.cdb.empty()) return InvalidField();
    const bool startsCommand = StartsCommand(command);
    // Counted before the faults are checked: with afterCommands 2 the third command makes the
    // count 3, and 3 > 2 arms them.
    if (startsCommand) ++commandsSeen_;
    // Take comes last because it uses up a count, so a command with another operation code costs
    // none. A command hit here fails without running.
    if ((faults_.transportErrorOpcode < 0 || faults_.transportErrorOpcode == command.cdb[0]) && FaultsArmed() &&
        Take(faults_.transportErrors))
      return TransportFailure(faults_.transportErrorCode);
    // The state before a command that may change it, so that a change the file cannot take is undone:
    // the drive and its file never disagree.
    std::optional<DriveState> before;
    // Only a write to a file can fail, so a drive without one skips the copy.
    if (!options_.statePath.empty() && MayChangeState(command.cdb[0])) before = core_->State();
    outcome = Dispatch(command);
    const bool stateChanged = core_->TakeChanged();
    // Taken before the write, so the handler also runs for a change that is then undone.
    if (stateChanged) changed = onChanged_;
    if (stateChanged && !Store()) {
      if (before) core_->State() = std::move(*before);
      // A write that did not happen must not look done (an ATA pass-through that asked for its registers
      // reports success as a check condition too).
      if (outcome.transportError == 0) {
        // A vendor write was already accepted, so its failure goes into the reply the host reads
        // next, in place of the one posted; other commands fail directly. A vendor write that was
        // itself rejected keeps its answer.
        if (command.cdb[0] != kVendorWrite)
          outcome = CheckCondition(0x03, 0x0C);
        else if (outcome.status == kStatusGood)
          replies_->Post(std::vector<std::uint8_t>{static_cast<std::uint8_t>(Refusal::StorageFailed)}, false, {});
      }
    }
    if (TakeRemoval()) removed = onRemoved_;
  }
  if (changed) changed();
  if (removed) removed();
  return outcome;
}

// Dispatch only marks a removal, because the command's change must still be stored. Here the mark
// is spent, and a reply left unread goes with the drive.
bool VirtualDrive::TakeRemoval() {
  if (!removalPending_) return false;
  removalPending_ = false;
  present_ = false;
  replies_->Clear();
  return true;
}

// Needs mutex_ held and a CDB of at least one byte. The first three codes are answered for both
// families; a code that no branch takes ends as an invalid opcode.
ScsiOutcome VirtualDrive::Dispatch(const ScsiCommand& c) {
  const DriveState& s = core_->State();
  const bool vendorFamily = s.family == DriveFamily::VendorCommand;
  const std::uint8_t op = c.cdb[0];
  if (op == kTestUnitReady) return Good();
  if (op == kInquiry) return Inquiry(c);
  if (op == kSecurityProtocolIn) return SecurityProtocolIn(c);
  if (vendorFamily) {
    if (op == kVendorWrite) return VendorWrite(c);
    if (op == kVendorRead) return VendorRead(c);
    if (UsbNvmeBridge::Claims(s.presentation.bridgeForm, op)) return bridge_->Execute(s.presentation.bridgeForm, c);
  } else if (op == kDirect || op == kSat16 || op == kSat12) {
    const ScsiOutcome outcome = op == kDirect  ? direct_->Execute(c)
                                : op == kSat16 ? ata_->PassThrough16(c)
                                               : ata_->PassThrough12(c);
    // Pulled while the command ran: it took effect, but its answer never reaches the host.
    if (faults_.removeDuringNextCommand && FaultsArmed()) {
      faults_.removeDuringNextCommand = false;
      removalPending_ = true;
      return TransportFailure(win_error::kDeviceNotConnected);
    }
    return outcome;
  }
  return CheckCondition(kSenseIllegalRequest, kAscInvalidOpcode);
}

ScsiOutcome VirtualDrive::Inquiry(const ScsiCommand& c) const {
  if (c.direction != DataDirection::In || c.cdb.size() < 6) return InvalidField();
  const DrivePresentation& p = core_->State().presentation;
  const std::size_t allocation = GetBe16(&c.cdb[3]);
  std::vector<std::uint8_t> data;
  if ((c.cdb[1] & 0x01) != 0) {  // vital product data
    if (c.cdb[2] == 0x00) {
      data = {0x00, 0x00, 0x00, 2, 0x00, 0x80};
    } else if (c.cdb[2] == 0x80) {
      data.assign(4 + p.serial.size(), 0);
      data[1] = 0x80;
      // The length leaves out the four header bytes: a serial of 20 characters gives 24 bytes with
      // 20 here.
      data[3] = static_cast<std::uint8_t>(p.serial.size());
      std::copy(p.serial.begin(), p.serial.end(), data.begin() + 4);
    } else {
      return InvalidField();
    }
  } else {
    data.assign(96, 0);
    data[0] = 0x00;                    // direct-access block device
    data[1] = p.removable ? 0x80 : 0;  // removable medium
    data[2] = 0x06;
    data[3] = 0x02;
    // Bytes that follow this one: 96 - 5 = 91.
    data[4] = 91;
    PutPadded(&data[8], 8, p.vendor);
    PutPadded(&data[16], 16, p.product);
    PutPadded(&data[32], 4, p.revision);
  }
  return Good(CopyIn(c.data, data, allocation));
}

ScsiOutcome VirtualDrive::SecurityProtocolIn(const ScsiCommand& c) const {
  if (c.direction != DataDirection::In || c.cdb.size() < 12) return InvalidField();
  if (c.cdb[1] != 0x00 || GetBe16(&c.cdb[2]) != 0) return InvalidField();
  return Good(CopyIn(c.data, SecurityProtocolList(), GetBe32(&c.cdb[6])));
}

ScsiOutcome VirtualDrive::VendorWrite(const ScsiCommand& c) {
  if (c.cdb.size() < 16 || c.direction != DataDirection::Out || c.cdb[4] != 0x38 || c.cdb[6] != 0x01 ||
      c.cdb[9] != 0xE1)
    return InvalidField();
  const std::uint32_t length = GetLe32(&c.cdb[12]);
  if (length < kFrameHeader || length > kMaxFrame || c.data.size() < length) return InvalidField();
  const std::uint8_t* frame = c.data.data();
  const std::uint8_t code = frame[0];
  const std::uint16_t timeout = GetLe16(frame + 1);
  const std::uint16_t payloadLength = GetLe16(frame + 3);
  // The CDB and the frame must agree: 33 payload bytes need a length of 38. The 512-byte cap
  // therefore allows at most 507 payload bytes.
  if (kFrameHeader + payloadLength != length) return CheckCondition(kSenseIllegalRequest, 0x26);
  // Keeps the latest 256 frames, continues included, and drops the oldest first.
  if (frames_.size() >= kKeptFrames) frames_.erase(frames_.begin());
  frames_.push_back({code, timeout, payloadLength});
  if (code == vc::kContinue) {
    replies_->Continue();
    return Good(length);
  }
  // Runs before the reply faults are looked at, so a lost reply or a removal leaves the command's
  // effect in place.
  const VendorAnswer answer = vendor_->Execute(code, c.data.subspan(kFrameHeader, payloadLength));
  // The counters below are tested behind hit, so commands outside the plan use up none of them;
  // neverReady is a switch and does not run out.
  const bool hit = FaultsArmed() && (faults_.vendorCommand < 0 || faults_.vendorCommand == code);
  if (hit && faults_.removeDuringNextCommand) {
    faults_.removeDuringNextCommand = false;
    removalPending_ = true;
    return Good(length);
  }
  if (hit && Take(faults_.lostReplies)) {
    // Without this, a reply left from an earlier command could be read as the answer to this one.
    replies_->Clear();
    return Good(length);
  }
  ReplyChannel::Shape shape;
  shape.readyAtMs = clock_.TickMs() + options_.replyDelayMs;
  shape.chunkData = options_.chunkData;
  shape.neverReady = hit && faults_.neverReady;
  shape.invalidFlags = hit && Take(faults_.invalidChunkFlags);
  if (hit && Take(faults_.oversizedChunks)) shape.announceLength = kOversizedChunk;
  replies_->Post(answer.data, answer.valid, shape);
  return Good(length);
}

ScsiOutcome VirtualDrive::VendorRead(const ScsiCommand& c) {
  if (c.cdb.size() < 16 || c.direction != DataDirection::In) return InvalidField();
  const std::uint32_t length = GetLe32(&c.cdb[12]);
  const std::uint64_t now = clock_.TickMs();
  if (c.cdb[4] == kReplyStatus && c.cdb[6] == 0x01) {
    if (length != 4 || c.data.size() < 4) return InvalidField();
    PutLe32(c.data.data(), replies_->PendingCount(now));
    return Good(4);
  }
  if (c.cdb[4] == kReplyRead && c.cdb[6] == 0x01) {
    if (c.data.size() < length) return InvalidField();
    const std::uint32_t n = replies_->Read(now, c.data.first(length));
    // A read that yields no bytes is reported as an error, not as an empty success.
    if (n == 0) return CheckCondition(kSenseIllegalRequest, kAscSequenceError);
    return Good(n);
  }
  if (c.cdb[4] == kProbe && GetBe32(&c.cdb[8]) == 0x004000AC && length == kProbeBytes) {
    if (c.data.size() < kProbeBytes) return InvalidField();
    return Good(CopyIn(c.data, vendor_->ProbeData(), kProbeBytes));
  }
  return InvalidField();
}

// Serves the vendor family only and applies neither latency nor the fault plan. The direction
// fills at most one span and leaves the other empty. An NVMe failure travels in the status, while
// the transport error in the first field stays 0.
stack::NvmeOutcome VirtualDrive::ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) {
  std::lock_guard lock(mutex_);
  if (!present_) return {win_error::kDeviceNotConnected, 0, 0, 0};
  if (core_->State().family != DriveFamily::VendorCommand) return {win_error::kNotSupported, 0, 0, 0};
  NvmeCommand nvme;
  nvme.opcode = command.opcode;
  nvme.nsid = command.nsid;
  nvme.cdw = command.cdw;
  std::span<std::uint8_t> in;
  std::span<const std::uint8_t> out;
  if (command.direction == DataDirection::In) in = command.data;
  if (command.direction == DataDirection::Out) out = command.data;
  std::uint32_t moved = 0;
  const NvmeCompletion done = nvme_->Execute(nvme, in, out, moved);
  return {0, done.status, done.dw0, moved};
}

}  // namespace rle::vdrive
