#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/flows/KeyKind.h"
#include "protocol/KTWSession.h"

namespace rle {

// What the key lists show of one registered key.
struct KeyRow {
  int slot = 0;  // 0..19; lists number it slot + 1
  std::string comment;
  std::string ssid;           // access points
  bool hasPassword = false;   // access points: a password is stored ("Y" / "N")
  std::uint8_t cardType = 0;  // cards
  bool readOnly = false;
  int level = 0;
  std::optional<std::uint64_t> expires;  // seconds since 1970 UTC, for a key with effective days
  bool autoReset = false;                // shown only for a key that expires
};

// The registered keys of a kind in the session's cached table, by slot.
std::vector<KeyRow> RegisteredKeys(const TKTWSession& session, KeyKind kind);

// The Expires cell: local time "yyyy/mm/dd hh:nn".
std::string ExpiryText(std::uint64_t expires);

}  // namespace rle
