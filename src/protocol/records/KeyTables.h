#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "protocol/records/KeyFlags.h"
#include "protocol/records/KeyRecords.h"

namespace rle {

inline constexpr std::size_t kKeySlots = 20;
inline constexpr std::size_t kApScanSlots = 10;

using CardTable = std::array<ICCardRecord, kKeySlots>;
using UserPasswordTable = std::array<UserPasswordRecord, kKeySlots>;
using AccessPointTable = std::array<AccessPointRecord, kKeySlots>;
using ApScanList = std::array<ApScanEntry, kApScanSlots>;

// Sizes of the decompressed images the drive sends for each table.
inline constexpr std::size_t kCardTableImageSize = 2940;
inline constexpr std::size_t kUserPasswordTableImageSize = 3420;
inline constexpr std::size_t kAccessPointTableImageSize = 4860;
inline constexpr std::size_t kApScanListImageSize = 1220;

static_assert(sizeof(CardTable) == kCardTableImageSize);
static_assert(sizeof(UserPasswordTable) == kUserPasswordTableImageSize);
static_assert(sizeof(AccessPointTable) == kAccessPointTableImageSize);
static_assert(sizeof(ApScanList) == kApScanListImageSize);

// A table's bytes, slot 0 first, exactly as in the drive's image.
template <typename Table>
std::span<std::uint8_t, sizeof(Table)> TableBytes(Table& table) noexcept {
  return std::span<std::uint8_t, sizeof(Table)>(reinterpret_cast<std::uint8_t*>(table.data()), sizeof(Table));
}
template <typename Table>
std::span<const std::uint8_t, sizeof(Table)> TableBytes(const Table& table) noexcept {
  return std::span<const std::uint8_t, sizeof(Table)>(reinterpret_cast<const std::uint8_t*>(table.data()),
                                                      sizeof(Table));
}

template <typename Table>
void ClearTable(Table& table) noexcept {
  for (auto& record : table) ClearRecord(record);
}

// Takes a decompressed image into the table; only an image of exactly the table's size is
// accepted. Otherwise the table is left all zero.
template <typename Table>
bool LoadTableImage(std::span<const std::uint8_t> image, Table& table) noexcept {
  ClearTable(table);
  if (image.size() != sizeof(Table)) return false;
  std::memcpy(table.data(), image.data(), sizeof(Table));
  return true;
}

// Decompresses a table image as the drive sends it straight into the table; accepted only if
// it decodes to exactly the table's size. Otherwise the table is left all zero.
bool DecodeTableImage(std::span<const std::uint8_t> compressed, CardTable& table) noexcept;
bool DecodeTableImage(std::span<const std::uint8_t> compressed, UserPasswordTable& table) noexcept;
bool DecodeTableImage(std::span<const std::uint8_t> compressed, AccessPointTable& table) noexcept;
bool DecodeTableImage(std::span<const std::uint8_t> compressed, ApScanList& list) noexcept;

// Registered keys of one kind and how many of them are admin keys (level not 0).
struct KeyTally {
  int count = 0;
  int adminCount = 0;

  void Add(std::uint8_t flags) noexcept {
    if (!IsRegistered(flags)) return;
    ++count;
    if (IsAdminKey(flags)) ++adminCount;
  }
  // Uses the flags of the record being deleted, before it is cleared.
  void Remove(std::uint8_t flags) noexcept {
    if (!IsRegistered(flags)) return;
    if (count > 0) --count;
    if (IsAdminKey(flags) && adminCount > 0) --adminCount;
  }
  void Clear() noexcept { count = adminCount = 0; }

  template <typename R, std::size_t N>
  static KeyTally Of(const std::array<R, N>& table) noexcept {
    static_assert(kIsKeyRecord<R>);
    KeyTally tally;
    for (const auto& record : table) tally.Add(record.Flags);
    return tally;
  }

  bool operator==(const KeyTally&) const = default;
};

}  // namespace rle
