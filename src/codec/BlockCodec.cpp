/*
 * Feeds a compressed image to LzssDecoder piece by piece and empties the decoder into the
 * destination after each piece. DecodeExactImage builds on this and accepts just a result that
 * fills its destination to the last byte.
 */
#include "codec/BlockCodec.h"

#include <algorithm>
#include <cstring>

#include "codec/LzssDecoder.h"

namespace rle {

BlockCodecResult RunBlockCodec(bool decompress, const std::uint8_t* input, std::uint64_t inputLength,
                               std::uint8_t* destination, std::uint64_t destinationCapacity) noexcept {
  BlockCodecResult result;
  if (!decompress || input == nullptr || inputLength == 0) return result;
  // With no destination the capacity is zero, so the first complete item marks the result as cut.
  if (destination == nullptr) destinationCapacity = 0;

  LzssDecoder decoder;
  // Output goes straight into the destination; once it is full, any further byte means cut.
  auto drain = [&]() {
    for (;;) {
      std::uint64_t room = destinationCapacity - result.length;
      auto step = std::min<std::uint64_t>(room, SIZE_MAX);
      auto polled = decoder.Poll(destination + result.length, static_cast<std::size_t>(step));
      result.length += polled.produced;
      if (!polled.more) return true;
      // A full destination alone is no error; it is cut when the decoder still has an item
      // waiting.
      if (result.length == destinationCapacity) {
        result.cut = true;
        return false;
      }
    }
  };

  std::uint64_t consumed = 0;
  while (consumed < inputLength) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(inputLength - consumed, SIZE_MAX));
    // A finished drain leaves fewer than 18 bits waiting, so staging has room and each pass moves
    // forward.
    consumed += decoder.Sink(input + consumed, chunk);
    if (!drain()) return result;
  }
  decoder.Finish();
  drain();
  return result;
}

bool DecodeExactImage(std::span<const std::uint8_t> input, std::span<std::uint8_t> destination) noexcept {
  auto result = RunBlockCodec(true, input.data(), input.size(), destination.data(), destination.size());
  if (!result.cut && result.length == destination.size()) return true;
  // Clears partial output too; the test keeps a possibly null pointer of an empty span away from
  // memset.
  if (!destination.empty()) std::memset(destination.data(), 0, destination.size());
  return false;
}

}  // namespace rle
