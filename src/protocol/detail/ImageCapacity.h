#pragma once
#include <cstddef>

namespace rle::detail {

// Room for a compressed image of `decodedSize` bytes. The codec spends 9 bits on a literal, so an
// image with little repetition (full comments in every slot) comes out longer than it decodes to.
constexpr std::size_t CompressedCapacity(std::size_t decodedSize) { return decodedSize + decodedSize / 8 + 16; }

}  // namespace rle::detail
