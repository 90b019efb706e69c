#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace rle::vdrive {

// The security controller's outgoing reply: split into chunks of a flag byte and at most 118 data
// bytes, announced by the pending count, fetched by the host, advanced by the continue command.
class ReplyChannel {
 public:
  static constexpr std::size_t kMaxChunk = 119;
  static constexpr std::uint8_t kFlagValid = 0x01;
  static constexpr std::uint8_t kFlagLast = 0x81;
  // Not the last chunk: bits 7 and 6 both set, which a host must not read as "last".
  static constexpr std::uint8_t kFlagMore = 0xC1;

  struct Shape {
    std::uint64_t readyAtMs = 0;
    bool neverReady = false;
    bool invalidFlags = false;       // the first chunk carries flag bit 0 clear
    std::size_t announceLength = 0;  // non-zero: the first chunk is announced (and padded) to this length
    std::size_t chunkData = kMaxChunk - 1;
  };

  // A reply: `valid` false sends one chunk whose flag bit 0 is clear, the drive's way of refusing.
  void Post(std::span<const std::uint8_t> data, bool valid, const Shape& shape);
  void Clear();

  // Length of the chunk waiting for the host, 0 when none is ready.
  std::uint32_t PendingCount(std::uint64_t nowMs) const;
  // Copies the waiting chunk; the reply ends after its last chunk has been read.
  std::uint32_t Read(std::uint64_t nowMs, std::span<std::uint8_t> out);
  // The host's continue command: the next chunk becomes the waiting one.
  void Continue();

 private:
  std::vector<std::vector<std::uint8_t>> chunks_;
  std::size_t current_ = 0;
  std::uint64_t readyAtMs_ = 0;
  bool neverReady_ = false;
};

}  // namespace rle::vdrive
