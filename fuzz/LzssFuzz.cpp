// Decodes arbitrary bytes in one go and through the streaming interface with chunk and room sizes
// taken from the input; both must agree and stay in bounds. The decoder must also agree with the
// drive's encoder: the input compressed decodes back to exactly the input, and an image decoded,
// compressed again and decoded gives the same bytes. Decoding a prefix gives a prefix of the output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "codec/BlockCodec.h"
#include "codec/LzssDecoder.h"
#include "virtualdrive/LzssEncoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxOutput = 1 << 16;
// The encoder searches the whole window for every byte, so round trips stay short; still past the
// 512-byte window.
constexpr std::size_t kMaxRoundTrip = 768;

Bytes Streamed(const std::uint8_t* data, std::size_t size, std::size_t sinkChunk, std::size_t room) {
  rle::LzssDecoder decoder;
  Bytes out;
  Bytes block(room);
  auto drain = [&] {
    rle::LzssDecoder::PollResult r;
    do {
      r = decoder.Poll(block.data(), block.size());
      if (r.produced > room) std::abort();
      out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(r.produced));
    } while (r.more && out.size() <= kMaxOutput);
  };
  std::size_t pos = 0;
  while (pos < size && out.size() <= kMaxOutput) {
    std::size_t n = size - pos < sinkChunk ? size - pos : sinkChunk;
    std::size_t taken = decoder.Sink(data + pos, n);
    if (taken > rle::LzssDecoder::kStagingSize) std::abort();
    pos += taken;
    drain();
  }
  decoder.Finish();
  drain();
  return out;
}

// Decodes into a buffer of exactly `capacity` bytes; `cut` says whether more would have come out.
Bytes Decoded(std::span<const std::uint8_t> image, std::size_t capacity, bool& cut) {
  Bytes out(capacity);
  const auto result = rle::RunBlockCodec(true, image.data(), image.size(), out.data(), out.size());
  if (result.length > capacity) std::abort();
  cut = result.cut;
  out.resize(static_cast<std::size_t>(result.length));
  return out;
}

// The encoder's output decodes to exactly its input, in one go and streamed, and never costs
// more than a literal per byte: references are only used where they pay.
void RoundTrip(std::span<const std::uint8_t> input, std::size_t sinkChunk, std::size_t room) {
  const Bytes image = rle::vdrive::LzssCompress(input);
  if (image.size() > (9 * input.size() + 7) / 8) __builtin_trap();
  bool cut = false;
  if (Decoded(image, input.size(), cut) != Bytes(input.begin(), input.end()) || cut) __builtin_trap();
  if (!input.empty()) {
    // One byte less room: the decoder must say the image did not fit.
    const Bytes shorter = Decoded(image, input.size() - 1, cut);
    if (!cut || !std::equal(shorter.begin(), shorter.end(), input.begin())) __builtin_trap();
  }
  if (Streamed(image.data(), image.size(), sinkChunk, room) != Bytes(input.begin(), input.end())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t sinkChunk = 1 + data[0] % 40;
  std::size_t room = 1 + data[1] % 200;
  data += 2;
  size -= 2;

  // Capacity from the input as well, so the cut path is exercised; heap-allocated at exactly
  // that size so a store past it is caught.
  std::size_t capacity = size == 0 ? 0 : (static_cast<std::size_t>(data[0]) << 6) % kMaxOutput;
  std::vector<std::uint8_t> dest(capacity);
  auto result = rle::RunBlockCodec(true, data, size, dest.data(), dest.size());
  if (result.length > capacity) std::abort();

  if (size <= kMaxRoundTrip) {
    const std::span<const std::uint8_t> input(data, size);
    RoundTrip(input, sinkChunk, room);

    // Decode, compress, decode: an image the drive could have sent comes back unchanged.
    bool cut = false;
    const Bytes decoded = Decoded(input, kMaxRoundTrip, cut);
    if (!cut) {
      RoundTrip(decoded, sinkChunk, room);
      // Bits that do not complete an item are ignored, so a shorter input decodes to a prefix.
      const std::size_t keep = size == 0 ? 0 : data[size - 1] % (size + 1);
      bool prefixCut = false;
      const Bytes prefix = Decoded(input.first(keep), kMaxRoundTrip, prefixCut);
      if (prefixCut || prefix.size() > decoded.size() || !std::equal(prefix.begin(), prefix.end(), decoded.begin()))
        __builtin_trap();
    }
  }

  if (size > 64) return 0;  // the differential check is for short inputs; long ones can expand a lot
  auto streamed = Streamed(data, size, sinkChunk, room);
  bool wouldCut = streamed.size() > capacity;
  if (result.cut != wouldCut) std::abort();
  std::size_t compare = wouldCut ? capacity : streamed.size();
  if (result.length != compare) std::abort();
  if (compare != 0 && std::memcmp(dest.data(), streamed.data(), compare) != 0) std::abort();
  return 0;
}
