#include "support/InputBounds.h"

#include <gtest/gtest.h>

#include <string>

namespace rle {
namespace {

std::string Nested(int depth, const std::string& inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += inner.empty() ? "1" : inner;
  for (int i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

TEST(InputBounds, NestingCountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    bool deeper;
  };
  const Case cases[] = {
      {Nested(64), false},
      {Nested(65), true},
      {Nested(1, "\"" + std::string(200, '[') + "\""), false},       // brackets inside a string
      {Nested(1, "\"a\\\"" + std::string(200, '{') + "\""), false},  // after an escaped quote
      {Nested(1, "\"a\\\\\"," + std::string(200, '[')), true},       // after an escaped backslash
      {std::string(100, ']') + Nested(64), false},                   // stray closers count nothing
      {std::string(65, '['), true},                                  // unclosed, not even JSON
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NestsDeeperThan(c.text), c.deeper) << c.text.substr(0, 80);
}

TEST(InputBounds, TheFirstLongLineIsFoundByItsNumber) {
  struct Case {
    std::string text;
    std::size_t line;
  };
  const Case cases[] = {
      {"", 0},
      {"abcd\nabcd", 0},
      {"abcd\r\nabcd\r\n", 0},  // a line break is no part of its line
      {"abcd\nabcde\nabcdef", 2},
      {"\n\n\nabcde", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstLongLine(c.text, 4), c.line) << c.text;
}

}  // namespace
}  // namespace rle
