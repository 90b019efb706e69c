/*
 * Times decoding a raw security log image into lines, with file loading and time zone setup
 * outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/log/SecurityLog.h"

namespace {

void BM_DecodeSecurityLog(benchmark::State& state) {
  // A fixed zone, nine hours ahead of UTC, keeps the host's own setting out of the run.
  setenv("TZ", "JST-9", 1);
  tzset();
  std::ifstream in(std::string(RLE_TESTDATA_DIR) + "/lzss/log_81920.raw", std::ios::binary);
  std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t lines = 0;
  for (auto _ : state) {
    auto decoded = rle::DecodeSecurityLog(image.data(), image.size());
    lines = decoded.size();
    benchmark::DoNotOptimize(decoded);
  }
  if (lines != 5120) state.SkipWithError("expected 5120 lines");
  // One item is 16 bytes, so 5120 lines match an image of 81,920 bytes.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (image.size() / 16)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_DecodeSecurityLog)->Unit(benchmark::kMicrosecond);

}  // namespace
