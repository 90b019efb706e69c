/*
 * Carries one vendor command to the drive and its reply back through 16-byte SCSI CDBs. Execute
 * builds a frame, sends it and passes on to ReadReply, which polls for the size of a chunk, reads
 * it and asks for the next with a continue frame until the drive marks the last one. A failed
 * exchange is repeated from the start with the same frame while tries remain. The handle is
 * borrowed and has to stay open throughout.
 */
#include "protocol/VendorCommand.h"

#include <array>
#include <cstring>

#include "device/CdbForms.h"
#include "protocol/detail/Bytes.h"
#include "support/ByteBuffer.h"

namespace rle {
namespace vendor {
namespace {
constexpr std::uint8_t kDirectionOut = 0;
constexpr std::uint8_t kDirectionIn = 1;
}  // namespace

void BuildWriteCdb(std::uint8_t cdb[16], std::uint32_t transferLength) {
  std::memcpy(cdb, cdb::VendorWrite(transferLength).Data(), 16);
}

void BuildReplyStatusCdb(std::uint8_t cdb[16]) { std::memcpy(cdb, cdb::VendorReplyStatus().Data(), 16); }

void BuildReplyReadCdb(std::uint8_t cdb[16], std::uint32_t count) {
  std::memcpy(cdb, cdb::VendorReplyRead(count).Data(), 16);
}

}  // namespace vendor

namespace {

using namespace vendor;

ResultCode SendFrame(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* frame, std::uint32_t length) {
  std::uint8_t cdb[16];
  BuildWriteCdb(cdb, length);
  std::uint8_t status = 0;
  return client->ExecuteSCSICommand(slot, cdb, 16, kDirectionOut, frame, length, status);
}

// Header layout: code, timeout and payload length, the last two with the low byte first. A timeout
// of 10000 ms (0x2710) is stored as 0x10, 0x27.
void PutFrameHeader(std::uint8_t* frame, std::uint8_t code, std::uint16_t timeoutMs, std::uint16_t length) {
  frame[0] = code;
  frame[1] = static_cast<std::uint8_t>(timeoutMs);
  frame[2] = static_cast<std::uint8_t>(timeoutMs >> 8);
  frame[3] = static_cast<std::uint8_t>(length);
  frame[4] = static_cast<std::uint8_t>(length >> 8);
}

// Ends a try at once: re-sending the command cannot mend a reply the drive framed wrongly.
bool EndsCommand(ResultCode code) {
  return code == kResultVendorInvalidReply || code == kResultVendorChunkTooLong || code == kResultVendorReplyOverflow;
}

}  // namespace

TVendorCommand::TVendorCommand(TDriveClientBase* client, DriveHandle* slot, std::uint16_t commandWord, Clock& clock)
    : client_(client), slot_(slot), word_(commandWord), clock_(clock) {}

ResultCode TVendorCommand::Execute(const std::uint8_t* payload, std::size_t length, std::uint8_t* reply,
                                   std::size_t replyCapacity, std::uint32_t& replyLength, std::uint16_t timeoutMs) {
  // The limit is checked before the length is narrowed to 16 bits and before the payload is copied
  // into the fixed-size frame.
  if (length > kMaxPayload || (length > 0 && payload == nullptr) || client_ == nullptr) return kResultFailed;

  ByteBuffer frame(kFrameSize, "VendorFrame");
  std::uint8_t* bytes = frame.PointerAt(0);
  PutFrameHeader(bytes, CodeOf(word_), timeoutMs, static_cast<std::uint16_t>(length));
  if (length > 0) std::memcpy(bytes + kFrameHeader, payload, length);
  const auto frameLength = static_cast<std::uint32_t>(kFrameHeader + length);
  detail::WipeOnExit wipeFrame(bytes, frameLength);  // frames carry passwords

  // Also the answer for a command word with 0 tries, which never enters the loop.
  ResultCode result = kResultFailed;
  for (unsigned tries = TriesOf(word_); tries > 0; --tries) {
    // A closed handle uses up the try without sending anything.
    if (!TDriveClientBase::IsDriveOpen(slot_)) {
      result = kResultFailed;
    } else {
      result = SendFrame(client_, slot_, bytes, frameLength);
      if (client_->IsSuccess(result)) {
        result = ReadReply(client_, slot_, replyLength, reply, replyCapacity, timeoutMs, clock_);
        if (EndsCommand(result)) break;
      }
    }
    // Only a plain 0 stops the retries. A tolerated nonzero code is followed by another try while
    // some remain, and the last try's code is returned.
    if (result == kResultSuccess) break;
  }
  return result;
}

ResultCode TVendorCommand::ReadReply(TDriveClientBase* client, DriveHandle* slot, std::uint32_t& replyLength,
                                     std::uint8_t* reply, std::size_t replyCapacity, std::uint16_t timeoutMs,
                                     Clock& clock) {
  if (client == nullptr || !TDriveClientBase::IsDriveOpen(slot)) return kResultFailed;
  std::size_t running = 0;
  std::array<std::uint8_t, kChunkSize> chunk{};
  detail::WipeOnExit wipeChunk(chunk.data(), chunk.size());  // table replies carry user passwords
  std::uint8_t cdb[16];

  for (std::uint32_t chunks = 1;; ++chunks) {
    // A drive that never sends its last chunk must not hold the host forever.
    if (chunks > kMaxChunks) return kResultVendorReplyOverflow;
    // The time limit starts anew for each chunk, so with 10000 ms a reply of three chunks may be
    // waited for up to about 30 seconds.
    const std::uint64_t start = clock.TickMs();
    std::uint32_t pending = 0;
    for (;;) {
      std::uint8_t count[4] = {0, 0, 0, 0};
      std::uint8_t status = 0;
      BuildReplyStatusCdb(cdb);
      const ResultCode polled = client->ExecuteSCSICommand(slot, cdb, 16, kDirectionIn, count, 4, status);
      if (!client->IsSuccess(polled)) return polled;
      pending = detail::GetLe32(count);
      if (pending != 0) break;
      // Tested only after a poll, so the drive is asked at least once even with a timeout of 0.
      if (clock.TickMs() - start > timeoutMs) return kResultVendorTimeout;
      clock.SleepMs(kPollIntervalMs);
    }
    if (pending > kChunkSize) return kResultVendorChunkTooLong;

    // Removes the previous chunk, so that a transfer that delivers too little cannot pass off an
    // old flag byte as a new one.
    chunk.fill(0);
    std::uint8_t status = 0;
    BuildReplyReadCdb(cdb, pending);
    const ResultCode read = client->ExecuteSCSICommand(slot, cdb, 16, kDirectionIn, chunk.data(), pending, status);
    if (!client->IsSuccess(read)) return read;

    const std::uint8_t flags = chunk[0];
    if ((flags & kChunkValid) == 0) return kResultVendorInvalidReply;
    // The first byte holds the flags, so 119 pending bytes carry 118 of data. Pending is at least
    // 1 here, so this cannot wrap.
    const std::size_t data = pending - 1;
    if (data > 0 && reply != nullptr) {
      // `running` never exceeds the capacity while a buffer is given, so the subtraction cannot
      // wrap. With a capacity of 17 and 10 bytes stored, 7 more fit and 8 are refused.
      if (data > replyCapacity - running) return kResultVendorReplyOverflow;
      std::memcpy(reply + running, chunk.data() + 1, data);
    }
    // Counted without a buffer too, so `replyLength` then tells how much was dropped.
    running += data;
    // The reply ends only when the last flag is set and the more flag is clear. Any other
    // combination asks for a further chunk.
    if ((flags & (kChunkLast | kChunkMore)) == kChunkLast) {
      replyLength = static_cast<std::uint32_t>(running);
      return read;
    }

    std::uint8_t next[kFrameHeader];
    // A bare header without payload. If sending it fails, the partial reply is given up and
    // Execute may repeat the whole command.
    PutFrameHeader(next, kContinueCode, timeoutMs, 0);
    const ResultCode continued = SendFrame(client, slot, next, kFrameHeader);
    if (!client->IsSuccess(continued)) return continued;
  }
}

}  // namespace rle
