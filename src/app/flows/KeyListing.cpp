/*
 * Turns the session's key tables into rows for the lists. Rows walks a table in slot order,
 * CommonRow fills what the kinds share, and a per-kind callback adds the rest.
 */
#include "app/flows/KeyListing.h"

#include <limits>

#include "protocol/log/LocalTimeText.h"
#include "protocol/records/RecordText.h"

namespace rle {
namespace {

template <typename R>
KeyRow CommonRow(int slot, const R& record) {
  KeyRow row;
  row.slot = slot;
  row.comment = CommentText(record);
  row.readOnly = IsReadOnly(record.Flags);
  row.level = KeyLevel(record.Flags);
  row.expires = KeyExpiry(record);
  row.autoReset = HasAutoReset(record.Flags);
  return row;
}

template <typename Table, typename Fill>
std::vector<KeyRow> Rows(const Table& table, Fill fill) {
  std::vector<KeyRow> rows;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Free slots leave no gap, so a row's index is not its slot: keys in slots 0 and 3 become rows
    // 0 and 1.
    if (!IsRegistered(table[i].Flags)) continue;
    KeyRow row = CommonRow(static_cast<int>(i), table[i]);
    fill(row, table[i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<KeyRow> RegisteredKeys(const TKTWSession& session, KeyKind kind) {
  switch (kind) {
    case KeyKind::Card:
      return Rows(session.Cards(), [](KeyRow& row, const ICCardRecord& card) { row.cardType = card.CardType; });
    case KeyKind::UserPassword: return Rows(session.UserPasswords(), [](KeyRow&, const UserPasswordRecord&) {});
    case KeyKind::AccessPoint:
    default:
      return Rows(session.AccessPoints(), [](KeyRow& row, const AccessPointRecord& ap) {
        row.ssid = SsidText(ap);
        // Only whether a password is stored reaches the row, not its text.
        row.hasPassword = ap.ApPassword[0] != 0;
      });
  }
}

std::string ExpiryText(std::uint64_t expires) {
  // LastExpiryAfterRegistration saturates at the largest unsigned value, which a plain cast would
  // turn into -1, a time before 1970; larger values are therefore held at the signed maximum.
  const auto seconds = expires > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                           ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(expires);
  return FormatLocalTime(seconds, false);
}

}  // namespace rle
