// Runs arbitrary bytes through the log decoder, both as a decompressed image and as a
// compressed one, the way the drive's reply is handled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "codec/BlockCodec.h"
#include "protocol/log/SecurityLog.h"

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

  std::vector<std::uint8_t> image(rle::kSecurityLogImageCapacity);
  auto decoded = rle::RunBlockCodec(true, exact.data(), exact.size(), image.data(), image.size());
  if (!decoded.cut && rle::IsValidSecurityLogLength(decoded.length)) {
    lines = rle::DecodeSecurityLog(image.data(), decoded.length);
    if (lines.size() > decoded.length / rle::kSecurityLogRecordSize) std::abort();
  }
  return 0;
}
