/*
 * Fills in key records from the user's choices. Password and access point records are built up
 * from zero, while a card record keeps the type and id already in it. For an access point,
 * SetScanEntryPassword must run first, because BuildAccessPointRecord copies the password out of
 * the scan entry.
 */
#include "protocol/records/KeyRegistration.h"

#include <cstring>

#include "protocol/records/RecordText.h"
#include "support/Text.h"

namespace rle {

void PrepareCardRecord(ICCardRecord& card, std::string_view comment, std::uint64_t effectiveSeconds,
                       const KeyOptions& options) {
  // With autoErase chosen but 0 effective seconds, bit 0x20 stays off.
  card.Flags = BuildCardFlags(options, effectiveSeconds);
  card.EffectiveSeconds = effectiveSeconds;
  StoreComment(card.Comment, comment);
  card.CommentEnd = 0;
}

bool BuildUserPasswordRecord(UserPasswordRecord& record, std::string_view password, std::string_view comment,
                             std::uint64_t effectiveSeconds, const KeyOptions& options) {
  // Tested before the record is cleared, so a refusal leaves it as it was.
  if (password.empty() || password.size() > kPasswordBytes) return false;
  // Also zeroes RegisteredTime and the end bytes, which are not set below.
  ClearRecord(record);
  record.Flags = BuildKeyFlags(options);
  WriteFixedField(record.Password, password);
  record.EffectiveSeconds = effectiveSeconds;
  StoreComment(record.Comment, comment);
  return true;
}

void BuildAccessPointRecord(AccessPointRecord& record, const ApScanEntry& entry, std::string_view comment,
                            std::uint64_t effectiveSeconds, const KeyOptions& options) {
  ClearRecord(record);
  record.Flags = BuildKeyFlags(options);
  std::memcpy(record.Ssid, entry.Ssid, kSsidBytes);
  std::memcpy(record.ApPassword, entry.ApPassword, kPasswordBytes);
  record.ApSecurity = entry.ApSecurity;
  record.ApAux = entry.ApAux;
  record.Rssi = entry.Rssi;
  record.EffectiveSeconds = effectiveSeconds;
  StoreComment(record.Comment, comment);
}

bool SetScanEntryPassword(ApScanEntry& entry, std::string_view password) {
  if (password.size() > kScanPasswordBytes) return false;
  WriteFixedField(entry.ApPassword, password);
  entry.PasswordEnd = 0;
  return true;
}

}  // namespace rle
