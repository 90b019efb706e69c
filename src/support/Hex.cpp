/*
 * Writes bytes and numbers as hex text and reads hex text back into bytes, one nibble at a time
 * through the header's digit helpers.
 */
#include "support/Hex.h"

namespace rle {

void AppendHex(std::string& out, std::uint8_t byte, bool upper) {
  out += HexDigit(byte >> 4, upper);
  // HexDigit masks to four bits, so the high nibble need not be cleared first.
  out += HexDigit(byte, upper);
}

std::string HexOfBytes(std::span<const std::uint8_t> bytes, bool upper) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) AppendHex(out, b, upper);
  return out;
}

// Zero still yields one digit, as the loop runs before it tests. For 0x1F and 4 digits: "F", "1F",
// then padded to "001F".
std::string HexOfNumber(std::uint64_t value, int digits) {
  std::string out;
  do {
    out.insert(out.begin(), HexDigit(static_cast<unsigned>(value & 15u), true));
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(out.size()) < digits) out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
  return out;
}

std::optional<std::vector<std::uint8_t>> BytesOfHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace rle
