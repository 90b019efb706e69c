#pragma once
#include <cstdint>

namespace rle {

// The flags byte that opens every key record.
namespace key_flags {
inline constexpr std::uint8_t kRegistered = 0x80;
inline constexpr std::uint8_t kAutoReset = 0x40;
inline constexpr std::uint8_t kAutoErase = 0x20;
inline constexpr std::uint8_t kLevelMask = 0x1C;
inline constexpr unsigned kLevelShift = 2;
inline constexpr std::uint8_t kReadOnly = 0x02;
}  // namespace key_flags

inline constexpr int kOrdinaryKeyLevel = 0;
inline constexpr int kAdminKeyLevel = 7;

// What the user chose for a key being registered.
struct KeyOptions {
  bool autoErase = false;  // the key has an effective period
  bool autoReset = false;
  bool readOnly = false;
  int level = kOrdinaryKeyLevel;
};

constexpr bool IsRegistered(std::uint8_t flags) { return (flags & key_flags::kRegistered) != 0; }
constexpr bool HasAutoErase(std::uint8_t flags) { return (flags & key_flags::kAutoErase) != 0; }
constexpr bool HasAutoReset(std::uint8_t flags) { return (flags & key_flags::kAutoReset) != 0; }
constexpr bool IsReadOnly(std::uint8_t flags) { return (flags & key_flags::kReadOnly) != 0; }
constexpr int KeyLevel(std::uint8_t flags) { return (flags & key_flags::kLevelMask) >> key_flags::kLevelShift; }
constexpr bool IsAdminKey(std::uint8_t flags) { return KeyLevel(flags) != 0; }

// Flags of a user password or access point being registered.
constexpr std::uint8_t BuildKeyFlags(const KeyOptions& options) {
  unsigned flags = key_flags::kRegistered;
  if (options.autoReset) flags |= key_flags::kAutoReset;
  if (options.autoErase) flags |= key_flags::kAutoErase;
  flags |= (static_cast<unsigned>(options.level) << key_flags::kLevelShift) & key_flags::kLevelMask;
  if (options.readOnly) flags |= key_flags::kReadOnly;
  return static_cast<std::uint8_t>(flags);
}

// Cards carry the effective-period bit only when there is a period to apply.
constexpr std::uint8_t BuildCardFlags(const KeyOptions& options, std::uint64_t effectiveSeconds) {
  KeyOptions card = options;
  card.autoErase = options.autoErase && effectiveSeconds > 0;
  return BuildKeyFlags(card);
}

}  // namespace rle
