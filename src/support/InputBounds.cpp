/*
 * Checks raw text against size and nesting limits in one pass without parsing it, and words the
 * reasons for a refusal.
 */
#include "support/InputBounds.h"

namespace rle {

std::size_t FirstLongLine(std::string_view text, std::size_t maxBytes) {
  std::size_t number = 1;
  for (std::size_t start = 0; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t length = end - start;
    if (length > 0 && text[end - 1] == '\r') --length;
    if (length > maxBytes) return number;
    start = end + 1;
  }
  return 0;
}

bool NestsDeeperThan(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth stops at zero, so stray closing brackets cannot offset later opening ones.
      --depth;
    }
  }
  return false;
}

std::string NestingRefusal(int maxDepth) { return "nests deeper than " + std::to_string(maxDepth) + " levels"; }

std::string LongLineRefusal(std::size_t line, std::size_t maxBytes) {
  return "has a line longer than " + std::to_string(maxBytes) + " bytes (line " + std::to_string(line) + ")";
}

}  // namespace rle
