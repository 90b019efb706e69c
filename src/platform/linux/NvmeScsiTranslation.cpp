/*
 * Answers three SCSI commands for an NVMe device, sending security transfers as admin commands
 * through the executor the caller supplies. The dispatcher picks by the first CDB byte.
 * SecurityTransfer builds the NVMe command, and its result comes back as a transport error, as
 * sense data made from the NVMe status, or as a success with a byte count. No state is kept
 * between calls.
 */
#include "platform/linux/NvmeScsiTranslation.h"

#include <algorithm>
#include <cstdint>

namespace rle::linuxdev {

namespace {
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kSecurityProtocolIn = 0xA2;
constexpr std::uint8_t kSecurityProtocolOut = 0xB5;
constexpr std::uint8_t kNvmeSecuritySend = 0x81;
constexpr std::uint8_t kNvmeSecurityReceive = 0x82;
constexpr std::uint8_t kCheckCondition = 0x02;

stack::ScsiOutcome CheckCondition(std::uint8_t key, std::uint8_t asc) {
  stack::ScsiOutcome out;
  out.status = kCheckCondition;
  out.sense[0] = 0x70;
  out.sense[2] = key;
  // The additional length counts the bytes after byte 7: 8 + 10 gives the 18 reported as
  // senseLength.
  out.sense[7] = 10;
  out.sense[12] = asc;
  out.senseLength = 18;
  return out;
}

stack::ScsiOutcome FromNvmeStatus(std::uint16_t status) {
  constexpr std::uint8_t kIllegalRequest = 5;
  constexpr std::uint8_t kHardwareError = 4;
  // Bits 8 to 10 hold the status code type, 0 being generic. Higher bits are ignored: 4002h still
  // reads as type 0, code 02h, and becomes ASC 24h.
  const bool generic = ((status >> 8) & 0x7) == 0;
  const std::uint8_t code = status & 0xFF;
  if (generic && code == 0x01) return CheckCondition(kIllegalRequest, 0x20);
  if (generic && code == 0x02) return CheckCondition(kIllegalRequest, 0x24);
  return CheckCondition(kHardwareError, 0x44);
}

stack::ScsiOutcome SecurityTransfer(const stack::ScsiCommand& command, const NvmeAdminExecutor& admin, bool in) {
  const auto cdb = command.cdb;
  // This guard also keeps the fixed-offset reads up to byte 9 in range.
  if (cdb.size() < 12) return CheckCondition(5, 0x24);
  const std::uint32_t count =
      std::uint32_t{cdb[6]} << 24 | std::uint32_t{cdb[7]} << 16 | std::uint32_t{cdb[8]} << 8 | cdb[9];
  const bool inc512 = (cdb[4] & 0x80) != 0;
  // Widened to 64 bits because a 32-bit count times 512 can overflow. A count of 4 with INC_512
  // set asks for 2048 bytes; with a 512-byte buffer the length below becomes 512.
  const std::uint64_t requested = inc512 ? std::uint64_t{count} * 512 : count;
  // Never let the device move more than the buffer the caller gave us.
  const std::uint64_t length = std::min<std::uint64_t>(requested, command.data.size());

  stack::NvmeAdminCommand nvme;
  nvme.opcode = in ? kNvmeSecurityReceive : kNvmeSecuritySend;
  nvme.cdw[0] = std::uint32_t{cdb[1]} << 24 | std::uint32_t{cdb[2]} << 16 | std::uint32_t{cdb[3]} << 8;
  nvme.cdw[1] = static_cast<std::uint32_t>(length);
  nvme.direction = length == 0 ? stack::DataDirection::None : in ? stack::DataDirection::In : stack::DataDirection::Out;
  nvme.data = command.data.first(static_cast<std::size_t>(length));
  nvme.timeoutSeconds = command.timeoutSeconds;
  const stack::NvmeOutcome result = admin(nvme);
  if (result.transportError != 0) return stack::ScsiOutcome{result.transportError, 0, {}, 0, 0};
  if (result.status != 0) return FromNvmeStatus(result.status);
  stack::ScsiOutcome out;
  out.transferred = std::min<std::uint32_t>(result.transferred, static_cast<std::uint32_t>(length));
  return out;
}
}  // namespace

std::optional<stack::ScsiOutcome> TranslateScsiForNvme(const stack::ScsiCommand& command,
                                                       const NvmeAdminExecutor& admin) {
  if (command.cdb.empty()) return std::nullopt;
  switch (command.cdb[0]) {
    case kTestUnitReady: return stack::ScsiOutcome{};
    case kSecurityProtocolIn: return SecurityTransfer(command, admin, true);
    case kSecurityProtocolOut: return SecurityTransfer(command, admin, false);
    default: return std::nullopt;
  }
}

}  // namespace rle::linuxdev
