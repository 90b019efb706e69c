/*
 * Builds and splits integers by shifts on single bytes, so results do not depend on the host's
 * byte order and pointers need no alignment. No length is passed: the caller guarantees 2, 4 or 8
 * bytes.
 */
#pragma once
#include <cstdint>

// Integers in wire layouts: little-endian unless a layout says big-endian.
namespace rle::bytes {

inline void PutBe16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe32(std::uint8_t* at, std::uint32_t v) {
  // The shift runs 24, 16, 8, 0, so 0x11223344 is stored as 11 22 33 44.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void PutLe16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutLe64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t GetBe16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }
inline std::uint16_t GetLe16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[1] << 8 | at[0]); }
inline std::uint32_t GetLe32(const std::uint8_t* at) {
  // Widened before shifting: a plain byte promotes to signed int, where 0x80 << 24 does not fit.
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}
inline std::uint64_t GetLe64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

}  // namespace rle::bytes
