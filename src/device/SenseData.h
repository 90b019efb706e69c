#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rle {

namespace sense_key {
inline constexpr std::uint8_t kNoSense = 0x0;
inline constexpr std::uint8_t kRecoveredError = 0x1;
inline constexpr std::uint8_t kNotReady = 0x2;
inline constexpr std::uint8_t kIllegalRequest = 0x5;
inline constexpr std::uint8_t kUnitAttention = 0x6;
}  // namespace sense_key

// SCSI sense data as the device sent it, with key, ASC and ASCQ read from either format.
struct SenseData {
  static constexpr std::size_t kCapacity = 32;  // what every request of ours leaves room for
  enum class Format : std::uint8_t { None, Fixed, Descriptor, Unknown };

  Format format = Format::None;
  bool deferred = false;  // response codes 71h and 73h
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::array<std::uint8_t, kCapacity> bytes{};
  std::uint8_t length = 0;  // bytes kept, at most kCapacity

  bool Present() const { return format == Format::Fixed || format == Format::Descriptor; }
  // The descriptor of `type` in descriptor-format sense, from its type byte on, when it is at least
  // `minimum` bytes long and lies whole inside the additional length; empty otherwise.
  std::span<const std::uint8_t> Descriptor(std::uint8_t type, std::size_t minimum) const;
};

// The one reader of sense bytes (fixed 70h/71h, descriptor 72h/73h); keeps at most kCapacity of them.
SenseData ParseSense(std::span<const std::uint8_t> sense);
// "fixed sense, key 5, ASC 20, ASCQ 00" for log lines.
std::string DescribeSense(const SenseData& sense);
// The standard name of a sense key ("ILLEGAL REQUEST").
const char* SenseKeyName(std::uint8_t key);

}  // namespace rle
