/*
 * Checks the random source, the wiping of buffers and strings, and the string type that holds
 * secrets. Random output has no fixed value to compare with, so the tests look at guard bytes,
 * range limits and the odds of a zero result. The secret string is followed through copy, move,
 * reassignment and clearing.
 */
#include "support/SecureRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <utility>
#include <vector>

namespace rle {
namespace {

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(SecureRandom, FillsExactlyTheSpanWithFreshBytes) {
  std::array<std::uint8_t, 48> buffer{};
  buffer.fill(0xAA);
  // Bytes 8 to 39 are the target, with eight 0xAA guards on either side. The target is zeroed
  // first, so a call that writes nothing fails; 32 random zero bytes have odds of 2^-256.
  const auto middle = std::span(buffer).subspan(8, 32);
  std::fill(middle.begin(), middle.end(), std::uint8_t{0});
  SecureRandomBytes(middle);
  EXPECT_FALSE(AllZero(middle));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 8, [](auto b) { return b == 0xAA; }));
  EXPECT_TRUE(std::all_of(buffer.begin() + 40, buffer.end(), [](auto b) { return b == 0xAA; }));

  std::array<std::uint8_t, 32> second{};
  ASSERT_TRUE(TrySecureRandomBytes(second));
  EXPECT_FALSE(std::equal(second.begin(), second.end(), middle.begin()));

  std::vector<std::uint8_t> large(1 << 20);
  SecureRandomBytes(large);
  // Looking at the tail shows that a 1 MiB request is filled to its end.
  EXPECT_FALSE(AllZero(std::span(large).last(64)));
  EXPECT_TRUE(TrySecureRandomBytes({}));
}

TEST(SecureRandom, BelowStaysInRangeAndReachesEveryValue) {
  EXPECT_EQ(SecureRandomBelow(1), 0u);
  std::bitset<10> seen;
  // 2000 draws miss a given value with odds of 0.9^2000, about 10^-91. ASSERT_LT has to stop the
  // test first, since bitset::set throws for an index of 10 or more.
  for (int i = 0; i < 2000; ++i) {
    const auto v = SecureRandomBelow(10);
    ASSERT_LT(v, 10u);
    seen.set(v);
  }
  EXPECT_TRUE(seen.all());
}

TEST(SecureWipe, ClearsBuffersAndStrings) {
  std::array<std::uint8_t, 16> key;
  key.fill(0x5C);
  SecureWipe(key.data(), key.size());
  EXPECT_TRUE(AllZero(key));

  std::string password = "correct horse battery staple, long enough to live on the heap";
  const auto capacity = password.capacity();
  SecureWipe(password);
  EXPECT_TRUE(password.empty());
  EXPECT_EQ(password.capacity(), capacity);  // the same block, now zeroed, not a fresh one

  std::u16string typed = u"Passw0rd";
  SecureWipe(typed);
  EXPECT_TRUE(typed.empty());
}

TEST(SecretString, KeepsOneCopyAndEmptiesWhatItLeaves) {
  SecretString secret("hunter22");
  EXPECT_EQ(secret.View(), "hunter22");
  EXPECT_EQ(std::strlen(secret.Data()), 8u);

  SecretString copy = secret;
  SecretString moved = std::move(secret);
  EXPECT_TRUE(secret.Empty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_STREQ(secret.Data(), "");
  EXPECT_EQ(moved.View(), "hunter22");
  EXPECT_EQ(copy.View(), "hunter22");

  copy.Assign("other");
  EXPECT_EQ(copy.View(), "other");
  copy.Clear();
  EXPECT_TRUE(copy.Empty());
}

}  // namespace
}  // namespace rle
