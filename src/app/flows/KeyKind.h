#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/KTWSession.h"

namespace rle {

// The three kinds of unlock key, in the order the main window's pages list them.
enum class KeyKind { Card, UserPassword, AccessPoint };
inline constexpr std::array<KeyKind, 3> kKeyKinds = {KeyKind::Card, KeyKind::UserPassword, KeyKind::AccessPoint};

// Catalogue IDs of the messages and labels that differ per kind.
struct KeyKindTexts {
  std::string_view commentLabel;    // delete confirmation: the comment's label
  std::string_view deleteQuestion;  // delete confirmation: the question
  std::string_view registered;      // registration succeeded
  std::string_view registerFailed;  // registration failed
  std::string_view deleted;         // one key deleted
  std::string_view deleteFailed;    // one key could not be deleted
  std::string_view clearFailed;     // the kind could not be cleared
};
const KeyKindTexts& TextsOf(KeyKind kind);

// Whether the drive's command family keeps keys of the kind: the direct-command family keeps cards
// only, and its drive cannot be asked for the other tables.
bool KindKept(const TKTWSession& session, KeyKind kind);

// Registered keys of one kind, and of the two other kinds together.
int KeyCountOf(const TKTWSession& session, KeyKind kind);
int OtherKindsKeyCount(const TKTWSession& session, KeyKind kind);

// Whether a slot (0..19) of the session's cached table of that kind holds a key; false out of range.
bool IsSlotRegistered(const TKTWSession& session, KeyKind kind, int slot);
// The key's level (0 for a free or invalid slot).
int SlotLevel(const TKTWSession& session, KeyKind kind, int slot);
// The key's comment as shown in the lists ("" for a free or invalid slot).
std::string SlotComment(const TKTWSession& session, KeyKind kind, int slot);
// The lowest free slot of that kind; nullopt when all 20 are taken.
std::optional<int> FirstFreeSlot(const TKTWSession& session, KeyKind kind);

// The session's operations for one kind: reading its table, deleting the key in a slot, deleting
// every key of the kind.
ResultCode ReadKeyTableOf(TKTWSession& session, KeyKind kind);
ResultCode DeleteKeyOf(TKTWSession& session, KeyKind kind, int slot);
ResultCode DeleteAllKeysOf(TKTWSession& session, KeyKind kind);

// True when the session holds a key and every registered key has an effective period.
bool AllKeysExpire(const TKTWSession& session);

// Whether every registered key has an effective period (true when there is none), and when the
// last of them expires (seconds since 1970 UTC; 0 without keys).
struct KeyExpiries {
  bool allExpire = true;
  std::uint64_t last = 0;
};
KeyExpiries ExpiriesOf(const TKTWSession& session);

}  // namespace rle
