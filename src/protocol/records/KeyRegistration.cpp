#include "protocol/records/KeyRegistration.h"

#include <cstring>

#include "protocol/records/RecordText.h"

namespace rle {

void PrepareCardRecord(ICCardRecord& card, std::string_view comment, std::uint64_t effectiveSeconds,
                       const KeyOptions& options) noexcept {
  card.Flags = BuildCardFlags(options, effectiveSeconds);
  card.EffectiveSeconds = effectiveSeconds;
  StoreField(card.Comment, comment);
  card.CommentEnd = 0;
}

bool BuildUserPasswordRecord(UserPasswordRecord& record, std::string_view password, std::string_view comment,
                             std::uint64_t effectiveSeconds, const KeyOptions& options) noexcept {
  if (password.empty() || password.size() > kPasswordBytes) return false;
  ClearRecord(record);
  record.Flags = BuildKeyFlags(options);
  StoreField(record.Password, password);
  record.EffectiveSeconds = effectiveSeconds;
  StoreField(record.Comment, comment);
  return true;
}

void BuildAccessPointRecord(AccessPointRecord& record, const ApScanEntry& entry, std::string_view comment,
                            std::uint64_t effectiveSeconds, const KeyOptions& options) noexcept {
  ClearRecord(record);
  record.Flags = BuildKeyFlags(options);
  std::memcpy(record.Ssid, entry.Ssid, kSsidBytes);
  std::memcpy(record.ApPassword, entry.ApPassword, kPasswordBytes);
  record.ApSecurity = entry.ApSecurity;
  record.ApAux = entry.ApAux;
  record.Rssi = entry.Rssi;
  record.EffectiveSeconds = effectiveSeconds;
  StoreField(record.Comment, comment);
}

bool SetScanEntryPassword(ApScanEntry& entry, std::string_view password) noexcept {
  if (password.size() > kScanPasswordBytes) return false;
  StoreField(entry.ApPassword, password);
  entry.PasswordEnd = 0;
  return true;
}

}  // namespace rle
