#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "protocol/records/KeyFlags.h"
#include "protocol/records/LeField.h"
#include "support/SecureRandom.h"

namespace rle {

inline constexpr std::size_t kCommentBytes = 120;
inline constexpr std::size_t kSsidBytes = 32;
inline constexpr std::size_t kPasswordBytes = 32;
inline constexpr std::size_t kScanPasswordBytes = 64;
inline constexpr std::size_t kCardIdBytes = 8;
inline constexpr std::uint64_t kSecondsPerDay = 86400;

// The records below are the drive's byte layouts, used unchanged on the wire and in the
// session's cached tables. Every member is a byte or byte array, so there is no padding.
// A value-initialised record (`ICCardRecord{}`) is all zero, i.e. an empty slot.

struct ICCardRecord {
  std::uint8_t Flags;
  std::uint8_t CardType;
  std::uint8_t CardId[kCardIdBytes];
  LeU64 RegisteredTime;
  LeU64 EffectiveSeconds;
  std::uint8_t Comment[kCommentBytes];
  std::uint8_t CommentEnd;
};

struct UserPasswordRecord {
  std::uint8_t Flags;
  std::uint8_t Password[kPasswordBytes];  // ANSI, zero-padded; a secret
  std::uint8_t PasswordEnd;
  LeU64 RegisteredTime;
  LeU64 EffectiveSeconds;
  std::uint8_t Comment[kCommentBytes];
  std::uint8_t CommentEnd;
};

struct AccessPointRecord {
  std::uint8_t Flags;
  std::uint8_t Ssid[kSsidBytes];
  std::uint8_t SsidEnd;
  std::uint8_t ApPassword[kPasswordBytes];  // ANSI, zero-padded, all zero for an open AP; a secret
  std::uint8_t Reserved[33];
  LeU32 ApSecurity;
  LeU16 ApAux;
  std::int8_t Rssi;
  LeU64 RegisteredTime;
  LeU64 EffectiveSeconds;
  std::uint8_t Comment[kCommentBytes];
  std::uint8_t CommentEnd;
};

// One access point seen by the drive's scan.
struct ApScanEntry {
  std::uint8_t Flags;  // only bit 7 (already registered) means something
  std::uint8_t Ssid[kSsidBytes];
  std::uint8_t SsidEnd;
  std::uint8_t ApPassword[kScanPasswordBytes];  // work area for the typed password; a secret
  std::uint8_t PasswordEnd;
  LeU32 ApSecurity;
  LeU16 ApAux;
  std::int8_t Rssi;
  std::uint8_t Unused[16];
};

static_assert(sizeof(ICCardRecord) == 147 && alignof(ICCardRecord) == 1);
static_assert(offsetof(ICCardRecord, CardType) == 1 && offsetof(ICCardRecord, CardId) == 2);
static_assert(offsetof(ICCardRecord, RegisteredTime) == 10 && offsetof(ICCardRecord, EffectiveSeconds) == 18);
static_assert(offsetof(ICCardRecord, Comment) == 26 && offsetof(ICCardRecord, CommentEnd) == 146);

static_assert(sizeof(UserPasswordRecord) == 171 && alignof(UserPasswordRecord) == 1);
static_assert(offsetof(UserPasswordRecord, Password) == 1 && offsetof(UserPasswordRecord, PasswordEnd) == 33);
static_assert(offsetof(UserPasswordRecord, RegisteredTime) == 34);
static_assert(offsetof(UserPasswordRecord, EffectiveSeconds) == 42);
static_assert(offsetof(UserPasswordRecord, Comment) == 50 && offsetof(UserPasswordRecord, CommentEnd) == 170);

static_assert(sizeof(AccessPointRecord) == 243 && alignof(AccessPointRecord) == 1);
static_assert(offsetof(AccessPointRecord, Ssid) == 1 && offsetof(AccessPointRecord, SsidEnd) == 33);
static_assert(offsetof(AccessPointRecord, ApPassword) == 34 && offsetof(AccessPointRecord, Reserved) == 66);
static_assert(offsetof(AccessPointRecord, ApSecurity) == 99 && offsetof(AccessPointRecord, ApAux) == 103);
static_assert(offsetof(AccessPointRecord, Rssi) == 105 && offsetof(AccessPointRecord, RegisteredTime) == 106);
static_assert(offsetof(AccessPointRecord, EffectiveSeconds) == 114);
static_assert(offsetof(AccessPointRecord, Comment) == 122 && offsetof(AccessPointRecord, CommentEnd) == 242);

static_assert(sizeof(ApScanEntry) == 122 && alignof(ApScanEntry) == 1);
static_assert(offsetof(ApScanEntry, Ssid) == 1 && offsetof(ApScanEntry, SsidEnd) == 33);
static_assert(offsetof(ApScanEntry, ApPassword) == 34 && offsetof(ApScanEntry, PasswordEnd) == 98);
static_assert(offsetof(ApScanEntry, ApSecurity) == 99 && offsetof(ApScanEntry, ApAux) == 103);
static_assert(offsetof(ApScanEntry, Rssi) == 105 && offsetof(ApScanEntry, Unused) == 106);

template <typename R>
inline constexpr bool kIsKeyRecord =
    std::is_same_v<R, ICCardRecord> || std::is_same_v<R, UserPasswordRecord> || std::is_same_v<R, AccessPointRecord>;

static_assert(std::is_trivially_copyable_v<ICCardRecord> && std::is_standard_layout_v<ICCardRecord>);
static_assert(std::is_trivially_copyable_v<UserPasswordRecord> && std::is_standard_layout_v<UserPasswordRecord>);
static_assert(std::is_trivially_copyable_v<AccessPointRecord> && std::is_standard_layout_v<AccessPointRecord>);
static_assert(std::is_trivially_copyable_v<ApScanEntry> && std::is_standard_layout_v<ApScanEntry>);

// "Tessra", "Mifare (UID 4B)", ... for the known card types, "??" for any other.
std::string_view CardTypeName(std::uint8_t cardType);

// An access point whose security needs a password before it can be registered.
constexpr bool ApNeedsPassword(std::uint32_t apSecurity) { return (apSecurity & 3) == 2; }

// An entry of the scan list with an empty SSID holds no access point.
inline bool IsEmptyScanEntry(const ApScanEntry& entry) { return entry.Ssid[0] == 0; }
inline bool IsRegisteredScanEntry(const ApScanEntry& entry) { return (entry.Flags & 0x80) != 0; }

// When a key with an effective period stops working (seconds since 1970, UTC); nothing for a
// key without one. Saturates rather than wrapping on nonsense values.
template <typename R>
std::optional<std::uint64_t> KeyExpiry(const R& record) {
  static_assert(kIsKeyRecord<R>);
  if (!HasAutoErase(record.Flags)) return std::nullopt;
  std::uint64_t registered = record.RegisteredTime;
  std::uint64_t period = record.EffectiveSeconds;
  return registered > UINT64_MAX - period ? UINT64_MAX : registered + period;
}

// Whole days left until `expiry`, 0 once it has passed.
std::uint64_t RemainingDays(std::uint64_t expiry, std::int64_t now);

// Zeroes a record in a way the compiler may not drop; used for deleted keys and for records
// that held a password.
template <typename R>
void ClearRecord(R& record) noexcept {
  static_assert(std::is_trivially_copyable_v<R>);
  SecureWipe(&record, sizeof(R));
}

}  // namespace rle
