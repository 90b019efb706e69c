/*
 * Checks how text is cut, stored and converted when space or encoding limits it. Cutting works on
 * whole characters against a UTF-8 byte budget, while fixed fields take raw bytes and may split a
 * character. The conversions put a question mark where the target encoding has no match, and the
 * tests with named encodings are built only outside Windows.
 */
#include "support/Text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace rle {
namespace {

struct CutCase {
  std::string text;
  std::size_t maxBytes;
  std::string expected;
};

TEST(CutUtf8, NeverEndsInsideACharacter) {
  const CutCase cases[] = {
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"", 5, ""},
      {"\u65E5\u672C\u8A9E", 9, "\u65E5\u672C\u8A9E"},  // three 3-byte characters
      {"\u65E5\u672C\u8A9E", 8, "\u65E5\u672C"},
      {"\u65E5\u672C\u8A9E", 2, ""},
      {"a\U0001F600b", 4, "a"},  // 4-byte emoji does not fit
      {"a\U0001F600b", 5, "a\U0001F600"},
      {"\u00E9", 1, ""},
      {"\x80\x80\x80", 2, "\x80\x80"},  // stray continuation bytes count one each
      {"ab\xE6\x97", 3, "ab\xE6"},      // truncated sequence: its bytes count one each
  };
  for (const auto& c : cases) EXPECT_EQ(CutUtf8(c.text, c.maxBytes), c.expected) << c.text << " / " << c.maxBytes;
}

TEST(CutUtf16ToUtf8Bytes, DropsWholeCharacters) {
  // The character takes 3 bytes in UTF-8, so a budget of 120 bytes keeps 120 / 3 = 40 of them,
  // although the budget equals the number of UTF-16 units.
  EXPECT_EQ(CutUtf16ToUtf8Bytes(std::u16string(120, u'\u3042'), 120), std::u16string(40, u'\u3042'));
  EXPECT_EQ(CutUtf16ToUtf8Bytes(u"a\U0001F600", 4), u"a");  // never half a surrogate pair
  EXPECT_EQ(CutUtf16ToUtf8Bytes(u"a\U0001F600", 5), u"a\U0001F600");
  EXPECT_EQ(CutUtf16ToUtf8Bytes(u"ab\xD800", 4), u"ab");  // a lone surrogate weighs 3 bytes
  EXPECT_EQ(CutUtf16ToUtf8Bytes(u"\u00E9t\u00E9", 120), u"\u00E9t\u00E9");
}

TEST(FixedField, WriteIsByteExactAndZeroPadded) {
  std::array<std::uint8_t, 8> field;
  field.fill(0xFF);
  EXPECT_EQ(WriteFixedField(field, "\u65E5\u672C\u8A9E"), 8u);  // splits the third character
  EXPECT_EQ(ReadFixedField(field), std::string("\u65E5\u672C\u8A9E").substr(0, 8));

  // The field is still full of the earlier text here, so the zeros expected after "ab" show that a
  // short write clears the rest.
  EXPECT_EQ(WriteFixedField(field, "ab"), 2u);
  EXPECT_EQ(field, (std::array<std::uint8_t, 8>{'a', 'b', 0, 0, 0, 0, 0, 0}));

  char chars[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(WriteFixedField(chars, "abcd"), 4u);  // fills the field, no terminator inside it
  EXPECT_EQ(ReadFixedField(chars), "abcd");
}

TEST(FixedField, ReadStopsAtFirstZero) {
  const std::uint8_t field[] = {'a', 'b', 0, 'c', 'd'};
  EXPECT_EQ(ReadFixedField(field), "ab");
  EXPECT_EQ(ReadFixedField(std::span<const std::uint8_t>()), "");
}

#ifndef _WIN32
TEST(AnsiText, NamedEncodingsReplaceWhatTheyCannotCarry) {
  EXPECT_EQ(Utf8ToNarrow("a\u00E9\u65E5", "ISO-8859-1"), "a\xE9?");
  EXPECT_EQ(NarrowToUtf8("a\xE9", "ISO-8859-1"), "a\u00E9");
  // The emoji is two UTF-16 units but one character, and gives one question mark.
  EXPECT_EQ(Utf8ToNarrow("\u65E5\u672C\U0001F600", "CP932"), "\x93\xFA\x96\x7B?");
  EXPECT_EQ(NarrowToUtf8("\x93\xFA\x96\x7B", "CP932"), "\u65E5\u672C");
  // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
  EXPECT_EQ(NarrowToUtf8("a\xFF"
                         "b",
                         "UTF-8"),
            "a?b");
  // An unknown encoding name still lets ASCII through and replaces the rest, so the call gives
  // text and not an error.
  EXPECT_EQ(Utf8ToNarrow("a\u00E9", "NO-SUCH-ENCODING"), "a?");
}

#endif

TEST(AnsiText, AsciiPasswordsPassThroughTheLocaleEncoding) {
#ifndef _WIN32
  EXPECT_FALSE(AnsiEncodingName().empty());
#endif
  EXPECT_EQ(Utf16ToAnsi(u"Passw0rd!~"), "Passw0rd!~");
  EXPECT_EQ(AnsiToUtf16("Passw0rd!~"), u"Passw0rd!~");
  EXPECT_EQ(Utf16ToAnsi(u"a\xD800"
                        u"b"),
            "a?b");
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi("key 1")), "key 1");
}

}  // namespace
}  // namespace rle
