/*
 * Measures two decoders on the same compressed files. Each benchmark loads a compressed file and
 * its raw counterpart, decodes into one buffer over and over, and compares the result with the raw
 * bytes once timing has ended, so a wrong result reports an error instead of just a speed.
 * Throughput counts decompressed bytes, which keeps the two decoders comparable.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BaselineLzss.h"
#include "codec/BlockCodec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Vector(const std::string& name) {
  std::ifstream in(std::string(RLE_TESTDATA_DIR) + "/lzss/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckSame(benchmark::State& state, const Bytes& got, const Bytes& raw) {
  if (got != raw) state.SkipWithError("decoded bytes differ from the raw file");
}

void BM_RunBlockCodec(benchmark::State& state, const std::string& name) {
  Bytes input = Vector(name + ".hs");
  Bytes raw = Vector(name + ".raw");
  Bytes out(raw.size());
  for (auto _ : state) {
    auto r = rle::RunBlockCodec(true, input.data(), input.size(), out.data(), out.size());
    benchmark::DoNotOptimize(r);
    // Makes the compiler treat the writes to out as observed, so it can't drop the decoding work.
    benchmark::ClobberMemory();
  }
  // Each pass overwrites out, so this checks the last pass.
  CheckSame(state, out, raw);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}

void BM_BaselineDecode(benchmark::State& state, const std::string& name) {
  Bytes input = Vector(name + ".hs");
  Bytes raw = Vector(name + ".raw");
  Bytes out(raw.size());
  for (auto _ : state) {
    auto n = rle::bench::BaselineLzssDecode(input.data(), input.size(), out.data(), out.size());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  CheckSame(state, out, raw);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}

// The second argument labels the run; the third is the file stem passed as name.
BENCHMARK_CAPTURE(BM_RunBlockCodec, log_81920, std::string("log_81920"));
BENCHMARK_CAPTURE(BM_RunBlockCodec, cards_2940, std::string("cards_2940"));
BENCHMARK_CAPTURE(BM_RunBlockCodec, userpw_3420, std::string("userpw_3420"));
BENCHMARK_CAPTURE(BM_RunBlockCodec, english_20k, std::string("english_20k"));
BENCHMARK_CAPTURE(BM_BaselineDecode, log_81920, std::string("log_81920"));
BENCHMARK_CAPTURE(BM_BaselineDecode, cards_2940, std::string("cards_2940"));

}  // namespace
