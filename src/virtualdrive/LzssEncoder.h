#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace rle::vdrive {

// The drive's compressor for the images it sends: heatshrink-format LZSS bitstream with a 512-byte
// window and 256-byte lookahead, most significant bit first, last byte padded with zero bits.
// Back-references may reach before the first byte into the zeroed window, as the drive's own images do.
std::vector<std::uint8_t> LzssCompress(std::span<const std::uint8_t> input);

}  // namespace rle::vdrive
