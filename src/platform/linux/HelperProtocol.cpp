/*
 * Turns requests and replies into little-endian messages and back, for both ends of the helper's
 * socket. The Encode functions append fields through a Writer after a common header, and the Parse
 * functions take them out in the same order through a bounds-checked Reader. Request parsing runs
 * from header to body to a shared transfer tail, and a failure at any step replaces the result
 * with a reason. No state outlives a call, but a layout change has to be made in the matching
 * encoder and parser together.
 */
#include "platform/linux/HelperProtocol.h"

#include <algorithm>
#include <cstring>

namespace rle::linuxdev::helper {

namespace {

// A cursor over bytes it does not own, so the message must outlive it. A read that does not fit
// returns false and moves nothing, which lets callers chain reads with || and stop at the first
// short one.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool U8(std::uint8_t& v) {
    if (Left() < 1) return false;
    v = bytes_[at_++];
    return true;
  }
  bool U16(std::uint16_t& v) {
    if (Left() < 2) return false;
    v = static_cast<std::uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (Left() < 4) return false;
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // not fit the int it otherwise promotes to.
    v = std::uint32_t{bytes_[at_]} | std::uint32_t{bytes_[at_ + 1]} << 8 | std::uint32_t{bytes_[at_ + 2]} << 16 |
        std::uint32_t{bytes_[at_ + 3]} << 24;
    at_ += 4;
    return true;
  }
  bool Bytes(std::uint8_t* out, std::size_t n) {
    if (Left() < n) return false;
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  std::size_t Left() const { return bytes_.size() - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    // Lowest byte first, to match Reader::U32: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  std::vector<std::uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Six bytes that open requests and replies alike, so the sequence number sits at offset 2 in both.
void Header(Writer& w, RequestKind kind, std::uint32_t sequence) {
  w.U8(kProtocolVersion);
  w.U8(static_cast<std::uint8_t>(kind));
  w.U32(sequence);
}

bool ReadDirection(std::uint8_t raw, DataDirection& direction) {
  if (raw > static_cast<std::uint8_t>(DataDirection::Out)) return false;
  direction = static_cast<DataDirection>(raw);
  return true;
}

// Starts from a fresh ParsedRequest, so a refused request keeps none of the fields already read;
// ParseRequest puts the sequence number back.
ParsedRequest Fail(ParseFailure failure, std::string reason) {
  ParsedRequest out;
  out.failure = failure;
  out.reason = std::move(reason);
  return out;
}

// The common tail of both pass-through requests: bounds, then the data that goes out.
ParsedRequest Transfer(Reader& in, ParsedRequest parsed) {
  Request& r = parsed.request;
  if (r.dataLength > kMaxTransfer)
    return Fail(ParseFailure::Oversized, "transfer of " + std::to_string(r.dataLength) + " bytes is larger than " +
                                             std::to_string(kMaxTransfer));
  if (r.timeoutSeconds > kMaxTimeoutSeconds) return Fail(ParseFailure::Malformed, "timeout out of range");
  if (r.dataLength > 0 && r.direction == DataDirection::None)
    return Fail(ParseFailure::Malformed, "data length without a direction");
  // Only Out carries data in the request. For In, `dataLength` is how much is wanted back: an In
  // request for 512 bytes must have 0 bytes left here, an Out request of 512 exactly 512.
  const std::size_t carried = r.direction == DataDirection::Out ? r.dataLength : 0;
  if (in.Left() != carried) return Fail(ParseFailure::Malformed, "message length does not match the request");
  r.data.resize(carried);
  in.Bytes(r.data.data(), carried);
  return parsed;
}

ParsedRequest ParseBody(Reader& in, std::uint8_t kind) {
  ParsedRequest parsed;
  Request& r = parsed.request;
  switch (static_cast<RequestKind>(kind)) {
    case RequestKind::Open: {
      r.kind = RequestKind::Open;
      std::uint16_t length = 0;
      if (!in.U16(length) || length == 0 || length > kMaxNodePath || in.Left() != length)
        return Fail(ParseFailure::Malformed, "bad device path length");
      r.node.resize(length);
      in.Bytes(reinterpret_cast<std::uint8_t*>(r.node.data()), length);
      // An embedded NUL would end the path early for calls that take a C string, so the node
      // checked and the node opened could differ.
      if (r.node.find('\0') != std::string::npos) return Fail(ParseFailure::Malformed, "device path holds a NUL");
      return parsed;
    }
    case RequestKind::Scsi: {
      r.kind = RequestKind::Scsi;
      std::uint8_t direction = 0;
      if (!in.U8(r.cdbLength) || !in.U8(direction) || !in.U32(r.timeoutSeconds) || !in.U32(r.dataLength) ||
          !in.Bytes(r.cdb.data(), r.cdb.size()))
        return Fail(ParseFailure::Malformed, "SCSI request too short");
      // Has to come before the scan below, which adds `cdbLength` to the start of a 16-byte array:
      // a length of 17 would begin past its end.
      if (r.cdbLength < 6 || r.cdbLength > 16) return Fail(ParseFailure::Malformed, "CDB length out of range");
      if (!ReadDirection(direction, r.direction)) return Fail(ParseFailure::Malformed, "bad direction");
      // Bytes past the CDB's length must not smuggle anything.
      if (std::any_of(r.cdb.begin() + r.cdbLength, r.cdb.end(), [](std::uint8_t b) { return b != 0; }))
        return Fail(ParseFailure::Malformed, "bytes after the CDB");
      return Transfer(in, std::move(parsed));
    }
    case RequestKind::Nvme: {
      r.kind = RequestKind::Nvme;
      std::uint8_t direction = 0;
      if (!in.U8(r.opcode) || !in.U8(direction) || !in.U32(r.timeoutSeconds) || !in.U32(r.dataLength) ||
          !in.U32(r.nsid))
        return Fail(ParseFailure::Malformed, "NVMe request too short");
      for (std::uint32_t& dword : r.cdw)
        if (!in.U32(dword)) return Fail(ParseFailure::Malformed, "NVMe request too short");
      if (!ReadDirection(direction, r.direction)) return Fail(ParseFailure::Malformed, "bad direction");
      return Transfer(in, std::move(parsed));
    }
  }
  return Fail(ParseFailure::Malformed, "unknown request kind");
}

}  // namespace

// Reads the header before judging anything, so that an unknown version or an overlong message can
// still be answered under its own number. A message of fewer than six bytes fails with its
// sequence left at 0.
ParsedRequest ParseRequest(std::span<const std::uint8_t> message) {
  Reader in(message);
  std::uint8_t version = 0, kind = 0;
  std::uint32_t sequence = 0;
  if (!in.U8(version) || !in.U8(kind) || !in.U32(sequence)) return Fail(ParseFailure::Malformed, "message too short");
  ParsedRequest parsed;
  // The limit leaves 64 bytes above the largest transfer. The fixed part of an NVMe request takes
  // 44 of them (6 header, 14 fields, 24 for the dwords), that of a SCSI request 32.
  if (message.size() > kMaxMessage)
    parsed = Fail(ParseFailure::Oversized, "message too long");
  else if (version != kProtocolVersion)
    parsed = Fail(ParseFailure::Malformed, "unknown protocol version");
  else
    parsed = ParseBody(in, kind);
  // A refusal answers the request it refuses, so it carries the same number.
  parsed.request.sequence = sequence;
  return parsed;
}

std::vector<std::uint8_t> EncodeOpen(const std::string& node, std::uint32_t sequence) {
  Writer w;
  Header(w, RequestKind::Open, sequence);
  w.U16(static_cast<std::uint16_t>(node.size()));
  w.Bytes(node.data(), node.size());
  return w.Take();
}

std::vector<std::uint8_t> EncodeScsi(const stack::ScsiCommand& command, std::uint32_t sequence) {
  Writer w;
  Header(w, RequestKind::Scsi, sequence);
  std::array<std::uint8_t, 16> cdb{};
  const std::size_t length = std::min(command.cdb.size(), cdb.size());
  std::copy_n(command.cdb.begin(), length, cdb.begin());
  // The command's own length is sent, not the copied one, so a CDB of 20 bytes is refused by the
  // parser rather than run cut to 16. A shorter CDB was padded with the zeros ParseBody demands.
  w.U8(static_cast<std::uint8_t>(command.cdb.size()));
  w.U8(static_cast<std::uint8_t>(command.direction));
  w.U32(command.timeoutSeconds);
  w.U32(static_cast<std::uint32_t>(command.data.size()));
  w.Bytes(cdb.data(), cdb.size());
  if (command.direction == DataDirection::Out) w.Bytes(command.data.data(), command.data.size());
  return w.Take();
}

std::vector<std::uint8_t> EncodeNvme(const stack::NvmeAdminCommand& command, std::uint32_t sequence) {
  Writer w;
  Header(w, RequestKind::Nvme, sequence);
  w.U8(command.opcode);
  w.U8(static_cast<std::uint8_t>(command.direction));
  w.U32(command.timeoutSeconds);
  w.U32(static_cast<std::uint32_t>(command.data.size()));
  w.U32(command.nsid);
  for (std::uint32_t dword : command.cdw) w.U32(dword);
  if (command.direction == DataDirection::Out) w.Bytes(command.data.data(), command.data.size());
  return w.Take();
}

std::vector<std::uint8_t> EncodeReply(const Reply& reply) {
  Writer w;
  Header(w, reply.kind, reply.sequence);
  w.U32(reply.code);
  // The length has one byte on the wire, so a longer text is cut to 255 bytes.
  const std::size_t textLength = std::min<std::size_t>(reply.text.size(), 255);
  w.U8(static_cast<std::uint8_t>(textLength));
  w.Bytes(reply.text.data(), textLength);
  if (reply.code != 0) return w.Take();
  if (reply.kind == RequestKind::Scsi) {
    w.U8(reply.scsi.status);
    w.U8(reply.scsi.senseLength);
    // The whole array goes out whatever `senseLength` says, so the fields after it keep their
    // distance from the status.
    w.Bytes(reply.scsi.sense.data(), reply.scsi.sense.size());
    w.U32(reply.scsi.transferred);
  } else if (reply.kind == RequestKind::Nvme) {
    w.U16(reply.nvme.status);
    w.U32(reply.nvme.result);
    w.U32(reply.nvme.transferred);
  }
  if (reply.kind != RequestKind::Open) {
    w.U32(static_cast<std::uint32_t>(reply.data.size()));
    w.Bytes(reply.data.data(), reply.data.size());
  }
  return w.Take();
}

std::optional<Reply> ParseReply(std::span<const std::uint8_t> message, RequestKind expected) {
  Reader in(message);
  Reply reply;
  std::uint8_t version = 0, kind = 0, textLength = 0;
  if (!in.U8(version) || !in.U8(kind) || !in.U32(reply.sequence) || !in.U32(reply.code) || !in.U8(textLength))
    return std::nullopt;
  // The body's layout depends on the kind, so a reply of another kind is refused before its body
  // is read.
  if (version != kProtocolVersion || kind != static_cast<std::uint8_t>(expected)) return std::nullopt;
  reply.kind = expected;
  reply.text.resize(textLength);
  if (!in.Bytes(reinterpret_cast<std::uint8_t*>(reply.text.data()), textLength)) return std::nullopt;
  if (reply.code != 0 || expected == RequestKind::Open) {
    if (in.Left() != 0) return std::nullopt;
    // Both outcomes get the code, so a caller can use the one for its command without looking at
    // the kind. A successful Open sets them to 0.
    reply.scsi.transportError = reply.nvme.transportError = reply.code;
    return reply;
  }
  std::uint32_t transferred = 0;
  if (expected == RequestKind::Scsi) {
    if (!in.U8(reply.scsi.status) || !in.U8(reply.scsi.senseLength) ||
        !in.Bytes(reply.scsi.sense.data(), reply.scsi.sense.size()) || !in.U32(transferred))
      return std::nullopt;
    if (reply.scsi.senseLength > reply.scsi.sense.size()) return std::nullopt;
    reply.scsi.transferred = transferred;
  } else {
    if (!in.U16(reply.nvme.status) || !in.U32(reply.nvme.result) || !in.U32(transferred)) return std::nullopt;
    reply.nvme.transferred = transferred;
  }
  // Data comes back only for what went in, never more than was transferred.
  std::uint32_t dataLength = 0;
  // With `transferred` at 512, a length of 0 (as for Out) or 512 can pass and 513 cannot. The
  // length must also match the bytes left, so the resize below never exceeds what really arrived.
  if (!in.U32(dataLength) || dataLength > transferred || dataLength > kMaxTransfer || in.Left() != dataLength)
    return std::nullopt;
  reply.data.resize(dataLength);
  in.Bytes(reply.data.data(), dataLength);
  return reply;
}

std::optional<Reply> ParseReply(std::span<const std::uint8_t> message, RequestKind expected, std::uint32_t sequence) {
  std::optional<Reply> reply = ParseReply(message, expected);
  if (reply && reply->sequence != sequence) return std::nullopt;
  return reply;
}

}  // namespace rle::linuxdev::helper
