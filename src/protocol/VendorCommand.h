#pragma once
#include <cstddef>
#include <cstdint>

#include "device/DriveClient.h"
#include "device/FrameTable.h"
#include "support/Clock.h"
#include "support/ResultCodes.h"

namespace rle {

// The drive announced a reply chunk longer than the host's 119-byte chunk buffer. Nothing of it
// is read; the command ends at once and is not re-sent.
inline constexpr ResultCode kResultVendorChunkTooLong = Code(Failure::VendorChunkTooLong);
// The reply carried more data than the caller's buffer holds. Nothing past the buffer is written;
// the command ends at once and is not re-sent.
inline constexpr ResultCode kResultVendorReplyOverflow = Code(Failure::VendorReplyOverflow);

namespace vendor {
inline constexpr std::size_t kFrameSize = frame::kSize;
inline constexpr std::size_t kFrameHeader = frame::kHeader;
inline constexpr std::size_t kMaxPayload = frame::kMaxPayload;
inline constexpr std::size_t kChunkSize = frame::kChunkSize;  // flag byte + 118 data bytes
inline constexpr std::uint8_t kContinueCode = frame::kContinue.code;
inline constexpr std::uint32_t kPollIntervalMs = 5;
// Far above the largest reply (81920 bytes) in the smallest chunks the drive may send.
inline constexpr std::uint32_t kMaxChunks = 100000;

inline constexpr std::uint8_t kChunkValid = frame::kChunkValid;
inline constexpr std::uint8_t kChunkLast = frame::kChunkLast;
inline constexpr std::uint8_t kChunkMore = frame::kChunkMore;

// Command word: low byte the command code, high byte the number of tries.
constexpr std::uint16_t Word(std::uint8_t code, std::uint8_t tries) {
  return static_cast<std::uint16_t>(tries << 8 | code);
}
constexpr std::uint8_t CodeOf(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
constexpr std::uint8_t TriesOf(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
constexpr std::uint16_t Word(const frame::FrameRow& spec) { return Word(spec.code, spec.tries); }

// The three CDBs of the exchange (16 bytes each).
void BuildWriteCdb(std::uint8_t cdb[16], std::uint32_t transferLength);
void BuildReplyStatusCdb(std::uint8_t cdb[16]);
void BuildReplyReadCdb(std::uint8_t cdb[16], std::uint32_t count);
}  // namespace vendor

// One vendor command execution: a frame written with CDB 0xE3, then the reply polled and read in
// chunks with CDB 0xE2. Built, executed once and dropped by the command functions (VendorCommands.h).
// The handle stays open for the whole exchange; every wait goes through the clock.
class TVendorCommand {
 public:
  TVendorCommand(TDriveClientBase* client, DriveHandle* slot, std::uint16_t commandWord, Clock& clock = DefaultClock());

  // Sends `payload` (may be null when `length` is 0) and collects the reply into `reply`, which holds
  // `replyCapacity` bytes (null: the reply is read and dropped). `replyLength` is written only when
  // the last chunk has arrived. Retries the whole command while tries remain, except after an
  // invalid, oversized or overflowing reply. Returns 0, 1 (not sent), 30002, 30003, 30004, 30005,
  // 20000 (tolerated by the client) or the transport's code.
  ResultCode Execute(const std::uint8_t* payload, std::size_t length, std::uint8_t* reply, std::size_t replyCapacity,
                     std::uint32_t& replyLength, std::uint16_t timeoutMs);

  // The reply half alone; the continue command (0x41) carries `timeoutMs` as well.
  static ResultCode ReadReply(TDriveClientBase* client, DriveHandle* slot, std::uint32_t& replyLength,
                              std::uint8_t* reply, std::size_t replyCapacity, std::uint16_t timeoutMs,
                              Clock& clock = DefaultClock());

 private:
  TDriveClientBase* client_;
  DriveHandle* slot_;
  std::uint16_t word_;
  Clock& clock_;
};

}  // namespace rle
