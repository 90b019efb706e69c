/*
 * Routes each request for a key kind to the session getter or command that serves it, so the flows
 * handle cards, user passwords and access points with the same code. The queries look only at the
 * tables and counts the session holds, so after a command with a lost answer the flows call
 * ReadKeyTableOf before they trust IsSlotRegistered or KeyCountOf. Slot queries build on
 * IsSlotRegistered, which keeps a bad index away from the tables.
 */
#include "app/flows/KeyKind.h"

#include <algorithm>

#include "protocol/records/RecordText.h"

namespace rle {
namespace {

// The entries are positional and must follow the field order of KeyKindTexts: two swapped IDs
// still compile and show the wrong message.
constexpr KeyKindTexts kCardTexts{"ID_COMMENT_ICCARD",        "ID_DELETE_IC_CARD",         "ID_SUCCESS_SET_IC_CARD",
                                  "ID_FAIL_REGISTER_IC_CARD", "ID_SUCCESS_DELETE_IC_CARD", "ID_FAIL_DEREGISTER_IC_CARD",
                                  "ID_FAIL_CLEAR_IC_CARDS"};
constexpr KeyKindTexts kUserPasswordTexts{"ID_COMMENT_USERPW",    "ID_DELETE_UPW",         "ID_SUCCESS_SET_UPW",
                                          "ID_FAIL_REGISTER_UPW", "ID_SUCCESS_DELETE_UPW", "ID_FAIL_DEREGISTER_UPW",
                                          "ID_FAIL_CLEAR_UPW"};
constexpr KeyKindTexts kAccessPointTexts{"ID_COMMENT_AP",       "ID_DELETE_AP",         "ID_SUCCESS_SET_AP",
                                         "ID_FAIL_REGISTER_AP", "ID_SUCCESS_DELETE_AP", "ID_FAIL_DEREGISTER_AP",
                                         "ID_FAIL_CLEAR_AP"};

// Must come before the cast to std::size_t: slot -1 would become a huge index.
bool ValidSlot(int slot) { return slot >= 0 && slot < static_cast<int>(kKeySlots); }

// Calls `visit` with the session's cached table of the kind.
template <typename Visit>
auto WithTable(const TKTWSession& session, KeyKind kind, Visit visit) {
  // The tables hold different record types, so `visit` is a generic lambda instantiated for each;
  // its return type must be the same for all three or the deduced `auto` fails to compile.
  switch (kind) {
    case KeyKind::Card: return visit(session.Cards());
    case KeyKind::UserPassword: return visit(session.UserPasswords());
    case KeyKind::AccessPoint:
    default: return visit(session.AccessPoints());
  }
}

}  // namespace

const KeyKindTexts& TextsOf(KeyKind kind) {
  switch (kind) {
    case KeyKind::Card: return kCardTexts;
    case KeyKind::UserPassword: return kUserPasswordTexts;
    case KeyKind::AccessPoint:
    default: return kAccessPointTexts;
  }
}

bool KindKept(const TKTWSession& session, KeyKind kind) { return kind == KeyKind::Card || session.VendorCommandSet(); }

int KeyCountOf(const TKTWSession& session, KeyKind kind) {
  switch (kind) {
    case KeyKind::Card: return session.CardCount();
    case KeyKind::UserPassword: return session.UserPasswordCount();
    case KeyKind::AccessPoint:
    default: return session.AccessPointCount();
  }
}

int OtherKindsKeyCount(const TKTWSession& session, KeyKind kind) {
  // With 3 keys of which 1 is a card, Card gives 2. ClearKind takes 0 to mean that no other kind
  // would keep the drive locked.
  return session.KeyCount() - KeyCountOf(session, kind);
}

bool IsSlotRegistered(const TKTWSession& session, KeyKind kind, int slot) {
  if (!ValidSlot(slot)) return false;
  return WithTable(session, kind,
                   [slot](const auto& table) { return IsRegistered(table[static_cast<std::size_t>(slot)].Flags); });
}

int SlotLevel(const TKTWSession& session, KeyKind kind, int slot) {
  // Covers an out-of-range slot too, so the index below needs no check of its own.
  if (!IsSlotRegistered(session, kind, slot)) return 0;
  return WithTable(session, kind,
                   [slot](const auto& table) { return KeyLevel(table[static_cast<std::size_t>(slot)].Flags); });
}

std::string SlotComment(const TKTWSession& session, KeyKind kind, int slot) {
  if (!IsSlotRegistered(session, kind, slot)) return {};
  return WithTable(session, kind,
                   [slot](const auto& table) { return CommentText(table[static_cast<std::size_t>(slot)]); });
}

std::optional<int> FirstFreeSlot(const TKTWSession& session, KeyKind kind) {
  // The slot is in range throughout, so false can only mean free: with 0 and 1 taken and 2 free
  // the result is 2.
  for (int slot = 0; slot < static_cast<int>(kKeySlots); ++slot)
    if (!IsSlotRegistered(session, kind, slot)) return slot;
  return std::nullopt;
}

ResultCode ReadKeyTableOf(TKTWSession& session, KeyKind kind) {
  switch (kind) {
    case KeyKind::Card: return session.ReadCardList();
    case KeyKind::UserPassword: return session.ReadUserPasswordList();
    case KeyKind::AccessPoint:
    default: return session.ReadAccessPointList();
  }
}

// The slot is passed on as given; DeleteKeyAt checks beforehand that it holds a key.
ResultCode DeleteKeyOf(TKTWSession& session, KeyKind kind, int slot) {
  switch (kind) {
    case KeyKind::Card: return session.DeleteCard(slot);
    case KeyKind::UserPassword: return session.DeleteUserPassword(slot);
    case KeyKind::AccessPoint:
    default: return session.DeleteAccessPoint(slot);
  }
}

ResultCode DeleteAllKeysOf(TKTWSession& session, KeyKind kind) {
  switch (kind) {
    case KeyKind::Card: return session.DeleteAllCards();
    case KeyKind::UserPassword: return session.DeleteAllUserPasswords();
    case KeyKind::AccessPoint:
    default: return session.DeleteAllAccessPoints();
  }
}

bool AllKeysExpire(const TKTWSession& session) {
  // Without keys the loop would find nothing to object to and return true, and the user would be
  // warned about keys that don't exist.
  if (session.KeyCount() == 0) return false;
  for (KeyKind kind : kKeyKinds) {
    const bool allExpire = WithTable(session, kind, [](const auto& table) {
      for (const auto& record : table)
        if (IsRegistered(record.Flags) && !HasAutoErase(record.Flags)) return false;
      return true;
    });
    if (!allExpire) return false;
  }
  return true;
}

KeyExpiries ExpiriesOf(const TKTWSession& session) {
  // The defaults suit a session without keys: LastExpiryAfterRegistration then takes the maximum
  // of 0 and the new key's expiry, which is the new key's own.
  KeyExpiries expiries;
  for (KeyKind kind : kKeyKinds) {
    // A table the drive's command family doesn't keep has no say in the result.
    if (!KindKept(session, kind)) continue;
    WithTable(session, kind, [&expiries](const auto& table) {
      for (const auto& record : table) {
        if (!IsRegistered(record.Flags)) continue;
        const std::optional<std::uint64_t> expiry = KeyExpiry(record);
        // One key without an expiry settles allExpire, yet `last` goes on collecting: expiries 100
        // and 300 plus one key without give false and 300. Callers must therefore check allExpire
        // first.
        if (!expiry)
          expiries.allExpire = false;
        else
          expiries.last = std::max(expiries.last, *expiry);
      }
      return 0;
    });
  }
  return expiries;
}

}  // namespace rle
