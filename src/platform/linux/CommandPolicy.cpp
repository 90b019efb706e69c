#include "platform/linux/CommandPolicy.h"

#include <cstdio>

namespace rle::linuxdev {

namespace {
using stack::DataDirection;

constexpr std::uint8_t kAtaPasswordProtocol = 0xEF;

bool AllowedAtaCommand(std::uint8_t command) {
  switch (command) {
    case 0xEC:  // IDENTIFY DEVICE
    case 0x5C:  // TRUSTED RECEIVE
    case 0x5E:  // TRUSTED SEND
    case 0xF1:  // SECURITY SET PASSWORD
    case 0xF6:  // SECURITY DISABLE PASSWORD
      return true;
    default:
      return false;
  }
}

std::string Hex(const char* what, unsigned value) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %02Xh", what, value);
  return text;
}

std::string NotSent(const char* what, unsigned value) { return Hex(what, value) + " is not a command this tool sends"; }

std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// A bridge's staged NVMe command: the submission entry starts at `at` in the data that goes out.
std::string RefuseStaged(std::span<const std::uint8_t> data, std::size_t at) {
  if (data.size() < at + 64) return "bridge command without its NVMe submission entry";
  return RefuseNvmeAdmin(data[at], Le32(data, at + 40));
}

std::string Direction(DataDirection actual, DataDirection wanted, std::uint8_t opcode) {
  return actual == wanted ? std::string() : Hex("wrong data direction for CDB", opcode);
}
}  // namespace

std::string RefuseNvmeAdmin(std::uint8_t opcode, std::uint32_t cdw10) {
  const unsigned protocol = cdw10 >> 24;
  switch (opcode) {
    case 0x06:  // IDENTIFY
    case 0x0A:  // GET FEATURES
      return {};
    case 0x82:  // SECURITY RECEIVE
      return protocol == 0 || protocol == kAtaPasswordProtocol ? std::string() : NotSent("security protocol", protocol);
    case 0x81:  // SECURITY SEND
      return protocol == kAtaPasswordProtocol ? std::string() : NotSent("security protocol", protocol);
    default:
      return NotSent("NVMe admin opcode", opcode);
  }
}

std::string RefuseScsi(std::span<const std::uint8_t> cdb, DataDirection direction,
                       std::span<const std::uint8_t> dataOut) {
  if (cdb.size() < 6 || cdb.size() > 16) return "CDB length out of range";
  const std::uint8_t op = cdb[0];
  auto at = [&](std::size_t i) -> std::uint8_t { return i < cdb.size() ? cdb[i] : 0; };
  switch (op) {
    case 0x00:  // TEST UNIT READY
      return direction == DataDirection::Out ? Direction(direction, DataDirection::In, op) : std::string();
    case 0x12:  // INQUIRY
      return Direction(direction, DataDirection::In, op);
    case 0xA2:  // SECURITY PROTOCOL IN
      if (at(1) != 0 && at(1) != kAtaPasswordProtocol) return NotSent("security protocol", at(1));
      return Direction(direction, DataDirection::In, op);
    case 0xB5:  // SECURITY PROTOCOL OUT
      if (at(1) != kAtaPasswordProtocol) return NotSent("security protocol", at(1));
      return Direction(direction, DataDirection::Out, op);
    case 0x85:  // ATA PASS-THROUGH (16)
      return AllowedAtaCommand(at(14)) ? std::string() : NotSent("ATA command", at(14));
    case 0xA1: {
      // ATA PASS-THROUGH (12) with PIO in or out, or the NVMe bridge that reuses this opcode.
      if (at(1) == 0x08 || at(1) == 0x0A)
        return AllowedAtaCommand(at(9)) ? std::string() : NotSent("ATA command", at(9));
      const std::uint8_t phase = at(1) & 0x7F;
      if (phase == 0 && at(4) == 0x02) {
        if (direction != DataDirection::Out) return Direction(direction, DataDirection::Out, op);
        return RefuseStaged(dataOut, 8);
      }
      if (phase >= 1 && phase <= 3) return {};
      if (phase == 0x0F) return Direction(direction, DataDirection::In, op);
      return NotSent("ATA PASS-THROUGH (12) protocol byte", at(1));
    }
    case 0xE3:  // vendor frame write
      if (at(4) != 0x38) return NotSent("vendor frame function", at(4));
      return Direction(direction, DataDirection::Out, op);
    case 0xE2:  // vendor reply status, reply read, or the probe read
      if (at(4) != 0xBA && at(4) != 0xB8 && at(4) != 0x92) return NotSent("vendor read function", at(4));
      return Direction(direction, DataDirection::In, op);
    case 0xEE:  // direct vendor command
      return at(1) == 0xA3 ? std::string() : NotSent("direct vendor command", at(1));
    case 0xEA:
    case 0xEB:  // bridge form: stage an entry, move data, read the completion
      if (at(1) != 0x5A) return NotSent("bridge signature", at(1));
      if (at(2) == 0x80) {
        if (op != 0xEA || direction != DataDirection::Out) return Direction(direction, DataDirection::Out, op);
        return RefuseStaged(dataOut, 0);
      }
      if (at(2) == 0x81 || at(2) == 0x82) return {};
      return NotSent("bridge step", at(2));
    case 0xE6:  // the same bridge's identify shortcut
      if (at(1) != 0x06) return NotSent("bridge shortcut", at(1));
      return Direction(direction, DataDirection::In, op);
    case 0xE4:
    case 0xE5:  // bridge form: entry (F7h), data (F8h), completion (F9h)
      if (at(3) == 0xF7) {
        if (op != 0xE5 || direction != DataDirection::Out) return Direction(direction, DataDirection::Out, op);
        return RefuseStaged(dataOut, 0);
      }
      if (at(3) == 0xF8 || at(3) == 0xF9) return {};
      return NotSent("bridge step", at(3));
    default:
      return NotSent("SCSI operation code", op);
  }
}

}  // namespace rle::linuxdev
