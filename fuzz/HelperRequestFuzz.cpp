// The drive helper reads requests from a client it does not trust. Any bytes must parse into a
// well-formed request or a refusal, never read past the message, and a request that parses must
// encode back to the same bytes; the command checks must hold on whatever parses. The same bytes
// are read as a reply too, which the program takes from the helper.
//
// And the command checks must be exact: every request they let through must be one the tool itself
// builds. What the tool builds is not copied from the checks but recorded once: the tool's own device
// calls and command families run against a drive that answers everything, over every route.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "device/CdbForms.h"
#include "device/DriveCheck.h"
#include "device/DriveClient.h"
#include "device/NvmeCommand.h"
#include "platform/linux/CommandPolicy.h"
#include "platform/linux/HelperProtocol.h"
#include "platform/stack/StackPlatform.h"
#include "protocol/DirectCommands.h"
#include "protocol/VendorCommand.h"
#include "protocol/VendorCommands.h"
#include "support/Clock.h"

namespace proto = rle::linuxdev::helper;

namespace {

using namespace rle;
using stack::DataDirection;
using Bytes = std::vector<std::uint8_t>;

void PutLe32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A bridge's staging step: its data is a submission entry the bridge runs, so all of it counts.
bool StagesEntry(std::span<const std::uint8_t> cdb) {
  if (cdb.size() < 5) return false;
  switch (cdb[0]) {
    case 0xA1: return (cdb[1] == 0x80 || cdb[1] == 0x00) && cdb[4] == 0x02;
    case 0xEA: return cdb[1] == 0x5A && cdb[2] == 0x80;
    case 0xE5: return cdb[3] == 0xF7;
    default: return false;
  }
}

// What of a SCSI request must agree with one the tool sends. Payloads (passwords, comments, values)
// legitimately vary and stay out, except a vendor frame's header with the kind of data a read asks
// for, and a staged entry.
Bytes ScsiKey(std::span<const std::uint8_t> cdb, DataDirection direction, std::uint32_t length,
              std::span<const std::uint8_t> out) {
  Bytes key{'S', static_cast<std::uint8_t>(direction), static_cast<std::uint8_t>(cdb.size())};
  PutLe32(key, length);
  key.insert(key.end(), cdb.begin(), cdb.end());
  if (direction != DataDirection::Out || cdb.empty()) return key;
  if (cdb[0] == 0xE3) {
    const std::size_t header = std::min<std::size_t>(out.size(), vendor::kFrameHeader);
    key.insert(key.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(header));
    if (out.size() > vendor::kFrameHeader && out[0] == vendor::CodeOf(vc::kReadData)) key.push_back(out[5]);
  } else if (StagesEntry(cdb)) {
    key.insert(key.end(), out.begin(), out.end());
  }
  return key;
}

Bytes NvmeKey(std::uint8_t opcode, std::uint32_t nsid, const std::array<std::uint32_t, 6>& cdw, DataDirection direction,
              std::uint32_t length) {
  Bytes key{'N', static_cast<std::uint8_t>(direction), opcode};
  PutLe32(key, length);
  PutLe32(key, nsid);
  for (std::uint32_t dword : cdw) PutLe32(key, dword);
  return key;
}

Bytes KeyOf(const proto::Request& r) {
  if (r.kind == proto::RequestKind::Nvme) return NvmeKey(r.opcode, r.nsid, r.cdw, r.direction, r.dataLength);
  return ScsiKey({r.cdb.data(), r.cdbLength}, r.direction, r.dataLength, r.data);
}

// Every distinct request the tool sent, with the message of the first one (seeds, self-check).
using Sent = std::map<Bytes, Bytes>;

// A drive that records each command and answers GOOD with all data moved. Reads come back as an
// ATA disk behind a bridge that lists the password protocol, or all zero, so the drive check takes
// each of its ways; the vendor exchange's reply is two chunks of `chunk` bytes each.
class RecordingDrive final : public stack::CommandTarget {
 public:
  explicit RecordingDrive(Sent& sent) : sent_(sent) {}

  bool ataAnswers = false;
  std::uint32_t chunk = 1;

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& c) override {
    const std::span<const std::uint8_t> out(c.data.data(), c.direction == DataDirection::Out ? c.data.size() : 0);
    sent_.try_emplace(ScsiKey(c.cdb, c.direction, static_cast<std::uint32_t>(c.data.size()), out),
                      proto::EncodeScsi(c));
    if (c.direction == DataDirection::In) Answer(c.data);
    // A new command's frame starts its reply over; the continue frame asks for the next chunk.
    if (!c.cdb.empty() && c.cdb[0] == 0xE3 && !out.empty() && out[0] != vendor::kContinueCode) chunksRead_ = 0;
    if (c.cdb.size() > 4 && c.cdb[0] == 0xE2 && c.cdb[4] == 0xBA && c.data.size() >= 4) {
      for (int i = 0; i < 4; ++i) c.data[i] = static_cast<std::uint8_t>(chunk >> (8 * i));
    }
    if (c.cdb.size() > 4 && c.cdb[0] == 0xE2 && c.cdb[4] == 0xB8 && !c.data.empty()) {
      c.data[0] = vendor::kChunkValid | (chunksRead_++ == 0 ? vendor::kChunkMore : vendor::kChunkLast);
    }
    stack::ScsiOutcome good;
    good.transferred = static_cast<std::uint32_t>(c.data.size());
    return good;
  }

  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& c) override {
    sent_.try_emplace(NvmeKey(c.opcode, c.nsid, c.cdw, c.direction, static_cast<std::uint32_t>(c.data.size())),
                      proto::EncodeNvme(c));
    if (c.direction == DataDirection::In) Answer(c.data);
    return stack::NvmeOutcome{0, 0, 0, static_cast<std::uint32_t>(c.data.size())};
  }

 private:
  void Answer(std::span<std::uint8_t> data) const {
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    if (!ataAnswers) return;
    // IDENTIFY word 0 bit 6 and a link speed in word 77; a protocol list of one entry, EFh.
    const std::pair<std::size_t, std::uint8_t> bytes[] = {{0, 0x40}, {7, 1}, {8, 0xEF}, {154, 0x0E}};
    for (auto [at, value] : bytes)
      if (at < data.size()) data[at] = value;
  }

  Sent& sent_;
  std::uint32_t chunksRead_ = 0;
};

class AnyPath final : public stack::TargetResolver {
 public:
  explicit AnyPath(std::shared_ptr<stack::CommandTarget> target) : target_(std::move(target)) {}
  ResultCode Resolve(const std::string&, std::shared_ptr<stack::CommandTarget>& target) override {
    target = target_;
    return kResultSuccess;
  }

 private:
  std::shared_ptr<stack::CommandTarget> target_;
};

// The device calls, with the arguments the tool gives them, on one record.
void RunDeviceCalls(TDriveClient& client, const DriveInfo& record) {
  DriveInfo r = record;
  DriveHandle slot = kInvalidDriveHandle;
  if (client.OpenDrive(&r, &slot) != kResultSuccess) std::abort();
  std::array<std::uint8_t, 4096> buffer{};
  client.TestUnitReady(&slot);
  client.Inquiry(&slot, buffer.data());
  client.IdentifyDevice(&slot, &r, buffer.data());
  client.NVMeIdentifyController(&slot, &r, buffer.data());
  client.TrustedReceive(&slot, &r, 0, 0, 512, buffer.data());
  for (std::uint16_t specific : {std::uint16_t{1}, std::uint16_t{6}})
    client.TrustedSend(&slot, &r, 0xEF, specific, 512, buffer.data());
  for (bool master : {false, true}) {
    client.SecuritySetPassword(&slot, &r, "password", master, 0x1234);
    client.SecurityDisablePassword(&slot, &r, "password", master);
  }
  DriveInfo state = record;
  ReadSecurityState(client, &slot, state);
  DriveInfo detected = record;
  DetectProtocol(client, &slot, detected, buffer.data());
  client.CloseDrive(&slot);
  DriveInfo checked = record;
  CheckDrive(client, checked, nullptr);
}

void RunVendorCalls(TDriveClient& client, DriveHandle* slot, DriveInfo& record) {
  const std::array<std::uint8_t, field::kPassword> password{'p', 'w'};
  const std::array<std::uint8_t, field::kKeyComment> comment{'c'};
  const std::array<std::uint8_t, field::kSsdComment> ssdComment{'s'};
  std::array<std::uint8_t, field::kSsdComment> ssdCommentIn{};
  const std::array<std::uint8_t, field::kSecurityNote> note{'n'};
  const std::array<std::uint8_t, field::kSsid> ssid{'a', 'p'};
  DriveIdentity identity;
  VendorStatus status;
  CardPoll poll;
  RegisterReply reply;
  std::uint64_t seconds = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> image(81920);
  TDriveClient* c = &client;

  VcProbeRead(c, slot);
  VcReadIdentity(c, slot, &record, identity);
  VcReadStatus(c, slot, status);
  VcReadClock(c, slot, seconds);
  VcReadComment(c, slot, ssdCommentIn);
  VcWriteComment(c, slot, ssdComment);
  VcSetMasterPassword(c, slot, password);
  VcEnableSecurity(c, slot, password, note);
  VcDisableSecurity(c, slot, password);
  VcStartCardDetection(c, slot, 30);
  for (std::uint8_t request : {std::uint8_t{0}, vc::kPollCancel, vc::kPollReportId})
    VcPollCardDetection(c, slot, request, poll);
  VcRegisterCard(c, slot, 3, 0x80, 3600, comment, reply);
  VcRegisterUserPassword(c, slot, 3, 0x80, 3600, password, comment, reply);
  VcRegisterAccessPoint(c, slot, 3, 0x80, 3600, AccessPointKey{4, 0, ssid, password}, comment, reply);
  VcDeleteCard(c, slot, 3, 0x80);
  VcDeleteUserPassword(c, slot, 3, 0x80);
  VcDeleteAccessPoint(c, slot, 3, 0x80);
  VcDeleteAllCards(c, slot);
  VcDeleteAllUserPasswords(c, slot);
  VcDeleteAllAccessPoints(c, slot);
  VcDeleteSecurityLog(c, slot);
  VcReadCardTable(c, slot, image.data(), image.size(), length);
  VcReadSecurityLog(c, slot, image.data(), image.size(), length);
  VcReadUserPasswordTable(c, slot, image.data(), image.size(), length);
  VcReadAccessPointTable(c, slot, image.data(), image.size(), length);
  VcReadApScanList(c, slot, image.data(), image.size(), length);
  for (bool on : {false, true}) {
    VcSetScanMode(c, slot, on);
    VcSetLoginTestMode(c, slot, on);
  }
  VcTryApLogin(c, slot, ssid, password);
  VcConfirmApLogin(c, slot);
}

void RunDirectCalls(TDriveClient& client, DriveHandle* slot, DriveInfo& record) {
  const std::array<std::uint8_t, field::kPassword> password{'p', 'w'};
  const std::array<std::uint8_t, field::kKeyComment> comment{'c'};
  const std::array<std::uint8_t, field::kSsdComment> ssdComment{'s'};
  std::array<std::uint8_t, field::kSsdComment> ssdCommentIn{};
  const std::array<std::uint8_t, field::kSecurityNote> note{'n'};
  DriveIdentity identity;
  DirectCardSlot card;
  CardPoll poll;
  TDriveClient* c = &client;

  DcReadIdentity(c, slot, &record, identity);
  DcReadComment(c, slot, ssdCommentIn);
  DcWriteComment(c, slot, ssdComment);
  for (std::uint8_t key = 0; key < 20; ++key) {
    DcReadCardSlot(c, slot, key, card);
    DcRegisterCard(c, slot, key, comment);
  }
  for (std::uint8_t key = 0; key <= dc::kAllSlots; ++key) DcDeleteCards(c, slot, key);
  for (std::uint8_t mode : {dc::kCardModeLeave, dc::kCardModeEnter}) DcSetCardMode(c, slot, mode);
  for (unsigned seconds = 1; seconds <= 255; ++seconds)
    DcStartCardDetection(c, slot, static_cast<std::uint8_t>(seconds));
  for (bool cancel : {false, true}) DcPollCardDetection(c, slot, cancel, poll);
  DcEnableSecurity(c, slot, password, note);
}

Sent RecordToolRequests() {
  Sent sent;
  FakeClock clock;  // a reply poll never waits for real
  ScopedDefaultClock useClock(clock);
  auto drive = std::make_shared<RecordingDrive>(sent);
  DeviceEnvironment environment;
  environment.platform = std::make_shared<stack::StackPlatform>(std::make_shared<AnyPath>(drive));
  TDriveClient client(environment, false);

  for (bool ata : {false, true}) {
    drive->ataAnswers = ata;
    for (const char16_t* type : {u"SCSI", u"IDE", u"USB"})
      for (std::uint16_t bus : {kBusTypeUsb, kBusTypeSata, kBusTypeNvme})
        for (std::uint32_t bridge : {kBridgeNative, kBridgeAta, kBridgeNvmeForm2, kBridgeNvmeForm3, kBridgeNvmeForm4})
          for (std::uint32_t protocol : {kProtocolAta, kProtocolNvme})
            for (int flags = 0; flags < 8; ++flags) {
              DriveInfo record;
              record.Path.Assign(u"/dev/sdx");
              record.InterfaceType.Assign(type);
              record.BusType = bus;
              record.BridgeKind = bridge;
              record.DeviceProtocol = protocol;
              record.AtaSecuritySupported = flags & 1;
              record.SpSecuritySupported = flags & 2;
              record.NvmeMiniportWorks = flags & 4;
              RunDeviceCalls(client, record);
            }
  }

  DriveInfo record;
  record.Path.Assign(u"/dev/sdx");
  record.InterfaceType.Assign(u"SCSI");
  record.BusType = kBusTypeUsb;
  DriveHandle slot = kInvalidDriveHandle;
  if (client.OpenDrive(&record, &slot) != kResultSuccess) std::abort();
  // The drive picks the chunk length; the tool reads what it announces up to its chunk buffer.
  for (std::uint32_t chunk = 1; chunk <= vendor::kChunkSize + 8; ++chunk) {
    drive->chunk = chunk;
    RunVendorCalls(client, &slot, record);
  }
  RunDirectCalls(client, &slot, record);
  client.CloseDrive(&slot);
  return sent;
}

void Dump(const char* what, std::span<const std::uint8_t> message) {
  std::fprintf(stderr, "%s:", what);
  for (std::uint8_t b : message) std::fprintf(stderr, " %02X", b);
  std::fprintf(stderr, "\n");
}

bool ToolSends(const Sent& sent, const proto::Request& r) { return sent.count(KeyOf(r)) != 0; }

bool ToolSends(const Sent& sent, const std::vector<std::uint8_t>& message) {
  const proto::ParsedRequest parsed = proto::ParseRequest(message);
  if (parsed.failure != proto::ParseFailure::None) {
    Dump("self-check message does not parse", message);
    std::abort();
  }
  return ToolSends(sent, parsed.request);
}

std::vector<std::uint8_t> Scsi(const cdb::Cdb& c, DataDirection direction, Bytes data) {
  return proto::EncodeScsi({c.View(), direction, data, 1});
}

std::vector<std::uint8_t> Nvme(const NvmeCommand& c, DataDirection direction, std::uint32_t length) {
  Bytes data(length);
  std::array<std::uint32_t, 6> cdw{};
  std::copy(c.dw.begin() + 10, c.dw.end(), cdw.begin());
  return proto::EncodeNvme({c.Opcode(), c.dw[1], cdw, direction, data, 1});
}

Bytes Frame(std::uint8_t code, std::uint16_t timeoutMs, std::size_t payload, std::uint8_t fill) {
  Bytes frame(vendor::kFrameHeader + payload, fill);
  frame[0] = code;
  frame[1] = static_cast<std::uint8_t>(timeoutMs);
  frame[2] = static_cast<std::uint8_t>(timeoutMs >> 8);
  frame[3] = static_cast<std::uint8_t>(payload);
  frame[4] = static_cast<std::uint8_t>(payload >> 8);
  return frame;
}

Bytes Entry(const NvmeCommand& c) {
  Bytes entry(64);
  std::memcpy(entry.data(), c.dw.data(), entry.size());
  return entry;
}

// The property must bite: the record holds what the tool sends, whatever payload it carries, and
// nothing it does not, even where an earlier, looser allow-list let it through.
void SelfCheck(const Sent& sent) {
  bool ok = !sent.empty();
  for (const auto& [key, message] : sent) {
    if (!ToolSends(sent, message)) {
      Dump("a recorded request does not match itself", message);
      ok = false;
    }
  }
  const DataDirection In = DataDirection::In, Out = DataDirection::Out, None = DataDirection::None;
  const std::vector<std::uint8_t> sends[] = {
      Scsi(cdb::TestUnitReady(), None, {}),
      Scsi(cdb::VendorReplyRead(1), In, Bytes(1)),
      Scsi(cdb::VendorReplyRead(vendor::kChunkSize), In, Bytes(vendor::kChunkSize)),
      Scsi(cdb::VendorWrite(169), Out, Frame(0x0D, vc::kTimeoutMs, 164, 0x5A)),  // another password
      Scsi(cdb::Form4Stage(true), Out, Entry(nvme::IdentifyController())),
      Scsi(cdb::Direct(255, dc::kStartCardDetection, 32), In, Bytes(32)),
      Nvme(nvme::IdentifyController(), In, 4096),
  };
  Bytes stagedWithId = Entry(nvme::IdentifyController());
  stagedWithId[2] = 7;
  const Bytes securityErase = {0x85, 0x0A, 0x26, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xF4, 0};
  Bytes block(512);
  const std::vector<std::uint8_t> never[] = {
      proto::EncodeScsi({securityErase, Out, block, 1}),
      Scsi(cdb::SecurityProtocol(true, 0xEF, 0x0004, 36), Out, Bytes(36)),
      Scsi(cdb::VendorReplyRead(vendor::kChunkSize + 1), In, Bytes(vendor::kChunkSize + 1)),
      Scsi(cdb::VendorWrite(5), Out, Frame(0x30, vc::kTimeoutMs, 0, 0)),
      Scsi(cdb::VendorWrite(39), Out, Frame(0x42, vc::kTimeoutMs, 34, 9)),
      Scsi(cdb::Form4Stage(true), Out, stagedWithId),
      Scsi(cdb::Direct(20, dc::kReadCardSlot, 128), In, Bytes(128)),
      Nvme(NvmeCommand::Make(0x80), None, 0),
      Nvme(NvmeCommand::Make(nvme::kOpIdentify, nvme::kIdentifyController, 0, 1), In, 4096),
  };
  for (const auto& message : sends)
    if (!ToolSends(sent, message)) {
      Dump("a request the tool sends is not in the record", message);
      ok = false;
    }
  for (const auto& message : never)
    if (ToolSends(sent, message)) {
      Dump("a request the tool never sends is in the record", message);
      ok = false;
    }
  if (!ok) std::abort();
}

const Sent& ToolRequests() {
  static const Sent sent = [] {
    Sent recorded = RecordToolRequests();
    SelfCheck(recorded);
    return recorded;
  }();
  return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sent& toolRequests = ToolRequests();
  const std::span<const std::uint8_t> message(data, size);
  proto::ParsedRequest parsed = proto::ParseRequest(message);
  if (parsed.failure == proto::ParseFailure::None) {
    proto::Request& r = parsed.request;
    std::vector<std::uint8_t> again;
    bool accepted = false;
    if (r.kind == proto::RequestKind::Open) {
      again = proto::EncodeOpen(r.node, r.sequence);
    } else if (r.kind == proto::RequestKind::Scsi) {
      std::vector<std::uint8_t> buffer(r.dataLength);
      if (r.direction == rle::stack::DataDirection::Out) buffer = r.data;
      const std::span<const std::uint8_t> cdb(r.cdb.data(), r.cdbLength);
      accepted = rle::linuxdev::RefuseScsi({cdb, r.direction, r.dataLength, r.data}).empty();
      again = proto::EncodeScsi({cdb, r.direction, buffer, r.timeoutSeconds}, r.sequence);
    } else {
      std::vector<std::uint8_t> buffer(r.dataLength);
      if (r.direction == rle::stack::DataDirection::Out) buffer = r.data;
      accepted = rle::linuxdev::RefuseNvmeAdmin({r.opcode, r.nsid, r.cdw, r.direction, r.dataLength}).empty();
      again = proto::EncodeNvme({r.opcode, r.nsid, r.cdw, r.direction, buffer, r.timeoutSeconds}, r.sequence);
    }
    if (again != std::vector<std::uint8_t>(message.begin(), message.end())) std::abort();
    if (accepted && !ToolSends(toolRequests, r)) {
      Dump("the helper accepts a request the tool never builds", message);
      std::abort();
    }
  } else if (parsed.reason.empty()) {
    std::abort();
  }
  for (auto kind : {proto::RequestKind::Open, proto::RequestKind::Scsi, proto::RequestKind::Nvme}) {
    const auto reply = proto::ParseReply(message, kind);
    if (reply && reply->data.size() > proto::kMaxTransfer) std::abort();
    if (reply && reply->code == 0 && kind == proto::RequestKind::Scsi && reply->scsi.senseLength > 32) std::abort();
  }
  return 0;
}
