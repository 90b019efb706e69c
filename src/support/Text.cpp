/*
 * Cuts text to a byte budget without splitting characters, copies text to and from zero-padded
 * fields, and converts between UTF-8 and the narrow encoding by way of UTF-16.
 */
#include "support/Text.h"

#include <algorithm>
#include <cstring>

#include "support/Utf.h"

namespace rle {
namespace {

// Counts a single unit; surrogates fall into the 3-byte case, and the caller handles valid pairs
// itself.
std::size_t Utf8LengthOf(char16_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// The result is a view into the caller's text. With "a" followed by a 2-byte character and a
// budget of 2, the second step would reach 3, so one byte is kept.
std::string_view CutUtf8(std::string_view utf8, std::size_t maxBytes) {
  std::size_t end = 0;
  while (end < utf8.size()) {
    const std::size_t len = Utf8SequenceLength(utf8, end);
    if (end + len > maxBytes) break;
    end += len;
  }
  return utf8.substr(0, end);
}

std::u16string CutUtf16ToUtf8Bytes(std::u16string_view text, std::size_t maxBytes) {
  std::size_t bytes = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t units = 1;
    std::size_t len = Utf8LengthOf(text[end]);
    // A valid pair is taken as two units and 4 bytes, so the cut cannot fall between its halves.
    if (IsHighSurrogate(text[end]) && end + 1 < text.size() && IsLowSurrogate(text[end + 1])) {
      units = 2;
      len = 4;
    }
    if (bytes + len > maxBytes) break;  // a lone surrogate counts as its 3-byte replacement
    bytes += len;
    end += units;
  }
  return std::u16string(text.substr(0, end));
}

std::size_t WriteFixedField(std::span<std::uint8_t> field, std::string_view bytes) {
  const std::size_t n = std::min(field.size(), bytes.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(field.data(), bytes.data(), n);
  // Clears what an earlier, longer value may have left. A text that fills the field gets no
  // terminator, which ReadFixedField accepts.
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), std::uint8_t{0});
  return n;
}

std::size_t WriteFixedField(std::span<char> field, std::string_view bytes) {
  return WriteFixedField(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(field.data()), field.size()), bytes);
}

std::string ReadFixedField(std::span<const std::uint8_t> field) {
  const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(zero - field.begin()));
}

std::string ReadFixedField(std::span<const char> field) {
  return ReadFixedField(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(field.data()), field.size()));
}

std::string Utf8ToAnsi(std::string_view utf8) { return Utf16ToAnsi(Utf8ToUtf16(utf8)); }

std::string AnsiToUtf8(std::string_view ansi) { return Utf16ToUtf8(AnsiToUtf16(ansi)); }

}  // namespace rle
