/*
 * Compresses inputs with LzssCompress and expands them again with the decoder from
 * codec/BlockCodec.h, so the two sides check each other. Stored reference streams first prove the
 * decoder, then set a limit on how large the encoder's output may be. Small inputs are compared
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "codec/BlockCodec.h"
#include "virtualdrive/LzssEncoder.h"

namespace rle::vdrive {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& name) {
  std::ifstream in(std::string(RLE_TESTDATA_DIR) + "/lzss/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Decode(const Bytes& compressed, std::size_t capacity) {
  // The spare byte leaves room for a stream that decodes too long, so its extra output fails the
  // comparison.
  Bytes out(capacity + 1);
  const BlockCodecResult r = RunBlockCodec(true, compressed.data(), compressed.size(), out.data(), out.size());
  out.resize(r.length);
  return out;
}

const char* const kVectors[] = {"empty",           "one_a",       "zeros_3",    "zeros_1024",  "text_512",
                                "random512_twice", "random_5000", "run_100000", "english_20k", "cards_2940",
                                "userpw_3420",     "apscan_1220", "log_81920",  "log_48"};

TEST(LzssEncoderTest, EveryReferenceInputRoundTripsThroughTheHostDecoder) {
  for (const char* name : kVectors) {
    const Bytes raw = ReadFile(std::string(name) + ".raw");
    const Bytes reference = ReadFile(std::string(name) + ".hs");
    ASSERT_EQ(Decode(reference, raw.size()), raw) << name << ": the reference stream itself";
    const Bytes ours = LzssCompress(raw);
    EXPECT_EQ(Decode(ours, raw.size()), raw) << name;
    // Greedy matching may lose a little against the reference, never much.
    EXPECT_LE(ours.size(), reference.size() + reference.size() / 8 + 2) << name;
  }
}

TEST(LzssEncoderTest, SmallStreamsAreBitExact) {
  // A 1 bit marks a literal, followed by 0x61: 1 01100001, padded with zeros, is B0 80.
  EXPECT_EQ(LzssCompress(Bytes{'a'}), (Bytes{0xB0, 0x80}));
  EXPECT_EQ(LzssCompress(Bytes(3, 0)), (Bytes{0x00, 0x00, 0x80})) << "one reference into the zeroed window";
  EXPECT_EQ(LzssCompress(Bytes{}), Bytes{});
  EXPECT_EQ(LzssCompress(Bytes(1024, 0)), ReadFile("zeros_1024.hs"));
}

TEST(LzssEncoderTest, RandomAndRepetitiveInputsRoundTrip) {
  std::mt19937 random(7);
  for (std::size_t size : {1u, 2u, 511u, 512u, 513u, 4096u}) {
    Bytes noise(size), runs(size);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    // Bytes 0 to 36 are zero, 37 to 110 cycle through 0 to 4, and 111 starts zeros again.
    for (std::size_t i = 0; i < size; ++i) runs[i] = static_cast<std::uint8_t>((i / 37) % 3 == 0 ? 0 : i % 5);
    EXPECT_EQ(Decode(LzssCompress(noise), size), noise) << size;
    EXPECT_EQ(Decode(LzssCompress(runs), size), runs) << size;
  }
}

}  // namespace
}  // namespace rle::vdrive
