/*
 * Builds compressed streams by hand and loads the test vectors for the codec tests.
 * LzssStreamWriter's calls chain, and Literal and Reference both go through Bits.
 */
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rle::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::filesystem::path LzssVectorDir() { return std::filesystem::path(RLE_TESTDATA_DIR) / "lzss"; }

// Writes items of the compressed format bit by bit, most significant bit first.
class LzssStreamWriter {
 public:
  LzssStreamWriter& Literal(std::uint8_t value) {
    Bits(1, 1);
    return Bits(value, 8);
  }
  // distance 1..512, length 1..256, as the decoder counts them.
  LzssStreamWriter& Reference(unsigned distance, unsigned length) {
    Bits(0, 1);
    // Both fields are stored less one: Reference(1, 10) writes a 0 bit, nine zero bits and 9 in
    // eight bits.
    Bits(distance - 1, 9);
    return Bits(length - 1, 8);
  }
  LzssStreamWriter& Bits(unsigned value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      // A fresh zero byte starts at every eighth bit, so unused bits at the end stay zero.
      if (bitCount_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bitCount_ % 8));
      ++bitCount_;
    }
    return *this;
  }
  const Bytes& Stream() const { return bytes_; }

 private:
  Bytes bytes_;
  unsigned bitCount_ = 0;
};

}  // namespace rle::test
