#pragma once
#include <cstddef>
#include <cstdint>

namespace rle::bench {

// A deliberately plain decoder of the same format, one bit at a time, used only as the
// yardstick the real decoder is measured against.
std::size_t BaselineLzssDecode(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                               std::size_t capacity);

}  // namespace rle::bench
