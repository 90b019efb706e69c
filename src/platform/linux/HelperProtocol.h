#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/stack/CommandTarget.h"
#include "support/ResultCodes.h"

// The messages between the program and its drive helper, one request or reply per datagram of a
// SOCK_SEQPACKET socket pair. Little-endian, fixed layouts, every length checked against the message:
//
// request  = version(1) kind(1) sequence u32 body
//   Open   body = pathLength u16, path bytes                       (the device node, at most 255 bytes)
//   Scsi   body = cdbLength u8, direction u8, timeout u32, dataLength u32, cdb[16], data when Out
//   Nvme   body = opcode u8, direction u8, timeout u32, dataLength u32, nsid u32, cdw10..15 u32[6],
//                 data when Out
// reply    = version(1) kind(1) sequence u32 code u32 textLength u8 text, then when code is 0:
//   Scsi   status u8, senseLength u8, sense[32], transferred u32, dataLength u32, data
//   Nvme   status u16, result u32, transferred u32, dataLength u32, data
//   (data: what came from the device, at most `transferred` bytes; none for Out)
// A reply with a non-zero code is a transport failure or a refusal; its text says why.
// The reply carries the sequence number of the request it answers (also when it refuses one), so the
// program can tell a late or repeated answer from the one it waits for.
namespace rle::linuxdev::helper {

inline constexpr std::uint8_t kProtocolVersion = 2;
inline constexpr std::size_t kMaxNodePath = 255;
// Far above the largest transfer the tool makes (4096 bytes of identify data), far below what a
// datagram of the socket can carry.
inline constexpr std::uint32_t kMaxTransfer = 64 * 1024;
inline constexpr std::uint32_t kMaxTimeoutSeconds = 600;
inline constexpr std::size_t kMaxMessage = 64 + kMaxTransfer;

enum class RequestKind : std::uint8_t { Open = 1, Scsi = 2, Nvme = 3 };

struct Request {
  RequestKind kind = RequestKind::Open;
  std::uint32_t sequence = 0;
  std::string node;                    // Open
  std::array<std::uint8_t, 16> cdb{};  // Scsi
  std::uint8_t cdbLength = 0;
  std::uint8_t opcode = 0;  // Nvme
  std::uint32_t nsid = 0;
  std::array<std::uint32_t, 6> cdw{};
  stack::DataDirection direction = stack::DataDirection::None;
  std::uint32_t timeoutSeconds = 1;
  std::uint32_t dataLength = 0;    // Scsi, Nvme
  std::vector<std::uint8_t> data;  // what goes to the device (Out only)
};

enum class ParseFailure { None, Malformed, Oversized };

struct ParsedRequest {
  ParseFailure failure = ParseFailure::None;
  std::string reason;  // for a failure
  Request request;     // its sequence is read also when the rest fails, to be echoed
};

// Reads one request; never trusts a length it was given.
ParsedRequest ParseRequest(std::span<const std::uint8_t> message);

// The client's half; `sequence` numbers the request for its reply.
std::vector<std::uint8_t> EncodeOpen(const std::string& node, std::uint32_t sequence = 0);
std::vector<std::uint8_t> EncodeScsi(const stack::ScsiCommand& command, std::uint32_t sequence = 0);
std::vector<std::uint8_t> EncodeNvme(const stack::NvmeAdminCommand& command, std::uint32_t sequence = 0);

struct Reply {
  RequestKind kind = RequestKind::Open;
  std::uint32_t sequence = 0;  // the request's, echoed
  ResultCode code = 0;
  std::string text;
  stack::ScsiOutcome scsi;
  stack::NvmeOutcome nvme;
  std::vector<std::uint8_t> data;  // In: what came from the device
};

std::vector<std::uint8_t> EncodeReply(const Reply& reply);
// Reads a reply to a request of `expected` kind, whatever its sequence number; nullopt when the message
// is not one.
std::optional<Reply> ParseReply(std::span<const std::uint8_t> message, RequestKind expected);
// The reply to the request numbered `sequence`; nullopt for anything else, an answer to another request too.
std::optional<Reply> ParseReply(std::span<const std::uint8_t> message, RequestKind expected, std::uint32_t sequence);

}  // namespace rle::linuxdev::helper
