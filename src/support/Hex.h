#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Hex digits written and read in one place: traces, state files, log lines and refusal texts.
namespace rle {

// The digit of a nibble (0..15).
constexpr char HexDigit(unsigned nibble, bool upper = false) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[nibble & 15u];
}
// The value of a hex digit of either case, or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits a byte, no separator.
void AppendHex(std::string& out, std::uint8_t byte, bool upper = false);
std::string HexOfBytes(std::span<const std::uint8_t> bytes, bool upper = false);
// `digits` upper-case digits at least (more when the value needs them), as "%0*X" writes.
std::string HexOfNumber(std::uint64_t value, int digits);
// Two digits a byte, either case; nothing on an odd length or a character that is no digit.
std::optional<std::vector<std::uint8_t>> BytesOfHex(std::string_view text);

}  // namespace rle
