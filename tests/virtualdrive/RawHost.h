/*
 * Carries a vendor exchange in steps: WriteFrame sends the command, Pending asks how large the
 * next chunk is, and ReadChunk fetches it. Vendor runs them in that order and repeats the last
 * two, with a continue frame between, until a chunk's flag byte ends the reply. The target is held
 * by reference and must outlive the host. Le and TextAt then pick values out of the reply bytes.
 */
#pragma once
#include <cstdint>
#include <vector>

#include "platform/stack/CommandTarget.h"
#include "virtualdrive/VirtualDrive.h"

namespace rle::vdrive::testing {

using Bytes = std::vector<std::uint8_t>;

// Speaks to a drive with hand-built CDBs, as a host would, without any of the host's own code.
class RawHost {
 public:
  explicit RawHost(stack::CommandTarget& target) : target_(target) {}

  // For an In command the caller sizes data first and finds the answer in it afterwards.
  stack::ScsiOutcome Scsi(const Bytes& cdb, DataDirection direction, Bytes& data) {
    stack::ScsiCommand command;
    command.cdb = cdb;
    command.direction = direction;
    command.data = data;
    return target_.ExecuteScsi(command);
  }

  static Bytes WriteCdb(std::uint32_t length) {
    Bytes cdb{0xE3, 0, 0, 0, 0x38, 0, 0x01, 0, 0, 0xE1, 0, 0, 0, 0, 0, 0};
    Put32(cdb, 12, length);
    return cdb;
  }
  static Bytes StatusCdb() { return {0xE2, 0, 0, 0, 0xBA, 0, 0x01, 0, 0, 0, 0, 0, 4, 0, 0, 0}; }
  static Bytes ReadCdb(std::uint32_t count) {
    Bytes cdb{0xE2, 0, 0, 0, 0xB8, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put32(cdb, 12, count);
    return cdb;
  }
  // Lowest byte first: 517 (0x205) is stored as 05 02 00 00. The four bytes must already exist.
  static void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  stack::ScsiOutcome WriteFrame(std::uint8_t code, const Bytes& payload, std::uint16_t timeoutMs = 1000) {
    // The timeout and payload size go low byte first, so 1000 becomes E8 03. The length in the CDB
    // also counts these five header bytes.
    Bytes frame{code, static_cast<std::uint8_t>(timeoutMs), static_cast<std::uint8_t>(timeoutMs >> 8),
                static_cast<std::uint8_t>(payload.size()), static_cast<std::uint8_t>(payload.size() >> 8)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return Scsi(WriteCdb(static_cast<std::uint32_t>(frame.size())), DataDirection::Out, frame);
  }

  std::uint32_t Pending() {
    Bytes count(4);
    const auto out = Scsi(StatusCdb(), DataDirection::In, count);
    // A failed poll looks the same as nothing pending, so Vendor reports both as timedOut.
    if (out.status != 0 || out.transportError != 0) return 0;
    return static_cast<std::uint32_t>(count[0] | count[1] << 8 | count[2] << 16 | count[3] << 24);
  }

  Bytes ReadChunk(std::uint32_t count) {
    Bytes chunk(count);
    const auto out = Scsi(ReadCdb(count), DataDirection::In, chunk);
    chunk.resize(out.transferred);
    return chunk;
  }

  struct Reply {
    bool complete = false;  // the last chunk arrived with flag bit 0 set throughout
    bool invalid = false;   // a chunk came with flag bit 0 clear
    bool timedOut = false;  // the pending count stayed 0
    Bytes data;
    std::vector<Bytes> chunks;
  };

  // One vendor command and its whole reply, following the chunk flags and sending the continue command.
  Reply Vendor(std::uint8_t code, const Bytes& payload = {}, std::uint16_t timeoutMs = 1000) {
    Reply reply;
    WriteFrame(code, payload, timeoutMs);
    // The guard ends a reply that would go on forever; complete, invalid and timedOut then all
    // stay false.
    for (int guard = 0; guard < 10000; ++guard) {
      const std::uint32_t count = Pending();
      if (count == 0) {
        reply.timedOut = true;
        return reply;
      }
      Bytes chunk = ReadChunk(count);
      reply.chunks.push_back(chunk);
      if (chunk.empty() || (chunk[0] & 0x01) == 0) {
        reply.invalid = true;
        // The size check keeps begin() + 1 inside an empty or one-byte chunk.
        if (chunk.size() > 1) reply.data.insert(reply.data.end(), chunk.begin() + 1, chunk.end());
        return reply;
      }
      reply.data.insert(reply.data.end(), chunk.begin() + 1, chunk.end());
      // Of the top two bits only the pattern 10 ends the reply: 0x81 stops here, while 0x01 and
      // 0xC1 go on.
      if ((chunk[0] & 0xC0) == 0x80) {
        reply.complete = true;
        return reply;
      }
      WriteFrame(0x41, {}, timeoutMs);
    }
    return reply;
  }

 private:
  stack::CommandTarget& target_;
};

inline std::uint64_t Le(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  // Goes from the highest byte down, so 34 12 with width 2 gives 0x1234. The caller makes sure
  // that at + width stays inside b.
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

inline std::string TextAt(const Bytes& b, std::size_t at, std::size_t width) {
  std::string s;
  for (std::size_t i = at; i < at + width && b[i] != 0; ++i) s += static_cast<char>(b[i]);
  return s;
}

}  // namespace rle::vdrive::testing
