#pragma once
#include <cstdint>
#include <span>

namespace rle {

struct BlockCodecResult {
  // Bytes stored in the destination, never more than its capacity.
  std::uint64_t length = 0;
  // The image decodes to more than the destination holds; the excess was dropped. A cut
  // image is corrupt for every caller: its length alone would look plausible.
  bool cut = false;
};

// Runs a whole compressed image through the decoder into the destination. Compression is
// not something the host ever does, so `decompress` false produces nothing. An empty input
// produces nothing.
BlockCodecResult RunBlockCodec(bool decompress, const std::uint8_t* input, std::uint64_t inputLength,
                               std::uint8_t* destination, std::uint64_t destinationCapacity) noexcept;

// Decodes an image that must fill `destination` exactly (key tables, the scan list). On any
// other outcome the destination is zeroed and the result is false.
bool DecodeExactImage(std::span<const std::uint8_t> input, std::span<std::uint8_t> destination) noexcept;

}  // namespace rle
