// Decodes arbitrary bytes twice, in one go and through the streaming interface with chunk
// and room sizes taken from the input, and requires both to agree and to stay in bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/BlockCodec.h"
#include "codec/LzssDecoder.h"

namespace {

constexpr std::size_t kMaxOutput = 1 << 16;

std::vector<std::uint8_t> Streamed(const std::uint8_t* data, std::size_t size, std::size_t sinkChunk,
                                   std::size_t room) {
  rle::LzssDecoder decoder;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> block(room);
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

  if (size > 64) return 0;  // the differential check is for short inputs; long ones can expand a lot
  auto streamed = Streamed(data, size, sinkChunk, room);
  bool wouldCut = streamed.size() > capacity;
  if (result.cut != wouldCut) std::abort();
  std::size_t compare = wouldCut ? capacity : streamed.size();
  if (result.length != compare) std::abort();
  if (compare != 0 && std::memcmp(dest.data(), streamed.data(), compare) != 0) std::abort();
  return 0;
}
