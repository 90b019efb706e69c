/*
 * Converts between UTF-8 and UTF-16, validates UTF-8 and escapes text for a terminal. Two readings
 * of UTF-8 stand side by side: DecodeUtf8 is lenient, replaces what it cannot decode and serves
 * the conversion, while ValidUtf8CharLength is strict, answers 0 for malformed bytes and serves
 * IsValidUtf8 and EscapeForTerminal. The loops over the text advance by at least one unit per
 * round or stop, so malformed input cannot stall them.
 */
#include "support/Utf.h"

#include <cstdint>

#include "support/Hex.h"

namespace rle {
namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point starting at s[i]; advances i past what it consumed.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else
    return kReplacement;
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed, since it may begin the next character: E2
    // 82 41 gives one U+FFFD for the first two bytes and then 'A'.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // Smallest code point that needs each number of continuation bytes; anything below it is an
  // overlong form. C0 AF decodes to 0x2F, which is under 0x80, and so becomes U+FFFD.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// Expects a code point up to 0x10FFFF that is no surrogate; it checks neither. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::size_t Utf8SequenceLength(std::string_view utf8, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(utf8[i]);
  const std::size_t len = b0 < 0x80             ? 1
                          : (b0 & 0xE0) == 0xC0 ? 2
                          : (b0 & 0xF0) == 0xE0 ? 3
                          : (b0 & 0xF8) == 0xF0 ? 4
                                                : 1;
  // Tests only the bit patterns, so the overlong pair C0 80 counts as 2 here although
  // ValidUtf8CharLength gives 0 for it.
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= utf8.size() || (static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      // Code points beyond 16 bits become a surrogate pair holding 10 bits each: U+1F600 leaves v
      // = 0xF600, which gives D83D and DE00.
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // A high half counts only with a low half right behind it, which ++i then consumes. A lone
    // half goes to the next branch, because encoding it as it stands would produce invalid UTF-8.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::size_t ValidUtf8CharLength(std::string_view utf8, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[i + k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 could begin only overlong forms, so they end in the last branch with 0, like stray
  // continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The length test must come first, as it keeps byte(1) inside the text. E0 9F 80 fails here
  // because 9F is below the raised limit A0.
  if (i + len > utf8.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if ((byte(k) & 0xC0) != 0x80) return 0;
  return len;
}

bool IsValidUtf8(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len = ValidUtf8CharLength(utf8, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string EscapeForTerminal(std::string_view text, bool lines) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    AppendHex(out, byte, true);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = ValidUtf8CharLength(text, i);
    if (length == 0) {
      escape(byte);
      ++i;
    } else if (length == 1) {
      // Doubling the backslash keeps a literal \x1B in the text distinct from an escape written
      // here.
      if (byte == '\\')
        out += "\\\\";
      else if ((byte < 0x20 && !(lines && (byte == '\n' || byte == '\t'))) || byte == 0x7F)
        escape(byte);
      else
        out += static_cast<char>(byte);
      ++i;
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      escape(byte);  // a C1 control such as CSI, which some terminals act on
      escape(static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace rle
