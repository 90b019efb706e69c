/*
 * Turns the raw buffers of a device-control call into JSON, and a recorded reply back into buffer
 * contents. DescribeRequest picks a form from the control code and input size; the form, direction
 * and length it stores later steer DescribeReply and ApplyReply, which therefore expect a request
 * of that shape. Outgoing data goes through a mask with one flag per byte, where true hides the
 * byte. RequestDifference compares two such requests with hidden bytes as wildcards, and
 * RequestSummary words one for a message. No state is kept between calls.
 */
#include "trace/Exchange.h"

#include <algorithm>
#include <cstring>

#include "device/FrameTable.h"
#include "device/DataDirection.h"
#include "device/IoRequests.h"
#include "trace/TraceLog.h"

namespace rle::trace {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Mask = std::vector<bool>;

// The first three are compared with the command byte of an ATA task file, or of a CDB that carries
// one. The fourth is not a command: it is matched against the protocol field, which is taskFile[0]
// in an ATA request and cdb[1] or cdb[3] in a SCSI one.
constexpr std::uint8_t kAtaSetPassword = 0xF1;
constexpr std::uint8_t kAtaDisablePassword = 0xF6;
constexpr std::uint8_t kAtaTrustedSend = 0x5E;
constexpr std::uint8_t kAtaSecurityProtocol = 0xEF;
// The ATA security payload holds its 32 password bytes after the control word.
constexpr std::size_t kPayloadPasswordAt = 2;
constexpr std::size_t kPasswordBytes = frame::kPasswordBytes;
constexpr std::size_t kFrameHeader = frame::kHeader;

std::string NameOf(DataDirection direction) { return std::string(DirectionName(direction)); }

// Copies `length` bytes at offset `at`, or nothing when the range does not lie wholly inside the
// buffer; it never returns a shortened piece. Offsets and lengths come from request headers, so
// the test subtracts instead of adding, as at + length could wrap around. With size 64 and at 60,
// a length of 4 passes and 5 gives an empty result.
Bytes Slice(const void* base, std::uint64_t size, std::uint64_t at, std::uint64_t length) {
  if (at > size || length > size - at) return {};
  const auto* p = static_cast<const std::uint8_t*>(base) + at;
  return Bytes(p, p + length);
}

// Marks the half-open range [from, to) and clips it to the mask, so a buffer that ends inside the
// password still has the part it holds hidden.
void MaskRange(Mask& mask, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < mask.size(); ++i) mask[i] = true;
}

Mask AllMasked(std::size_t size) { return Mask(size, true); }

// Hides bytes 2 to 33 and shows the rest, so a trace still tells the control word and the padding
// of a security payload.
Mask PayloadPassword(std::size_t size) {
  Mask mask(size, false);
  MaskRange(mask, kPayloadPasswordAt, kPayloadPasswordAt + kPasswordBytes);
  return mask;
}

// Data-out of a SCSI CDB: only the forms this tool sends are told apart; anything else is masked whole.
Mask ScsiDataMask(const Bytes& cdb, const Bytes& data) {
  // From here on cdb[0] to cdb[5] can be read without a further check. The tests below that look
  // at a higher index, such as 6, 9 or 14, each check the size for themselves first.
  if (cdb.size() < 6) return AllMasked(data.size());
  const std::uint8_t op = cdb[0];
  if (op == 0xE3) return VendorFrameMask(data);
  if (op == 0x85 && cdb.size() >= 16 && (cdb[14] == kAtaSetPassword || cdb[14] == kAtaDisablePassword))
    return PayloadPassword(data.size());
  if (op == 0xA1 && cdb.size() >= 12 && cdb[1] == 0x0A && cdb[9] == kAtaTrustedSend && cdb[3] == kAtaSecurityProtocol)
    return PayloadPassword(data.size());
  if (op == 0xB5 && cdb[1] == kAtaSecurityProtocol) return PayloadPassword(data.size());
  // Looked up only for this opcode pair and when cdb[6] exists. A row that is found but has no
  // dataOut does not count as free, so its data stays hidden.
  const frame::DirectRow* direct = op == 0xEE && cdb.size() > 6 && cdb[1] == 0xA3 ? frame::FindDirect(cdb[6]) : nullptr;
  const bool free =
      (direct != nullptr && direct->dataOut) ||                                // comment, card registration: no secrets
      (op == 0xA1 && (cdb[1] == 0x80 || cdb[1] == 0x00) && cdb[4] == 0x02) ||  // bridge stage: the NVMe entry
      (op == 0xEA && cdb[1] == 0x5A && cdb[2] == 0x80) || (op == 0xE5 && cdb[1] == 0x40 && cdb[3] == 0xF7);
  // Hiding is the default: a new command that sends data shows up fully masked until it is added
  // to the tests above.
  return free ? Mask(data.size(), false) : AllMasked(data.size());
}

// Works on the 8-byte task file, with the command at index 6. Unlike the SCSI variant it has no
// form that is shown in full: a password command hides just its password bytes and every other
// command hides all data. A task file too short to hold a command is treated as command 0 and so
// also hides everything.
Mask AtaDataMask(const Bytes& taskFile, const Bytes& data) {
  const std::uint8_t command = taskFile.size() > 6 ? taskFile[6] : 0;
  if (command == kAtaSetPassword || command == kAtaDisablePassword ||
      (command == kAtaTrustedSend && taskFile[0] == kAtaSecurityProtocol))
    return PayloadPassword(data.size());
  return AllMasked(data.size());
}

std::string HexOf(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return Hex(std::span<const std::uint8_t>(b, n));
}

// A missing key or a value that is not a string gives an empty result, not an exception. Callers
// either test the size they need or pass the result to Put, which takes empty as nothing to write.
Bytes FromHex(const nlohmann::json& reply, const char* key) {
  Bytes bytes;
  if (reply.contains(key) && reply[key].is_string()) ParseHex(reply[key].get<std::string>(), bytes);
  return bytes;
}

// Writes all of `bytes` at offset `at` or none of them. Empty input succeeds and leaves the buffer
// as it was, whatever the offset. The offset is compared first so that outLength - at cannot wrap:
// with outLength 64 and at 40, 24 bytes fit and 25 set the error.
bool Put(void* out, std::uint32_t outLength, std::uint64_t at, const Bytes& bytes, std::string& error) {
  if (bytes.empty()) return true;
  if (at > outLength || bytes.size() > outLength - at) {
    error = "the recorded reply does not fit the request's buffer";
    return false;
  }
  std::memcpy(static_cast<std::uint8_t*>(out) + at, bytes.data(), bytes.size());
  return true;
}

}  // namespace

std::vector<bool> VendorFrameMask(const std::vector<std::uint8_t>& bytes) {
  Mask mask(bytes.size(), false);
  // A frame no longer than its header has no payload to hide. The header itself is left readable
  // for unknown frames too, since their masking starts at kFrameHeader.
  if (bytes.size() <= kFrameHeader) return mask;
  // The frames this tool sends show all but their password; any other frame hides its whole payload.
  const frame::FrameRow* spec = frame::Find(bytes[0]);
  if (spec == nullptr) {
    MaskRange(mask, kFrameHeader, bytes.size());
  } else if (const auto at = spec->PasswordInFrame()) {
    // The offset counts from the start of the frame, not of the payload. A known frame without a
    // password position passes both branches and stays fully readable.
    MaskRange(mask, *at, *at + kPasswordBytes);
  }
  return mask;
}

// Each branch needs its control code, a non-null input and enough bytes for the fixed header it
// loads. A known code with too short an input therefore is not rejected but falls through to the
// last form, where the input is masked whole. The branches store different keys, and
// RequestDifference compares all of them, so adding or renaming one makes earlier recordings
// differ.
nlohmann::json DescribeRequest(std::uint32_t code, const void* in, std::uint32_t inLength) {
  nlohmann::json r;
  if (code == io::kIoctlScsiPassThrough && in != nullptr && inLength >= sizeof(io::ScsiPassThrough)) {
    const auto h = io::Load<io::ScsiPassThrough>(in);
    const DataDirection direction = h.DataIn == io::kScsiDataOut  ? DataDirection::Out
                                    : h.DataIn == io::kScsiDataIn ? DataDirection::In
                                                                  : DataDirection::None;
    // The length byte is the caller's and may exceed the 16 bytes of the array, so it is capped
    // before it is used as an end pointer.
    const Bytes cdb(h.Cdb, h.Cdb + std::min<std::uint8_t>(h.CdbLength, 16));
    r = {{"form", kFormScsi}, {"cdb", Hex(cdb)}, {"direction", NameOf(direction)}, {"length", h.DataTransferLength}};
    if (direction == DataDirection::Out && h.DataTransferLength > 0) {
      // The mask is built from the bytes actually copied, not from the length in the header, so an
      // offset outside the input gives empty data and an empty mask.
      const Bytes data = Slice(in, inLength, h.DataBufferOffset, h.DataTransferLength);
      r["data"] = MaskedHex(data, ScsiDataMask(cdb, data));
    }
    return r;
  }
  if (code == io::kIoctlAtaPassThrough && in != nullptr && inLength >= sizeof(io::AtaPassThroughEx)) {
    const auto h = io::Load<io::AtaPassThroughEx>(in);
    const DataDirection direction = (h.AtaFlags & io::kAtaFlagDataOut)  ? DataDirection::Out
                                    : (h.AtaFlags & io::kAtaFlagDataIn) ? DataDirection::In
                                                                        : DataDirection::None;
    // Only the current task file is described; the previous one appears in the reply, where
    // DescribeReply reads both.
    const Bytes taskFile(h.CurrentTaskFile, h.CurrentTaskFile + 8);
    r = {{"form", kFormAta},
         {"taskfile", Hex(taskFile)},
         {"flags", h.AtaFlags},
         {"direction", NameOf(direction)},
         {"length", h.DataTransferLength}};
    if (direction == DataDirection::Out && h.DataTransferLength > 0) {
      const Bytes data = Slice(in, inLength, h.DataBufferOffset, h.DataTransferLength);
      r["data"] = MaskedHex(data, AtaDataMask(taskFile, data));
    }
    return r;
  }
  if (code == io::kIoctlScsiMiniport && in != nullptr && inLength >= sizeof(io::NvmeMiniportBlock)) {
    const auto b = io::Load<io::NvmeMiniportBlock>(in);
    const DataDirection direction = b.Direction == io::kNvmeHostToDevice   ? DataDirection::Out
                                    : b.Direction == io::kNvmeDeviceToHost ? DataDirection::In
                                                                           : DataDirection::None;
    // The opcode is the low byte of the first command word. It repeats what "command" holds, as a
    // number that is easier to read.
    r = {{"form", kFormNvmeMiniport},
         {"opcode", b.Command[0] & 0xFF},
         {"command", HexOf(b.Command, sizeof b.Command)},
         {"direction", NameOf(direction)},
         {"length", b.DataBufferLength}};
    // The only data this tool sends to a controller is a security payload.
    if (direction == DataDirection::Out && b.DataBufferLength > 0)
      r["data"] =
          MaskedHex(Slice(in, inLength, io::kNvmeMiniportHeader, b.DataBufferLength), AllMasked(b.DataBufferLength));
    return r;
  }
  if (code == io::kIoctlStorageProtocolCommand && in != nullptr && inLength >= io::kProtocolRequestHeader) {
    const auto h = io::Load<io::StorageProtocolCommand>(in);
    // This layout has no direction field, so it is inferred from the two lengths: a nonzero
    // outgoing length means "out" even if an incoming one is set too, and two zeros mean "none".
    const bool out = h.DataToDeviceTransferLength > 0;
    const std::uint32_t length = out ? h.DataToDeviceTransferLength : h.DataFromDeviceTransferLength;
    const auto* command = static_cast<const std::uint8_t*>(in) + io::kProtocolCommandOffset;
    r = {{"form", kFormNvmeProtocol},
         {"opcode", command[0]},
         {"command", HexOf(command, 64)},
         {"admin", h.CommandSpecific == io::kProtocolSpecificAdmin},
         {"direction", out          ? "out"
                       : length > 0 ? "in"
                                    : "none"},
         {"length", length}};
    if (out) r["data"] = MaskedHex(Slice(in, inLength, h.DataToDeviceBufferOffset, length), AllMasked(length));
    return r;
  }
  if (code == io::kIoctlStorageQueryProperty && in != nullptr && inLength >= sizeof(io::StoragePropertyQuery)) {
    // Only the fixed structure is stored as the query, while "length" keeps the full input size,
    // so two requests that differ just in trailing bytes compare as equal if their sizes match.
    return {{"form", kFormProperty}, {"query", HexOf(in, sizeof(io::StoragePropertyQuery))}, {"length", inLength}};
  }
  // Requests this tool does not decode: nothing of their input is known to be free of secrets.
  r = {{"form", kFormOther}, {"length", inLength}};
  if (in != nullptr && inLength > 0) r["in"] = MaskedHex(Slice(in, inLength, 0, inLength), AllMasked(inLength));
  return r;
}

// Reads the output buffer according to the form of the request, since the buffer alone does not
// tell its layout. The keys written in each branch are the ones ApplyReply reads back in its
// branch of the same form, so the two must be changed together. A null output gives an empty
// object.
nlohmann::json DescribeReply(const nlohmann::json& request, const void* out, std::uint32_t outLength) {
  const std::string form = request.value("form", "");
  const std::string direction = request.value("direction", "none");
  const std::uint32_t length = request.value("length", 0u);
  nlohmann::json r = nlohmann::json::object();
  if (out == nullptr) return r;
  if (form == kFormScsi && outLength >= sizeof(io::ScsiPassThrough)) {
    const auto h = io::Load<io::ScsiPassThrough>(out);
    r = {{"status", h.ScsiStatus},
         {"sense", Hex(Slice(out, outLength, h.SenseInfoOffset, h.SenseInfoLength))},
         {"transferred", h.DataTransferLength}};
    // Uses the length that was asked for, not the one reported back. If 512 bytes were requested
    // and 4 arrived, "transferred" is 4 while "data" still holds the 512 bytes of the buffer.
    if (direction == "in" && length > 0) r["data"] = Hex(Slice(out, outLength, h.DataBufferOffset, length));
  } else if (form == kFormAta && outLength >= sizeof(io::AtaPassThroughEx)) {
    const auto h = io::Load<io::AtaPassThroughEx>(out);
    r = {{"taskfile", HexOf(h.CurrentTaskFile, 8)}, {"previous", HexOf(h.PreviousTaskFile, 8)}};
    if (direction == "in" && length > 0) r["data"] = Hex(Slice(out, outLength, h.DataBufferOffset, length));
  } else if (form == kFormNvmeMiniport && outLength >= sizeof(io::NvmeMiniportBlock)) {
    const auto b = io::Load<io::NvmeMiniportBlock>(out);
    r = {{"completion", HexOf(b.Completion, sizeof b.Completion)}, {"returnCode", b.Srb.ReturnCode}};
    // Tests for "not out" where the other forms test for "in", so data is also kept when the
    // block's direction value was neither of the two known ones and was stored as "none".
    // ApplyReply has the same condition.
    if (direction != "out" && length > 0) r["data"] = Hex(Slice(out, outLength, io::kNvmeMiniportHeader, length));
  } else if (form == kFormNvmeProtocol && outLength >= io::kProtocolRequestHeader) {
    const auto h = io::Load<io::StorageProtocolCommand>(out);
    r = {{"returnStatus", h.ReturnStatus},
         {"errorCode", h.ErrorCode},
         {"fixed", h.FixedProtocolReturnData},
         {"errorInfo", Hex(Slice(out, outLength, io::kProtocolErrorInfoOffset, io::kProtocolErrorInfoLength))}};
    if (direction == "in" && length > 0) r["data"] = Hex(Slice(out, outLength, io::kProtocolDataOffset, length));
  } else {
    // Reached by property queries, undecoded requests and outputs too short for their form's
    // header; the whole output is kept as raw bytes.
    r = {{"out", HexOf(out, outLength)}};
  }
  return r;
}

// Starts from the caller's own request and overwrites only what a reply holds, so offsets to sense
// and data are those of the present call, not of the recorded one. A null output is a success with
// nothing to do. On failure `error` is set, but the output may already hold the copied input and
// some of the reply.
bool ApplyReply(const nlohmann::json& request, const nlohmann::json& reply, const void* in, std::uint32_t inLength,
                void* out, std::uint32_t outLength, std::string& error) {
  if (out == nullptr) return true;
  // The drive layers pass one buffer both ways; a separate output starts as a copy of the input.
  if (in != nullptr && in != out) std::memcpy(out, in, std::min(inLength, outLength));
  try {
    const std::string form = request.value("form", "");
    const std::string direction = request.value("direction", "none");
    if (form == kFormScsi && outLength >= sizeof(io::ScsiPassThrough)) {
      auto h = io::Load<io::ScsiPassThrough>(out);
      const Bytes sense = FromHex(reply, "sense");
      // The header is a local copy until Store writes it back, so a sense block that does not fit
      // returns before any header field in the output changes.
      if (!Put(out, outLength, h.SenseInfoOffset, sense, error)) return false;
      // at() throws when the key is missing, and the handler below turns that into an error. Data
      // read through FromHex is optional by contrast: without it the buffer keeps its bytes.
      h.ScsiStatus = reply.at("status").get<std::uint8_t>();
      h.SenseInfoLength = static_cast<std::uint8_t>(sense.size());
      h.DataTransferLength = reply.at("transferred").get<std::uint32_t>();
      const std::uint64_t dataAt = h.DataBufferOffset;
      io::Store(out, h);
      return direction != "in" || Put(out, outLength, dataAt, FromHex(reply, "data"), error);
    }
    if (form == kFormAta && outLength >= sizeof(io::AtaPassThroughEx)) {
      auto h = io::Load<io::AtaPassThroughEx>(out);
      const Bytes current = FromHex(reply, "taskfile");
      const Bytes previous = FromHex(reply, "previous");
      // Both copies below read exactly 8 bytes, and FromHex gives an empty result for a missing
      // key, so this one test covers absent and wrongly sized values.
      if (current.size() != 8 || previous.size() != 8) {
        error = "the recorded reply has no task file";
        return false;
      }
      std::memcpy(h.CurrentTaskFile, current.data(), 8);
      std::memcpy(h.PreviousTaskFile, previous.data(), 8);
      const std::uint64_t dataAt = h.DataBufferOffset;
      io::Store(out, h);
      return direction != "in" || Put(out, outLength, dataAt, FromHex(reply, "data"), error);
    }
    if (form == kFormNvmeMiniport && outLength >= sizeof(io::NvmeMiniportBlock)) {
      auto b = io::Load<io::NvmeMiniportBlock>(out);
      const Bytes completion = FromHex(reply, "completion");
      // Checked before the copy, whose size comes from the recording while its target is a fixed
      // array.
      if (completion.size() != sizeof b.Completion) {
        error = "the recorded reply has no completion";
        return false;
      }
      std::memcpy(b.Completion, completion.data(), completion.size());
      b.Srb.ReturnCode = reply.at("returnCode").get<std::uint32_t>();
      io::Store(out, b);
      return direction == "out" || Put(out, outLength, io::kNvmeMiniportHeader, FromHex(reply, "data"), error);
    }
    if (form == kFormNvmeProtocol && outLength >= io::kProtocolRequestHeader) {
      auto h = io::Load<io::StorageProtocolCommand>(out);
      h.ReturnStatus = reply.at("returnStatus").get<std::uint32_t>();
      h.ErrorCode = reply.at("errorCode").get<std::uint32_t>();
      h.FixedProtocolReturnData = reply.at("fixed").get<std::uint32_t>();
      io::Store(out, h);
      // Unlike the sense data of the SCSI form, the error information goes in after the header is
      // stored; its offset is a constant and not read from the header.
      if (!Put(out, outLength, io::kProtocolErrorInfoOffset, FromHex(reply, "errorInfo"), error)) return false;
      return direction != "in" || Put(out, outLength, io::kProtocolDataOffset, FromHex(reply, "data"), error);
    }
    // Counterpart of the raw form in DescribeReply. A recorded output longer than the present
    // buffer is refused by Put, while a shorter one leaves the remaining bytes alone.
    return Put(out, outLength, 0, FromHex(reply, "out"), error);
  } catch (const nlohmann::json::exception& e) {
    error = std::string("the recorded reply is incomplete: ") + e.what();
    return false;
  }
}

// Goes through the keys of `actual` first and looks for keys that only the recording has
// afterwards, so a differing value is reported ahead of a missing key. Which difference comes
// first follows the key order of the JSON object, not the order in which the fields were stored.
std::string RequestDifference(const nlohmann::json& recorded, const nlohmann::json& actual) {
  for (const auto& [key, value] : actual.items()) {
    if (!recorded.contains(key)) return "\"" + key + "\" was not recorded";
    const nlohmann::json& expected = recorded[key];
    if ((key == "data" || key == "in") && value.is_string() && expected.is_string()) {
      const std::string& a = value.get_ref<const std::string&>();
      const std::string& e = expected.get_ref<const std::string&>();
      // Masking hides a byte's value but not its presence, so lengths must agree even when
      // everything is masked. It also lets the loop below index both strings with one counter.
      if (a.size() != e.size()) return key + " length differs";
      for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        // Two characters make one byte, and "**" on either side matches anything. For "12**56"
        // against "123457", byte 0 is equal, byte 1 is wild and byte 2 is reported, as i is 4
        // there.
        const bool wild = (a[i] == '*' && a[i + 1] == '*') || (e[i] == '*' && e[i + 1] == '*');
        if (!wild && (a[i] != e[i] || a[i + 1] != e[i + 1])) return key + " differs at byte " + std::to_string(i / 2);
      }
      // Skips the exact comparison below, which would call a masked and an unmasked copy of the
      // same data different.
      continue;
    }
    if (value != expected) return key + " is " + value.dump() + ", recorded " + expected.dump();
  }
  for (const auto& [key, value] : recorded.items())
    if (!actual.contains(key)) return "\"" + key + "\" is missing";
  return {};
}

// Leaves out the data and supplies "?" or "0" for a missing form or length, so an incomplete
// request can still be named. Form "scsi", cdb "e200", direction "in" and length 4 give "scsi cdb
// e200 in 4 bytes".
std::string RequestSummary(const nlohmann::json& request) {
  auto field = [&](const char* key) {
    const auto it = request.find(key);
    if (it == request.end()) return std::string();
    // A string is taken without its JSON quotes; other values, such as the length, are printed as
    // JSON text.
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  std::string text = request.contains("form") ? field("form") : "?";
  // DescribeRequest stores at most one of these keys per form, so the loop normally adds a single
  // part.
  for (const char* key : {"cdb", "taskfile", "command", "query"})
    if (request.contains(key)) text += std::string(" ") + key + " " + field(key);
  if (request.contains("direction")) text += " " + field("direction");
  text += " " + (request.contains("length") ? field("length") : "0") + " bytes";
  return text;
}

}  // namespace rle::trace
