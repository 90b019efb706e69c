/*
 * Checks number and byte conversion to hexadecimal text and the strict way back, where malformed
 * text gives no value but empty text gives an empty list.
 */
#include "support/Hex.h"

#include <gtest/gtest.h>

namespace rle {
namespace {

TEST(Hex, NumbersAreWrittenAsPrintfWouldWithItsUpperCaseForm) {
  const struct {
    std::uint64_t value;
    // A minimum width: 0x0E with 4 is padded to "000E", while 0x1234 with 2 keeps all four digits.
    int digits;
    const char* text;
  } cases[] = {
      {0, 2, "00"},    {0x0E, 4, "000E"},
      {0xAB, 2, "AB"}, {0x1234, 2, "1234"},  // never cut short
      {0, 0, "0"},     {0xFFFFFFFFFFFFFFFF, 8, "FFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexOfNumber(c.value, c.digits), c.text) << c.text;
}

TEST(Hex, BytesGoAndComeBackAndBadTextGivesNothing) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(HexOfBytes(bytes), "007f80ff");
  EXPECT_EQ(HexOfBytes(bytes, true), "007F80FF");
  EXPECT_EQ(BytesOfHex("007f80FF"), bytes);
  EXPECT_EQ(BytesOfHex(""), std::vector<std::uint8_t>{});
  // Covers odd lengths, a wrong character in either half of a pair, a leading space and a "0x"
  // prefix.
  for (const char* bad : {"0", "0g", "g0", " 00", "0x00"}) EXPECT_FALSE(BytesOfHex(bad)) << bad;
}

}  // namespace
}  // namespace rle
