/*
 * Supplies card type names and counts the whole days left before a key expires.
 */
#include "protocol/records/KeyRecords.h"

namespace rle {

std::string_view CardTypeName(std::uint8_t cardType) {
  switch (cardType) {
    case 1: return "Tessra";
    case 2: return "Mifare (UID 4B)";
    case 3: return "Mifare (UID 7B)";
    case 6: return "Tessra Lite-S";
    default: return "??";
  }
}

std::uint64_t RemainingDays(std::uint64_t expiry, std::int64_t now) {
  // A negative clock cast to unsigned would be huge and make keys look expired.
  if (now < 0) now = 0;
  auto current = static_cast<std::uint64_t>(now);
  return expiry > current ? (expiry - current) / kSecondsPerDay : 0;
}

}  // namespace rle
