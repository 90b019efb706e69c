// The full security log (5,120 records) from the drive's compressed reply: decoding it into the log
// file's lines, against decoding it into the model the log views show (events, kinds, local time,
// counts per kind and day). Both include the decompression, as the read does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/log/SecurityLogModel.h"
#include "codec/BlockCodec.h"
#include "protocol/log/SecurityLog.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Vector(const std::string& name) {
  std::ifstream in(std::string(RLE_TESTDATA_DIR) + "/lzss/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A zone with daylight saving time, so the conversion is not the trivial one.
void UseZone() {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
}

Bytes Decompressed(const Bytes& reply) {
  Bytes image(rle::kSecurityLogImageCapacity);
  const auto r = rle::RunBlockCodec(true, reply.data(), reply.size(), image.data(), image.size());
  image.resize(static_cast<std::size_t>(r.length));
  return image;
}

void BM_DecodeLogLines(benchmark::State& state) {
  UseZone();
  const Bytes reply = Vector("log_81920.hs");
  std::size_t lines = 0;
  for (auto _ : state) {
    const Bytes image = Decompressed(reply);
    auto decoded = rle::DecodeSecurityLog(image.data(), image.size());
    lines = decoded.size();
    benchmark::DoNotOptimize(decoded);
  }
  if (lines != 5120) state.SkipWithError("expected 5120 lines");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 5120);
}
BENCHMARK(BM_DecodeLogLines)->Unit(benchmark::kMicrosecond);

void BM_DecodeLogModel(benchmark::State& state) {
  UseZone();
  const Bytes reply = Vector("log_81920.hs");
  std::size_t events = 0;
  for (auto _ : state) {
    const Bytes image = Decompressed(reply);
    const rle::SecurityLogModel model = rle::SecurityLogModel::FromImage(image);
    events = model.Events().size();
    benchmark::DoNotOptimize(model.Days().data());
  }
  if (events != 5120) state.SkipWithError("expected 5120 events");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 5120);
}
BENCHMARK(BM_DecodeLogModel)->Unit(benchmark::kMicrosecond);

// The model alone from an image already decompressed, with the filter a view applies on top.
void BM_ModelAndFilter(benchmark::State& state) {
  UseZone();
  const Bytes image = Decompressed(Vector("log_81920.hs"));
  rle::LogEventFilter unlocks;
  unlocks.kinds[rle::IndexOf(rle::LogEventKind::NfcCard)] = true;
  unlocks.kinds[rle::IndexOf(rle::LogEventKind::UserPassword)] = true;
  for (auto _ : state) {
    const rle::SecurityLogModel model = rle::SecurityLogModel::FromImage(image);
    auto shown = rle::FilterEvents(model.Events(), unlocks);
    benchmark::DoNotOptimize(shown.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 5120);
}
BENCHMARK(BM_ModelAndFilter)->Unit(benchmark::kMicrosecond);

}  // namespace
