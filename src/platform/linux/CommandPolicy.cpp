#include "platform/linux/CommandPolicy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "device/CdbForms.h"
#include "device/FrameTable.h"
#include "device/IoRequests.h"
#include "device/NvmeCommand.h"
#include "platform/stack/RequestHandlers.h"
#include "support/Hex.h"

namespace rle::linuxdev {

namespace {
using cdb::Cdb;

constexpr std::uint8_t kAtaPasswordProtocol = 0xEF;
constexpr std::uint16_t kSetPassword = 0x0001;
constexpr std::uint16_t kDisablePassword = 0x0006;
constexpr std::uint32_t kSector = cdb::kAtaSector;
constexpr std::uint32_t kIdentifyLength = 4096;
constexpr std::uint32_t kProtocolList = 512;   // security protocol list and the EFh read through bridges
constexpr std::uint32_t kEfStatusLength = 16;  // SECURITY PROTOCOL IN EFh on a native disk
constexpr std::uint32_t kNativePayload = 36;   // SECURITY PROTOCOL OUT EFh on a native NVMe disk

std::string Hex(const char* what, unsigned value, int digits = 2) {
  return std::string(what) + " " + HexOfNumber(value, digits) + "h";
}

std::string NotSent(const char* what, unsigned value, int digits = 2) {
  return Hex(what, value, digits) + " is not one this tool sends";
}

// One request the tool builds: its CDB, which way data moves and how much.
struct Want {
  Cdb cdb;
  DataDirection direction;
  std::uint32_t length;
};

std::size_t SamePrefix(const ScsiRequestView& r, const Cdb& c) {
  const std::size_t n = std::min<std::size_t>(r.cdb.size(), c.length);
  std::size_t i = 0;
  while (i < n && r.cdb[i] == c.bytes[i]) ++i;
  return i;
}

std::string Compare(const ScsiRequestView& r, const Want& w) {
  const std::uint8_t op = w.cdb.bytes[0];
  if (r.cdb.size() != w.cdb.length)
    return Hex("CDB", op) + " of " + std::to_string(r.cdb.size()) + " bytes is not one this tool sends";
  if (const std::size_t same = SamePrefix(r, w.cdb); same < r.cdb.size()) {
    return Hex("CDB", op) + " with byte " + std::to_string(same) + Hex(" =", r.cdb[same]) +
           " is not one this tool sends";
  }
  if (r.direction != w.direction)
    return Hex("wrong data direction for CDB", op) + " (" + std::string(DirectionName(r.direction)) + ")";
  if (r.length != w.length)
    return Hex("wrong transfer length for CDB", op) + " (" + std::to_string(r.length) + " bytes)";
  return {};
}

// The request agrees with one of `wants`; else the reason given against the closest one.
std::string CompareAny(const ScsiRequestView& r, std::initializer_list<Want> wants) {
  const Want* closest = nullptr;
  std::size_t best = 0;
  for (const Want& w : wants) {
    if (Compare(r, w).empty()) return {};
    const std::size_t same = SamePrefix(r, w.cdb) * 2 + (r.cdb.size() == w.cdb.length ? 1 : 0);
    if (closest == nullptr || same > best) {
      closest = &w;
      best = same;
    }
  }
  return closest ? Compare(r, *closest) : "no request of this tool has that form";
}

std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// ---- ATA -------------------------------------------------------------------------------------------

// The IDE route's request as the storage stack turns it into ATA PASS-THROUGH (16).
Want IdeRoute(std::uint64_t taskFile, bool dataIn, std::uint32_t length) {
  io::AtaPassThroughEx header{};
  header.Length = sizeof header;
  header.AtaFlags = io::kAtaFlagDrdyRequired | (dataIn ? io::kAtaFlagDataIn : io::kAtaFlagDataOut);
  header.DataTransferLength = length;
  for (int i = 0; i < 8; ++i) header.CurrentTaskFile[i] = static_cast<std::uint8_t>(taskFile >> (8 * i));
  const DataDirection direction = dataIn ? DataDirection::In : DataDirection::Out;
  Cdb c;
  const auto bytes = stack::detail::SatCdb(header, direction);
  std::copy(bytes.begin(), bytes.end(), c.bytes.begin());
  c.length = 16;
  return {c, direction, length};
}

// The fields that choose what an ATA command does, before the whole CDB is compared: which command,
// and for the trusted commands which security protocol and protocol-specific value.
std::string RefuseAtaFields(std::uint8_t command, std::uint8_t protocol, std::uint16_t specific) {
  switch (command) {
    case cdb::kAtaIdentify:
    case cdb::kAtaSetPassword:
    case cdb::kAtaDisablePassword: return {};
    case cdb::kAtaTrustedReceive:
      if (protocol != 0) return NotSent("TRUSTED RECEIVE security protocol", protocol);
      return specific == 0 ? std::string() : NotSent("TRUSTED RECEIVE protocol-specific value", specific, 4);
    case cdb::kAtaTrustedSend:
      if (protocol != kAtaPasswordProtocol) return NotSent("TRUSTED SEND security protocol", protocol);
      return specific == kSetPassword || specific == kDisablePassword
                 ? std::string()
                 : NotSent("TRUSTED SEND protocol-specific value", specific, 4);
    default: return NotSent("ATA command", command);
  }
}

std::string RefuseAta16(const ScsiRequestView& r, std::uint8_t at4, std::uint8_t at10, std::uint8_t at12,
                        std::uint8_t command) {
  if (std::string why = RefuseAtaFields(command, at4, static_cast<std::uint16_t>(at10 | at12 << 8)); !why.empty())
    return why;
  using namespace cdb;
  const std::uint32_t block = kSector;
  return CompareAny(r, {{SatIdentify(), DataDirection::In, block},
                        {SatSecurity(kAtaSetPassword), DataDirection::Out, block},
                        {SatSecurity(kAtaDisablePassword), DataDirection::Out, block},
                        IdeRoute(AtaTaskFile(kAtaIdentify), true, block),
                        IdeRoute(AtaTaskFile(kAtaSetPassword), false, block),
                        IdeRoute(AtaTaskFile(kAtaDisablePassword), false, block),
                        // The IDE route sends the password commands themselves, never TRUSTED SEND.
                        IdeRoute(TrustedTaskFile(kAtaTrustedReceive, 0, 0, block), true, block)});
}

std::string RefuseAta12(const ScsiRequestView& r, std::uint8_t protocol, std::uint16_t specific, std::uint8_t command) {
  if (command != cdb::kAtaTrustedReceive && command != cdb::kAtaTrustedSend) return NotSent("ATA command", command);
  if (std::string why = RefuseAtaFields(command, protocol, specific); !why.empty()) return why;
  using namespace cdb;
  return CompareAny(
      r, {{TrustedPassThrough12(false, 0, 0, kSector), DataDirection::In, kSector},
          {TrustedPassThrough12(true, kAtaPasswordProtocol, kSetPassword, kSector), DataDirection::Out, kSector},
          {TrustedPassThrough12(true, kAtaPasswordProtocol, kDisablePassword, kSector), DataDirection::Out, kSector}});
}

// ---- SCSI security protocol -------------------------------------------------------------------------

std::string RefuseSecurityProtocol(const ScsiRequestView& r, bool out, std::uint8_t protocol, std::uint16_t specific) {
  if (out) {
    if (protocol != kAtaPasswordProtocol) return NotSent("SECURITY PROTOCOL OUT security protocol", protocol);
    if (specific != kSetPassword && specific != kDisablePassword)
      return NotSent("SECURITY PROTOCOL OUT protocol-specific value", specific, 4);
    return CompareAny(
        r, {{cdb::SecurityProtocol(true, protocol, kSetPassword, kNativePayload), DataDirection::Out, kNativePayload},
            {cdb::SecurityProtocol(true, protocol, kDisablePassword, kNativePayload), DataDirection::Out,
             kNativePayload}});
  }
  if (protocol != 0 && protocol != kAtaPasswordProtocol)
    return NotSent("SECURITY PROTOCOL IN security protocol", protocol);
  if (specific != 0) return NotSent("SECURITY PROTOCOL IN protocol-specific value", specific, 4);
  return CompareAny(r, {{cdb::SecurityProtocol(false, 0, 0, kProtocolList), DataDirection::In, kProtocolList},
                        {cdb::SecurityProtocol(false, kAtaPasswordProtocol, 0, kEfStatusLength), DataDirection::In,
                         kEfStatusLength}});
}

// ---- NVMe -------------------------------------------------------------------------------------------

// The NVMe admin commands the tool sends, with the transfer each makes.
struct NvmeWant {
  NvmeCommand command;
  DataDirection direction;
  std::uint32_t length;
  bool direct;  // as an admin request of its own (a native disk; its security commands go as SCSI)
  bool staged;  // through the bridges
  bool form3;   // also through the form 3 bridge (which reads the identify data with its own shortcut)
};

const std::array<NvmeWant, 6>& ToolNvmeCommands() {
  static const std::array<NvmeWant, 6> commands = {{
      {nvme::IdentifyController(), DataDirection::In, kIdentifyLength, true, true, false},
      {nvme::GetPowerFeatures(), DataDirection::None, 0, true, false, false},
      {nvme::SecurityReceive(0, 0, kProtocolList), DataDirection::In, kProtocolList, false, true, true},
      {nvme::SecurityReceive(kAtaPasswordProtocol, 0, kProtocolList), DataDirection::In, kProtocolList, false, true,
       true},
      {nvme::SecuritySend(kAtaPasswordProtocol, kSetPassword, kProtocolList), DataDirection::Out, kProtocolList, false,
       true, true},
      {nvme::SecuritySend(kAtaPasswordProtocol, kDisablePassword, kProtocolList), DataDirection::Out, kProtocolList,
       false, true, true},
  }};
  return commands;
}

// Why an admin command's opcode and CDW10 are none the tool sends, naming the field that differs.
std::string RefuseNvmeFields(std::uint8_t opcode, std::uint32_t cdw10) {
  const unsigned protocol = cdw10 >> 24;
  const unsigned specific = (cdw10 >> 8) & 0xFFFF;
  switch (opcode) {
    case nvme::kOpIdentify:
    case nvme::kOpGetFeatures: return {};
    case nvme::kOpSecurityReceive:
      if (protocol != 0 && protocol != kAtaPasswordProtocol)
        return NotSent("SECURITY RECEIVE security protocol", protocol);
      return cdw10 & 0x00FFFFFF ? NotSent("SECURITY RECEIVE CDW10", cdw10, 8) : std::string();
    case nvme::kOpSecuritySend:
      if (protocol != kAtaPasswordProtocol) return NotSent("SECURITY SEND security protocol", protocol);
      if (specific != kSetPassword && specific != kDisablePassword)
        return NotSent("SECURITY SEND protocol-specific value", specific, 4);
      return cdw10 & 0xFF ? NotSent("SECURITY SEND CDW10", cdw10, 8) : std::string();
    default: return NotSent("NVMe admin opcode", opcode);
  }
}

// A bridge's staged submission entry: one of the tool's commands exactly (command identifier, data
// pointers and every other field zero, as the tool sends them). The matching command, or the reason.
const NvmeWant* StagedCommand(std::span<const std::uint8_t> entry, bool form3, std::string& why) {
  if (entry.size() < cdb::kNvmeEntry) {
    why = "bridge command without its NVMe submission entry";
    return nullptr;
  }
  why = RefuseNvmeFields(entry[0], Le32(entry, 40));
  if (!why.empty()) return nullptr;
  for (const NvmeWant& want : ToolNvmeCommands()) {
    if (!want.staged || (form3 && !want.form3)) continue;
    if (std::memcmp(entry.data(), want.command.dw.data(), cdb::kNvmeEntry) == 0) return &want;
  }
  why = Hex("NVMe submission entry for opcode", entry[0]) + " differs from the tool's";
  return nullptr;
}

// The data step of a staged command: one of the transfers the tool's staged commands make.
template <typename Build>
std::string RefuseBridgeData(const ScsiRequestView& r, bool form3, Build build) {
  std::vector<Want> wants;
  for (const NvmeWant& w : ToolNvmeCommands())
    if (w.staged && (!form3 || w.form3)) wants.push_back(Want{build(w.direction, w.length), w.direction, w.length});
  // Report against the closest transfer, preferring one the same way.
  const Want* closest = nullptr;
  std::size_t best = 0;
  for (const Want& w : wants) {
    if (Compare(r, w).empty()) return {};
    const std::size_t score = (w.direction == r.direction ? 100 : 0) + SamePrefix(r, w.cdb);
    if (closest == nullptr || score > best) {
      closest = &w;
      best = score;
    }
  }
  return Compare(r, *closest);
}

std::string RefuseForm2(const ScsiRequestView& r) {
  const std::uint8_t selector = r.cdb.size() > 1 ? r.cdb[1] : 0;
  if ((selector & 0x80) == 0) return Hex("bridge queue selector", selector) + ": the tool uses the admin queue only";
  const std::uint8_t step = selector & 0x7F;
  if (step == 0) {
    if (std::string why = Compare(r, {cdb::Form2Stage(true), DataDirection::Out, cdb::kForm2Block}); !why.empty())
      return why;
    // "NVME", four zero bytes, the entry, then nothing.
    const auto block = r.dataOut;
    if (std::memcmp(block.data(), "NVME\0\0\0\0", 8) != 0) return "bridge staging block without its signature";
    const auto tail = block.subspan(cdb::kForm2EntryOffset + cdb::kNvmeEntry);
    if (std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; }))
      return "bridge staging block with data after its entry";
    std::string why;
    return StagedCommand(block.subspan(cdb::kForm2EntryOffset), false, why) ? std::string() : why;
  }
  if (step == 0x0F) return Compare(r, {cdb::Form2Done(true), DataDirection::In, cdb::kForm2Block});
  if (step >= 1 && step <= 3)
    return RefuseBridgeData(r, false, [](DataDirection p, std::uint32_t n) { return cdb::Form2Data(true, p, n); });
  return NotSent("ATA PASS-THROUGH (12) protocol byte", selector);
}

std::string RefuseForm3(const ScsiRequestView& r) {
  if (r.cdb.size() < 5 || r.cdb[1] != 0x5A) return NotSent("bridge signature", r.cdb.size() > 1 ? r.cdb[1] : 0);
  if (r.cdb[3] != 0) return Hex("bridge queue selector", r.cdb[3]) + ": the tool uses the admin queue only";
  switch (r.cdb[2]) {
    case 0x80: {
      std::string why =
          CompareAny(r, {{cdb::Form3Stage(true, DataDirection::In), DataDirection::Out, cdb::kNvmeEntry},
                         {cdb::Form3Stage(true, DataDirection::Out), DataDirection::Out, cdb::kNvmeEntry}});
      if (!why.empty()) return why;
      const NvmeWant* staged = StagedCommand(r.dataOut, true, why);
      if (staged == nullptr) return why;
      // The step announces which way the staged command's data moves.
      const DataDirection announced = r.cdb[4] == 1 ? DataDirection::In : DataDirection::Out;
      return staged->direction == announced ? std::string()
                                            : "bridge staging step announces the wrong data direction for its entry";
    }
    case 0x81:
      return RefuseBridgeData(r, true, [](DataDirection p, std::uint32_t n) { return cdb::Form3Data(true, p, n); });
    case 0x82:
      return CompareAny(r, {{cdb::Form3Done(true, DataDirection::In), DataDirection::In, cdb::kNvmeCompletion},
                            {cdb::Form3Done(true, DataDirection::Out), DataDirection::In, cdb::kNvmeCompletion}});
    default: return NotSent("bridge step", r.cdb[2]);
  }
}

std::string RefuseForm4(const ScsiRequestView& r) {
  const std::uint8_t step = r.cdb.size() > 3 ? r.cdb[3] : 0;
  switch (step) {
    case 0xF7: {
      if (r.cdb.size() > 4 && r.cdb[4] != 0)
        return Hex("bridge queue selector", r.cdb[4]) + ": the tool uses the admin queue only";
      if (std::string why = Compare(r, {cdb::Form4Stage(true), DataDirection::Out, cdb::kNvmeEntry}); !why.empty())
        return why;
      std::string why;
      return StagedCommand(r.dataOut, false, why) ? std::string() : why;
    }
    case 0xF8: return RefuseBridgeData(r, false, [](DataDirection p, std::uint32_t n) { return cdb::Form4Data(p, n); });
    case 0xF9: return Compare(r, {cdb::Form4Done(), DataDirection::In, cdb::kNvmeCompletion});
    default: return NotSent("bridge step", step);
  }
}

// ---- vendor commands --------------------------------------------------------------------------------

constexpr std::uint32_t kFrameHeader = frame::kHeader;
constexpr std::uint32_t kFrameSize = frame::kSize;
constexpr std::uint32_t kChunk = frame::kChunkSize;

std::string RefuseVendorFrame(const ScsiRequestView& r) {
  const std::uint32_t length = r.cdb.size() == 16 ? Le32(r.cdb, 12) : 0;
  if (length < kFrameHeader || length > kFrameSize) return "vendor frame of a length this tool never writes";
  if (std::string why = Compare(r, {cdb::VendorWrite(length), DataDirection::Out, length}); !why.empty()) return why;
  const auto sent = r.dataOut;
  const std::uint8_t code = sent[0];
  const std::uint16_t timeout = static_cast<std::uint16_t>(sent[1] | sent[2] << 8);
  const std::uint16_t payload = static_cast<std::uint16_t>(sent[3] | sent[4] << 8);
  const frame::FrameRow* want = frame::Find(code);
  if (want == nullptr) return NotSent("vendor command", code);
  if (payload != want->payload || length != kFrameHeader + payload)
    return Hex("wrong payload length for vendor command", code);
  if (code == frame::kContinue.code) {
    // It carries the timeout of the command it continues.
    const auto sameTimeout = [&](const frame::FrameRow& f) { return f.timeoutMs == timeout; };
    const bool known =
        timeout == frame::kImageMs || std::any_of(std::begin(frame::kAll), std::end(frame::kAll), sameTimeout);
    return known ? std::string() : Hex("wrong timeout for vendor command", code);
  }
  if (code == frame::kReadData.code) {
    const std::uint8_t kind = sent[kFrameHeader];
    if (kind > frame::kLastDataKind) return NotSent("vendor data kind", kind);
    return timeout == frame::ReadDataTimeout(kind) ? std::string() : Hex("wrong timeout for vendor command", code);
  }
  return timeout == want->timeoutMs ? std::string() : Hex("wrong timeout for vendor command", code);
}

std::string RefuseVendorRead(const ScsiRequestView& r) {
  const std::uint8_t function = r.cdb.size() > 4 ? r.cdb[4] : 0;
  switch (function) {
    case 0xBA: return Compare(r, {cdb::VendorReplyStatus(), DataDirection::In, 4});
    case 0x92: return Compare(r, {cdb::VendorProbe(frame::kProbeLength), DataDirection::In, frame::kProbeLength});
    case 0xB8: {
      const std::uint32_t count = r.cdb.size() == 16 ? Le32(r.cdb, 12) : 0;
      if (count == 0 || count > kChunk) return "vendor reply read of a length this tool never reads";
      return Compare(r, {cdb::VendorReplyRead(count), DataDirection::In, count});
    }
    default: return NotSent("vendor read function", function);
  }
}

DataDirection DirectionOf(const frame::DirectRow& spec) {
  return spec.dataOut ? DataDirection::Out : DataDirection::In;
}

std::string RefuseDirect(const ScsiRequestView& r) {
  if (r.cdb.size() < 7 || r.cdb[1] != 0xA3) return NotSent("direct vendor command", r.cdb.size() > 1 ? r.cdb[1] : 0);
  const std::uint8_t sub = r.cdb[6];
  const frame::DirectRow* want = frame::FindDirect(sub);
  if (want == nullptr) return NotSent("direct vendor sub-command", sub);
  const std::uint8_t parameter = r.cdb[5];
  if (parameter < want->parameterMin || parameter > want->parameterMax)
    return Hex("direct vendor sub-command", sub) + Hex(" with parameter", parameter) + " is not one this tool sends";
  if (sub != cdb::kDirectDeleteCards)
    return Compare(r, {cdb::Direct(parameter, sub, want->length), DirectionOf(*want), want->length});
  // One card or every card: the mask keeps all slots but one, or none.
  for (std::uint8_t slot = 0; slot <= cdb::kDirectAllSlots; ++slot) {
    const Want w{cdb::Direct(parameter, sub, want->length, slot), DirectionOf(*want), want->length};
    if (SamePrefix(r, w.cdb) >= 12) return Compare(r, w);
  }
  return "direct card delete with a slot mask this tool never sends";
}

}  // namespace

std::string RefuseNvmeAdmin(const NvmeAdminView& r) {
  if (std::string why = RefuseNvmeFields(r.opcode, r.cdw[0]); !why.empty()) return why;
  for (const NvmeWant& want : ToolNvmeCommands()) {
    const NvmeCommand& c = want.command;
    if (!want.direct) continue;
    if (c.Opcode() != r.opcode || c.dw[1] != r.nsid || !std::equal(r.cdw.begin(), r.cdw.end(), c.dw.begin() + 10))
      continue;
    if (r.direction != want.direction) return Hex("wrong data direction for NVMe admin opcode", r.opcode);
    if (r.length != want.length) return Hex("wrong transfer length for NVMe admin opcode", r.opcode);
    return {};
  }
  return Hex("NVMe admin opcode", r.opcode) + " with these fields is not one this tool sends";
}

std::string RefuseScsi(const ScsiRequestView& r) {
  if (r.cdb.size() < 6 || r.cdb.size() > 16) return "CDB length out of range";
  if ((r.direction == DataDirection::None) != (r.length == 0)) return "data direction and length disagree";
  if (r.direction == DataDirection::Out && r.dataOut.size() != r.length) return "outgoing data of the wrong length";
  const auto at = [&](std::size_t i) -> std::uint8_t { return i < r.cdb.size() ? r.cdb[i] : 0; };
  const std::uint8_t op = r.cdb[0];
  switch (op) {
    case 0x00: return Compare(r, {cdb::TestUnitReady(), DataDirection::None, 0});
    case 0x12: return Compare(r, {cdb::Inquiry(), DataDirection::In, 224});
    case 0xA2:
    case 0xB5: return RefuseSecurityProtocol(r, op == 0xB5, at(1), static_cast<std::uint16_t>(at(2) << 8 | at(3)));
    case 0x85: return RefuseAta16(r, at(4), at(10), at(12), at(14));
    case 0xA1:
      // ATA PASS-THROUGH (12) with PIO in or out, or the NVMe bridge that reuses this opcode.
      if (at(1) == 0x08 || at(1) == 0x0A)
        return RefuseAta12(r, at(3), static_cast<std::uint16_t>(at(6) | at(7) << 8), at(9));
      return RefuseForm2(r);
    case 0xE3: return RefuseVendorFrame(r);
    case 0xE2: return RefuseVendorRead(r);
    case 0xEE: return RefuseDirect(r);
    case 0xE6: return Compare(r, {cdb::Form3Identify(), DataDirection::In, kIdentifyLength});
    case 0xEA:
    case 0xEB: return RefuseForm3(r);
    case 0xE4:
    case 0xE5: return RefuseForm4(r);
    default: return NotSent("SCSI operation code", op);
  }
}

}  // namespace rle::linuxdev
