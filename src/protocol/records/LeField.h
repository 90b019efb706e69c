#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace rle {

// A little-endian integer stored as plain bytes, so record layouts need no packing and read
// the same on every host. Converts to and from T.
template <typename T>
struct LeField {
  static_assert(std::is_integral_v<T>);
  std::uint8_t bytes[sizeof(T)];

  T Get() const noexcept {
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<std::make_unsigned_t<T>>((value << 8) | bytes[i]);
    return static_cast<T>(value);
  }
  void Set(T value) noexcept {
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = static_cast<std::uint8_t>(v & 0xFF);
      v = static_cast<std::make_unsigned_t<T>>(v >> 8);
    }
  }
  operator T() const noexcept { return Get(); }
  LeField& operator=(T value) noexcept {
    Set(value);
    return *this;
  }
};

using LeU16 = LeField<std::uint16_t>;
using LeU32 = LeField<std::uint32_t>;
using LeU64 = LeField<std::uint64_t>;
using LeI64 = LeField<std::int64_t>;

static_assert(sizeof(LeU64) == 8 && alignof(LeU64) == 1);

}  // namespace rle
