/*
 * Checks RunBlockCodec and DecodeExactImage, which decode a whole compressed buffer into a
 * destination of fixed size. RunInto makes every call with guard bytes behind the destination, so
 * tests using it also check that nothing is stored past the capacity. Expected bytes come from
 * pairs of .hs and .raw files in the vector folder, or from small streams built with
 * LzssStreamWriter. Cut, truncated and damaged input is covered as well as good input.
 */
#include "codec/BlockCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "codec/LzssTestSupport.h"

namespace rle {
namespace {

using test::Bytes;
using test::LzssStreamWriter;

struct Decoded {
  Bytes bytes;
  // True when the stream held more output than the destination could take.
  bool cut;
};

Decoded RunInto(const Bytes& input, std::size_t capacity) {
  Bytes dest(capacity + 16, 0xEE);  // guard bytes past the capacity must survive
  // The first argument selects decoding; with false the codec produces nothing, as NothingToDo
  // shows.
  auto r = RunBlockCodec(true, input.data(), input.size(), dest.data(), capacity);
  EXPECT_LE(r.length, capacity);
  for (std::size_t i = capacity; i < dest.size(); ++i) EXPECT_EQ(dest[i], 0xEE) << "stored past capacity at " << i;
  // The guards have to be checked before this, because trimming to the reported length removes
  // them.
  dest.resize(static_cast<std::size_t>(r.length));
  return {dest, r.cut};
}

std::vector<std::filesystem::path> VectorStreams() {
  std::vector<std::filesystem::path> streams;
  for (const auto& entry : std::filesystem::directory_iterator(test::LzssVectorDir())) {
    if (entry.path().extension() == ".hs") streams.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting makes runs and their failure messages
  // comparable.
  std::sort(streams.begin(), streams.end());
  return streams;
}

TEST(BlockCodecTest, EveryVectorDecodesToItsRawFile) {
  auto streams = VectorStreams();
  // Without a minimum, an empty folder would let the loop pass with nothing tested.
  ASSERT_GE(streams.size(), 14u);
  for (const auto& hs : streams) {
    auto raw_path = hs;
    raw_path.replace_extension(".raw");
    ASSERT_TRUE(std::filesystem::exists(raw_path)) << raw_path;
    Bytes input = test::ReadFileBytes(hs);
    Bytes raw = test::ReadFileBytes(raw_path);
    SCOPED_TRACE(hs.filename().string());

    // A destination of exactly the right size must not count as cut, and spare room must not add
    // bytes.
    auto exact = RunInto(input, raw.size());
    EXPECT_FALSE(exact.cut);
    EXPECT_TRUE(exact.bytes == raw);

    auto roomy = RunInto(input, raw.size() + 1000);
    EXPECT_FALSE(roomy.cut);
    EXPECT_TRUE(roomy.bytes == raw);
  }
}

TEST(BlockCodecTest, OutputBeyondCapacityIsCutAndReported) {
  Bytes input = test::ReadFileBytes(test::LzssVectorDir() / "cards_2940.hs");
  Bytes raw = test::ReadFileBytes(test::LzssVectorDir() / "cards_2940.raw");
  // Covers no room, one byte, both sides of 512, which is also the longest reference distance, and
  // one byte too few.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{512}, raw.size() - 1}) {
    auto d = RunInto(input, capacity);
    EXPECT_TRUE(d.cut) << capacity;
    EXPECT_EQ(d.bytes.size(), capacity);
    EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), raw.begin())) << capacity;
  }
  // A single overlong reference into a one-byte destination.
  auto d = RunInto(LzssStreamWriter().Reference(1, 256).Stream(), 1);
  // The reference asks for 256 bytes from the zero-filled window; one zero is stored and the other
  // 255 are reported as cut.
  EXPECT_TRUE(d.cut);
  EXPECT_EQ(d.bytes, Bytes{0});
}

TEST(BlockCodecTest, NothingToDo) {
  Bytes input{0xB0, 0x80};
  std::uint8_t dest[4] = {};
  // A length of zero and a null input both count as empty, even when the null comes with a length
  // of 5.
  EXPECT_EQ(RunBlockCodec(true, input.data(), 0, dest, sizeof dest).length, 0u);
  EXPECT_EQ(RunBlockCodec(true, nullptr, 5, dest, sizeof dest).length, 0u);
  auto compress = RunBlockCodec(false, input.data(), input.size(), dest, sizeof dest);
  EXPECT_EQ(compress.length, 0u);
  EXPECT_FALSE(compress.cut);
  EXPECT_EQ(dest[0], 0) << "compression is not done by the host";
}

// Each prefix of a stream decodes to a prefix of the full output; nothing is made up.
TEST(BlockCodecTest, TruncatedStreamsGivePrefixes) {
  Bytes input = test::ReadFileBytes(test::LzssVectorDir() / "text_512.hs");
  Bytes raw = test::ReadFileBytes(test::LzssVectorDir() / "text_512.raw");
  std::size_t previous = 0;
  // Runs from the empty prefix up to the whole stream. The output may never shrink as input is
  // added, and the last round must give the complete text.
  for (std::size_t n = 0; n <= input.size(); ++n) {
    Bytes prefix(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
    auto d = RunInto(prefix, raw.size());
    ASSERT_FALSE(d.cut);
    ASSERT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), raw.begin())) << n;
    ASSERT_GE(d.bytes.size(), previous);
    previous = d.bytes.size();
  }
  EXPECT_EQ(previous, raw.size());
}

TEST(BlockCodecTest, CorruptStreamsStayWithinTheDestination) {
  Bytes input = test::ReadFileBytes(test::LzssVectorDir() / "log_48.hs");
  // A fixed seed makes every run damage the same bits, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::set<std::size_t> lengths;
  for (int i = 0; i < 300; ++i) {
    Bytes corrupt = input;
    // One bit is flipped in each round, and every third round also cuts the stream to a random
    // length, possibly zero. RunInto does the real checking through its guard bytes.
    corrupt[rng() % corrupt.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    if (i % 3 == 0) corrupt.resize(rng() % (corrupt.size() + 1));
    auto d = RunInto(corrupt, 48);
    lengths.insert(d.bytes.size());
  }
  EXPECT_GT(lengths.size(), 1u) << "corruption should change the outcome";
}

TEST(BlockCodecTest, ExactImageAcceptsOnlyItsSize) {
  Bytes input = test::ReadFileBytes(test::LzssVectorDir() / "apscan_1220.hs");
  Bytes raw = test::ReadFileBytes(test::LzssVectorDir() / "apscan_1220.raw");

  Bytes dest(1220, 0x55);
  EXPECT_TRUE(DecodeExactImage(input, dest));
  EXPECT_TRUE(dest == raw);

  // One byte short, one byte long and a quite different size are all refused. The destination must
  // then be all zeros, neither the 0x55 filler nor a partly decoded image.
  for (std::size_t size : {std::size_t{1219}, std::size_t{1221}, std::size_t{2940}}) {
    Bytes wrong(size, 0x55);
    EXPECT_FALSE(DecodeExactImage(input, wrong)) << size;
    EXPECT_TRUE(std::all_of(wrong.begin(), wrong.end(), [](std::uint8_t b) { return b == 0; })) << size;
  }
}

}  // namespace
}  // namespace rle
