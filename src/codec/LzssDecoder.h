#pragma once
#include <cstddef>
#include <cstdint>

namespace rle {

// Streaming decoder for the drive's LZSS images: items are read most significant bit first,
// a 1 bit followed by a literal byte, or a 0 bit followed by a 9-bit distance and an 8-bit
// length (both stored minus one). References may reach before the first output byte; those
// bytes come from the zeroed window.
//
// Use: Sink input while it takes bytes, Poll after every Sink until it reports nothing more,
// Finish when the input is over and Poll once more. Bits at the end of the input that do not
// complete an item are ignored. Corrupt input never fails; it just decodes to something else.
class LzssDecoder {
 public:
  static constexpr unsigned kWindowBits = 9;
  static constexpr unsigned kLookaheadBits = 8;
  static constexpr std::size_t kWindowSize = std::size_t{1} << kWindowBits;
  static constexpr std::size_t kStagingSize = 32;

  struct PollResult {
    std::size_t produced = 0;
    // Output room ran out while a complete item (or the rest of a copy) was still waiting.
    bool more = false;
  };

  LzssDecoder() noexcept { Reset(); }
  // The window holds the last 512 bytes of whatever was decoded, passwords included.
  ~LzssDecoder();

  void Reset() noexcept;

  // Takes up to the free room of the input staging; returns how many bytes were taken.
  // Takes nothing once Finish was called.
  std::size_t Sink(const std::uint8_t* input, std::size_t count) noexcept;

  // Produces as much output as the staged bits allow, at most `room` bytes.
  PollResult Poll(std::uint8_t* output, std::size_t room) noexcept;

  // Marks the end of the input. True when nothing more will come out of Poll.
  bool Finish() noexcept;

  bool Finished() const noexcept { return finished_; }
  // Bytes produced since the last Reset.
  std::uint64_t Produced() const noexcept { return head_; }

 private:
  static constexpr unsigned kLiteralBits = 1 + 8;
  static constexpr unsigned kReferenceBits = 1 + kWindowBits + kLookaheadBits;
  static constexpr std::uint64_t kWindowMask = kWindowSize - 1;

  void Refill() noexcept;
  bool ItemReady() const noexcept;

  std::uint8_t window_[kWindowSize];
  std::uint8_t staging_[kStagingSize];
  std::uint32_t stagedBegin_ = 0;  // staging_[stagedBegin_, stagedEnd_) not yet moved into bits_
  std::uint32_t stagedEnd_ = 0;
  std::uint64_t bits_ = 0;  // bitCount_ valid bits, aligned to the top
  unsigned bitCount_ = 0;
  std::uint64_t head_ = 0;  // bytes output so far; the window position is head_ mod 512
  std::uint32_t copyDistance_ = 0;
  std::uint32_t copyRemaining_ = 0;
  bool finished_ = false;
};

}  // namespace rle
