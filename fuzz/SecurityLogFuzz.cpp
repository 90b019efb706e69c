// Runs arbitrary bytes through the log decoder, both as a decompressed image and as a compressed
// one, the way the drive's reply is handled. An accepted image must re-encode through the drive's own
// log writer to the same bytes, apart from those the format leaves unused (bit 0 of the code and the
// seven bytes after the time), and decode to the same lines; compressed by the drive's encoder, it
// must come back unchanged through the host's decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "codec/BlockCodec.h"
#include "protocol/log/SecurityLog.h"
#include "virtualdrive/KeyImages.h"
#include "virtualdrive/LzssEncoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The encoder searches its whole window for every byte; longer images cost too much time.
constexpr std::size_t kMaxCompressed = 1024;

void CheckImage(const std::uint8_t* image, std::size_t length) {
  const auto lines = rle::DecodeSecurityLog(image, length);
  if (!rle::IsValidSecurityLogLength(length)) {
    if (!lines.empty()) __builtin_trap();
    return;
  }
  rle::vdrive::DriveState state;
  std::size_t events = 0;
  Bytes canonical(image, image + length);
  for (std::size_t offset = 0; offset < length; offset += rle::kSecurityLogRecordSize) {
    rle::SecurityLogRecord record;
    std::memcpy(&record, image + offset, sizeof record);
    state.log.push_back({static_cast<std::uint8_t>(rle::SecurityLogEventCode(record.Code)), record.Time});
    if (record.Time > 0) ++events;
    canonical[offset] &= 0xFE;
    std::fill_n(canonical.begin() + static_cast<std::ptrdiff_t>(offset + 9), 7, std::uint8_t{0});
  }
  // One line per record with an event, none for the others.
  if (lines.size() != events) __builtin_trap();
  const Bytes rewritten = rle::vdrive::SecurityLogImage(state);
  if (rewritten != canonical) __builtin_trap();
  if (rle::DecodeSecurityLog(rewritten.data(), rewritten.size()) != lines) __builtin_trap();

  if (length <= kMaxCompressed) {
    const Bytes compressed = rle::vdrive::LzssCompress(Bytes(image, image + length));
    Bytes back(rle::kSecurityLogImageCapacity);
    const auto result = rle::RunBlockCodec(true, compressed.data(), compressed.size(), back.data(), back.size());
    if (result.cut || result.length != length || std::memcmp(back.data(), image, length) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> exact(data, data + size);  // exact-size copy: overreads are caught
  auto lines = rle::DecodeSecurityLog(exact.data(), exact.size());
  if (lines.size() > size / rle::kSecurityLogRecordSize) std::abort();
  if (!lines.empty() && !rle::IsValidSecurityLogLength(size)) std::abort();
  CheckImage(exact.data(), exact.size());

  std::vector<std::uint8_t> image(rle::kSecurityLogImageCapacity);
  auto decoded = rle::RunBlockCodec(true, exact.data(), exact.size(), image.data(), image.size());
  if (!decoded.cut && rle::IsValidSecurityLogLength(decoded.length)) {
    lines = rle::DecodeSecurityLog(image.data(), decoded.length);
    if (lines.size() > decoded.length / rle::kSecurityLogRecordSize) std::abort();
    CheckImage(image.data(), decoded.length);
  }
  return 0;
}
