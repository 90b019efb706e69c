/*
 * Holds one reply at a time and hands it out chunk by chunk. Post cuts the data up and replaces
 * whatever was waiting, PendingCount and Read serve the current chunk, and Continue moves on.
 * Reading the last chunk empties the channel.
 */
#include "virtualdrive/ReplyChannel.h"

#include <algorithm>
#include <cstring>

namespace rle::vdrive {

void ReplyChannel::Post(std::span<const std::uint8_t> data, bool valid, const Shape& shape) {
  Clear();
  readyAtMs_ = shape.readyAtMs;
  neverReady_ = shape.neverReady;
  const std::size_t step = std::clamp<std::size_t>(shape.chunkData, 1, kMaxChunk - 1);
  std::size_t offset = 0;
  // Runs at least once, so empty data still yields a lone 0x81 chunk; 250 bytes at the full step
  // give chunks of 119, 119 and 15 bytes.
  do {
    const std::size_t n = std::min(step, data.size() - offset);
    std::vector<std::uint8_t> chunk(1 + n);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), n, chunk.begin() + 1);
    offset += n;
    chunk[0] = offset < data.size() ? kFlagMore : kFlagLast;
    chunks_.push_back(std::move(chunk));
  } while (offset < data.size());
  if (!valid) {
    chunks_.resize(1);
    // 0x81 without bit 0 is 0x80, which Read still takes as the last chunk.
    chunks_[0][0] = kFlagLast & ~kFlagValid;
  }
  if (shape.invalidFlags) chunks_[0][0] &= static_cast<std::uint8_t>(~kFlagValid);
  if (shape.announceLength > chunks_[0].size()) chunks_[0].resize(shape.announceLength);
}

void ReplyChannel::Clear() {
  chunks_.clear();
  current_ = 0;
  neverReady_ = false;
}

std::uint32_t ReplyChannel::PendingCount(std::uint64_t nowMs) const {
  if (current_ >= chunks_.size() || neverReady_) return 0;
  // The delay holds back the first chunk only; later ones wait just for Continue.
  if (current_ == 0 && nowMs < readyAtMs_) return 0;
  return static_cast<std::uint32_t>(chunks_[current_].size());
}

std::uint32_t ReplyChannel::Read(std::uint64_t nowMs, std::span<std::uint8_t> out) {
  if (PendingCount(nowMs) == 0) return 0;
  const std::vector<std::uint8_t>& chunk = chunks_[current_];
  const std::size_t n = std::min(out.size(), chunk.size());
  std::memcpy(out.data(), chunk.data(), n);
  const bool last = (chunk[0] & 0xC0) == 0x80 || current_ + 1 >= chunks_.size();
  if (last) Clear();
  return static_cast<std::uint32_t>(n);
}

void ReplyChannel::Continue() {
  if (current_ + 1 < chunks_.size()) ++current_;
}

}  // namespace rle::vdrive
