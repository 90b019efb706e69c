/*
 * Pins down the edges of a fixed-size byte block with a name and a current position. Calls that do
 * not fit still return true and simply do nothing, so the tests look at the bytes and the position
 * rather than the result.
 */
#include "support/ByteBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace rle {
namespace {

std::vector<std::uint8_t> Contents(const ByteBuffer& b) { return {b.PointerAt(0), b.PointerAt(0) + b.Size()}; }

TEST(ByteBuffer, FreshBufferIsZeroAndReallocateClears) {
  ByteBuffer b(16, "req");
  EXPECT_EQ(Contents(b), std::vector<std::uint8_t>(16, 0));
  // Dirties the bytes and the position first, so that the zeros after Reallocate can only come
  // from the call itself.
  b.Fill(0xAA);
  b.SetPosition(5);
  EXPECT_TRUE(b.Reallocate(8, "other"));
  EXPECT_EQ(b.Name(), "other");
  EXPECT_EQ(b.Position(), 0u);
  EXPECT_EQ(Contents(b), std::vector<std::uint8_t>(8, 0));
}

TEST(ByteBuffer, WritesAndReadsThatDoNotFitAreSkippedButSucceed) {
  struct Case {
    std::uint64_t count, offset;
    bool copies;
  };
  // With 512 bytes, 500 + 12 ends exactly at the end and is copied; 500 + 13 = 513 is skipped
  // whole. The last two rows wrap: offset and count add up to 0 in 64 bits, so a bare sum would
  // seem to fit.
  for (const Case c : {Case{10, 500, true}, Case{12, 500, true}, Case{13, 500, false}, Case{1, 512, false},
                       Case{1, ~0ull, false}, Case{~0ull, 1, false}}) {
    ByteBuffer b(512, "b");
    // Holds at most 64 bytes; the row with the huge count depends on the write being skipped
    // before the source is read.
    std::vector<std::uint8_t> src(c.count < 64 ? c.count : 64, 0x5A);
    EXPECT_TRUE(b.WriteAt(src.data(), c.count < 64 ? c.count : c.count, c.offset)) << c.offset;
    const bool written = c.offset < 512 && *b.PointerAt(c.offset) == 0x5A;
    EXPECT_EQ(written, c.copies) << "count " << c.count << " offset " << c.offset;
    std::uint8_t dst[64] = {};
    EXPECT_TRUE(b.ReadAt(dst, c.count, c.offset));
    EXPECT_EQ(dst[0] == 0x5A, c.copies);
  }
}

TEST(ByteBuffer, NullSourceAndDestinationDoNothing) {
  ByteBuffer b(4, "b");
  EXPECT_TRUE(b.WriteAt(nullptr, 2, 0));
  EXPECT_TRUE(b.ReadAt(nullptr, 2, 0));
  EXPECT_EQ(Contents(b), std::vector<std::uint8_t>(4, 0));
}

TEST(ByteBuffer, PositionMovesOnlyBelowSizeMinusOne) {
  ByteBuffer b(10, "b");
  EXPECT_TRUE(b.SetPosition(8));
  EXPECT_EQ(b.Position(), 8u);
  // For size 10 the highest accepted position is 8; 9 and 100 leave it there.
  EXPECT_TRUE(b.SetPosition(9));
  EXPECT_EQ(b.Position(), 8u);
  EXPECT_TRUE(b.SetPosition(100));
  EXPECT_EQ(b.Position(), 8u);
  const std::uint8_t v[2] = {1, 2};
  b.WriteAtPosition(v, 2);
  // Writing does not advance the position, so the read below gets the same two bytes back.
  EXPECT_EQ(b.Position(), 8u);
  std::uint8_t out[2] = {};
  b.ReadAtPosition(out, 2);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(b.PointerAtPosition(), b.PointerAt(8));
}

TEST(ByteBuffer, PrintAtWritesInsideTheBlockOnly) {
  ByteBuffer b(8, "b");
  EXPECT_EQ(b.PrintAt(8, "%d", 1), 0);
  EXPECT_EQ(b.PrintAt(2, "%s", "abc"), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.PointerAt(2)), "abc");
  // Three bytes remain from offset 5, so "to" and the terminator at 7 are stored.
  EXPECT_EQ(b.PrintAt(5, "%s", "toolong"), 7);  // reports the full length, writes what fits
  EXPECT_EQ(b.PointerAt(7)[0], 0);
  ByteBuffer empty;
  EXPECT_EQ(empty.PrintAtPosition("x"), 0);
  EXPECT_EQ(empty.PointerAt(0), nullptr);
}

}  // namespace
}  // namespace rle
