#include "virtualdrive/LzssEncoder.h"

#include <cstddef>

namespace rle::vdrive {
namespace {

constexpr std::size_t kWindow = 512;
constexpr std::size_t kLookahead = 256;
// A back-reference costs 18 bits, a literal 9: only matches of three or more bytes pay.
constexpr std::size_t kMinMatch = 3;

class BitWriter {
 public:
  void Put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<std::uint8_t>(current_ << 1 | ((value >> i) & 1));
      if (++used_ == 8) {
        out_.push_back(current_);
        current_ = 0;
        used_ = 0;
      }
    }
  }
  std::vector<std::uint8_t> Finish() {
    if (used_ > 0) out_.push_back(static_cast<std::uint8_t>(current_ << (8 - used_)));
    return std::move(out_);
  }

 private:
  std::vector<std::uint8_t> out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

// Byte at `index`, where positions before the input read as the window's initial zeros.
inline std::uint8_t At(std::span<const std::uint8_t> in, std::ptrdiff_t index) {
  return index < 0 ? 0 : in[static_cast<std::size_t>(index)];
}

}  // namespace

std::vector<std::uint8_t> LzssCompress(std::span<const std::uint8_t> input) {
  BitWriter bits;
  const std::size_t size = input.size();
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t limit = size - pos < kLookahead ? size - pos : kLookahead;
    std::size_t bestLength = 0;
    std::size_t bestDistance = 0;
    const auto here = static_cast<std::ptrdiff_t>(pos);
    for (std::size_t distance = 1; distance <= kWindow && bestLength < limit; ++distance) {
      const std::ptrdiff_t from = here - static_cast<std::ptrdiff_t>(distance);
      if (At(input, from) != input[pos]) continue;
      // A match longer than its distance repeats bytes it has just produced, exactly as the decoder copies.
      std::size_t length = 1;
      while (length < limit && At(input, from + static_cast<std::ptrdiff_t>(length)) == input[pos + length]) ++length;
      if (length > bestLength) {
        bestLength = length;
        bestDistance = distance;
      }
    }
    if (bestLength >= kMinMatch) {
      bits.Put(0, 1);
      bits.Put(static_cast<std::uint32_t>(bestDistance - 1), 9);
      bits.Put(static_cast<std::uint32_t>(bestLength - 1), 8);
      pos += bestLength;
    } else {
      bits.Put(1, 1);
      bits.Put(input[pos], 8);
      ++pos;
    }
  }
  return bits.Finish();
}

}  // namespace rle::vdrive
