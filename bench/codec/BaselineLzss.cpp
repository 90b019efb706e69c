/*
 * Decodes a bit stream, most significant bit first, whose tokens are literals or back-references
 * into a 512-byte ring of recent output. It stops when the input runs out or a literal finds the
 * output full, and returns the number of bytes written.
 */
#include "BaselineLzss.h"

#include <cstring>

namespace rle::bench {

namespace {
struct BitReader {
  const std::uint8_t* data;
  std::size_t length;
  std::size_t index = 0;
  std::uint8_t mask = 0x80;

  // Returns -1 when the input runs out.
  int Bits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (index >= length) return -1;
      value = (value << 1) | ((data[index] & mask) ? 1 : 0);
      mask = static_cast<std::uint8_t>(mask >> 1);
      if (mask == 0) {
        mask = 0x80;
        ++index;
      }
    }
    return value;
  }
};
}  // namespace

std::size_t BaselineLzssDecode(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                               std::size_t capacity) {
  std::uint8_t window[512];
  std::memset(window, 0, sizeof window);
  unsigned head = 0;
  std::size_t produced = 0;
  BitReader reader{input, inputLength};
  for (;;) {
    int tag = reader.Bits(1);
    if (tag < 0) break;
    if (tag == 1) {
      int literal = reader.Bits(8);
      if (literal < 0 || produced == capacity) break;
      output[produced++] = window[head++ & 511] = static_cast<std::uint8_t>(literal);
      continue;
    }
    int high = reader.Bits(1);
    int low = reader.Bits(8);
    int length = reader.Bits(8);
    if (high < 0 || low < 0 || length < 0) break;
    // Nine bits store the distance less one, so high 1 and low 255 give 512, the oldest byte in
    // the ring.
    unsigned distance = static_cast<unsigned>((high << 8) | low) + 1;
    // Copying bytewise lets a match read its own output: distance 1 and length 4 repeat the last
    // byte five times.
    for (int i = 0; i <= length && produced < capacity; ++i) {
      std::uint8_t b = window[(head - distance) & 511];
      output[produced++] = window[head++ & 511] = b;
    }
  }
  return produced;
}

}  // namespace rle::bench
