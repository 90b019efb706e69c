// Key tables, the access point scan, and registration and deletion of user passwords and access
// points, and deletion of cards, for TKTWSession.
#include <cstring>
#include <vector>

#include "protocol/KTWSession.h"
#include "protocol/VendorCommands.h"
#include "protocol/detail/Bytes.h"
#include "protocol/detail/TableImage.h"
#include "protocol/records/KeyRegistration.h"

namespace rle {
namespace {

// Accepts 0 to kKeySlots - 1. Callers check this before the slot indexes a table or is narrowed to
// a byte.
bool ValidSlot(int slot) { return slot >= 0 && slot < static_cast<int>(kKeySlots); }

}  // namespace

template <typename Table, typename Read>
ResultCode TKTWSession::ReadKeyTable(Table& table, KeyTally& tally, Read read) {
  // Both are cleared before the drive is opened, so a failed open or read leaves an empty tally
  // and not one that describes an older table.
  ClearTable(table);
  tally.Clear();
  return WithOpenDrive([&](DriveHandle* slot) {
    const ResultCode code = read(slot);
    // Counted only from a table that came in whole.
    if (Succeeded(code)) tally = KeyTally::Of(table);
    return code;
  });
}

ResultCode TKTWSession::ReadCardList() {
  return ReadKeyTable(cards_, cardTally_, [this](DriveHandle* slot) {
    // The family's reader is given the tally as well, but after a success ReadKeyTable overwrites
    // it with a count of the whole table.
    return family_->ReadCards(*this, slot, cards_, cardTally_, OnCardRead);
  });
}

ResultCode TKTWSession::ReadUserPasswordList() {
  return ReadKeyTable(userPasswords_, userPasswordTally_, [this](DriveHandle* handle) {
    return detail::ReadTableImage(*this, handle, VcReadUserPasswordTable, userPasswords_);
  });
}

ResultCode TKTWSession::ReadAccessPointList() {
  return ReadKeyTable(accessPoints_, accessPointTally_, [this](DriveHandle* handle) {
    return detail::ReadTableImage(*this, handle, VcReadAccessPointTable, accessPoints_);
  });
}

// Brackets the list read with scan mode on and off, all on one open handle. If the mode cannot be
// switched on, nothing is read and apScanList_ is not touched.
ResultCode TKTWSession::ScanAccessPoints() {
  return WithOpenDrive([this](DriveHandle* slot) {
    ResultCode code = VcSetScanMode(client_.get(), slot, true);
    if (!Succeeded(code)) return code;
    code = detail::ReadTableImage(*this, slot, VcReadApScanList, apScanList_);
    // Sent whether or not the read succeeded, so the drive is not left scanning after a failed
    // read. Its result is dropped in favour of the read's code.
    VcSetScanMode(client_.get(), slot, false);
    return code;
  });
}

// Common part of registering passwords and access points: opens the drive, lets `send` issue the
// command and takes over the reply. The slot indexes the table here without a check, so callers
// must have validated it.
template <typename Table, typename Send>
ResultCode TKTWSession::RegisterKey(int slot, typename Table::value_type& record, Table& table, KeyTally& tally,
                                    Send send) {
  return WithOpenDrive([&](DriveHandle* handle) {
    RegisterReply reply;
    const ResultCode code = send(handle, reply);
    if (Succeeded(code)) {
      // The drive's values replace the requested ones before the record is stored, so table and
      // tally agree with what the drive reported.
      record.Flags = reply.Flags;
      record.RegisteredTime = reply.RegisteredTime;
      record.EffectiveSeconds = reply.EffectiveSeconds;
    }
    // A tolerated 20000 is not taken into the table: the record is kept only on a clean success.
    if (code == kResultSuccess) {
      table[static_cast<std::size_t>(slot)] = record;
      tally.Add(record.Flags);
    }
    return code;
  });
}

// Common part of deleting one key. The slot is checked before it indexes the table, and the level
// held in the record's flags decides whether deletion is allowed, all before the drive is opened.
template <typename Table, typename Send>
ResultCode TKTWSession::DeleteKey(int slot, Table& table, KeyTally& tally, Send send) {
  if (!ValidSlot(slot) || drive_ == nullptr) return kResultFailed;
  auto& record = table[static_cast<std::size_t>(slot)];
  if (RefusesDeletion(KeyLevel(record.Flags))) return kResultFailed;
  return WithOpenDrive([&](DriveHandle* handle) {
    const ResultCode code = send(handle, static_cast<std::uint8_t>(slot), record.Flags);
    if (Succeeded(code)) {
      // The tally needs the old flags, so this has to come before ClearRecord. In the other order
      // the wrong kind of key would be subtracted.
      tally.Remove(record.Flags);
      ClearRecord(record);
    }
    return code;
  });
}

// Common part of deleting all keys of one kind. Table and tally are cleared only after the drive
// has accepted the command, so a failure leaves both as they were.
template <typename Table, typename Send>
ResultCode TKTWSession::DeleteKind(Table& table, KeyTally& tally, Send send) {
  if (RefusesDeleteAll()) return kResultFailed;
  return WithOpenDrive([&](DriveHandle* handle) {
    const ResultCode code = send(handle);
    if (Succeeded(code)) {
      ClearTable(table);
      tally.Clear();
    }
    return code;
  });
}

ResultCode TKTWSession::RegisterUserPassword(int slot, std::string_view password, std::string_view comment,
                                             std::uint64_t seconds, const KeyOptions& options) {
  // Checked before the password is copied into a record, so a refused call makes no copy of it.
  if (RefusesRegistration() || !ValidSlot(slot) || drive_ == nullptr) return kResultFailed;
  UserPasswordRecord record{};
  // Clears the local record on every way out, including after RegisterKey has copied it into the
  // table.
  detail::WipeOnExit wipe(&record, sizeof record);
  if (!BuildUserPasswordRecord(record, password, comment, seconds, options)) return kResultFailed;
  // The lambda refers to the same record that RegisterKey updates. It runs before the reply is
  // taken over, so the flags it sends are the requested ones.
  return RegisterKey(slot, record, userPasswords_, userPasswordTally_, [&](DriveHandle* handle, RegisterReply& reply) {
    return VcRegisterUserPassword(client_.get(), handle, static_cast<std::uint8_t>(slot), record.Flags, seconds,
                                  std::span<const std::uint8_t, kPasswordBytes>(record.Password),
                                  std::span<const std::uint8_t, kCommentBytes>(record.Comment), reply);
  });
}

ResultCode TKTWSession::RegisterAccessPoint(int slot, ApScanEntry* entry, std::string_view comment,
                                            std::uint64_t seconds, const KeyOptions& options) {
  if (entry == nullptr) return kResultFailed;
  // Set up before the remaining checks, so the entry's password is cleared even when the call is
  // refused. The caller has to fill it in again before another try.
  detail::WipeOnExit wipeEntry(entry->ApPassword, sizeof entry->ApPassword);
  if (RefusesRegistration() || !ValidSlot(slot) || drive_ == nullptr) return kResultFailed;
  AccessPointRecord record{};
  detail::WipeOnExit wipe(&record, sizeof record);
  BuildAccessPointRecord(record, *entry, comment, seconds, options);
  // The key holds spans into `record` and no copies, so the record must outlive the RegisterKey
  // call below.
  const AccessPointKey key{record.ApSecurity, record.ApAux, std::span<const std::uint8_t, kSsidBytes>(record.Ssid),
                           std::span<const std::uint8_t, kPasswordBytes>(record.ApPassword)};
  return RegisterKey(slot, record, accessPoints_, accessPointTally_, [&](DriveHandle* handle, RegisterReply& reply) {
    return VcRegisterAccessPoint(client_.get(), handle, static_cast<std::uint8_t>(slot), record.Flags, seconds, key,
                                 std::span<const std::uint8_t, kCommentBytes>(record.Comment), reply);
  });
}

// Cards go through the family object, which picks the command. Passwords and access points use
// vendor commands directly and so need the family check first.
ResultCode TKTWSession::DeleteCard(int slot) {
  return DeleteKey(slot, cards_, cardTally_, [this](DriveHandle* handle, std::uint8_t keySlot, std::uint8_t flags) {
    return family_->DeleteCard(*this, handle, keySlot, flags);
  });
}

ResultCode TKTWSession::DeleteUserPassword(int slot) {
  // A family without passwords is turned away here, before its table is looked at or a handle is
  // opened.
  if (!family_->KeepsPasswordsAndAccessPoints()) return kResultFailed;
  return DeleteKey(slot, userPasswords_, userPasswordTally_,
                   [this](DriveHandle* handle, std::uint8_t keySlot, std::uint8_t flags) {
                     return VcDeleteUserPassword(client_.get(), handle, keySlot, flags);
                   });
}

ResultCode TKTWSession::DeleteAccessPoint(int slot) {
  if (!family_->KeepsPasswordsAndAccessPoints()) return kResultFailed;
  return DeleteKey(slot, accessPoints_, accessPointTally_,
                   [this](DriveHandle* handle, std::uint8_t keySlot, std::uint8_t flags) {
                     return VcDeleteAccessPoint(client_.get(), handle, keySlot, flags);
                   });
}

ResultCode TKTWSession::DeleteAllCards() {
  return DeleteKind(cards_, cardTally_, [this](DriveHandle* handle) { return family_->DeleteAllCards(*this, handle); });
}

ResultCode TKTWSession::DeleteAllUserPasswords() {
  if (!family_->KeepsPasswordsAndAccessPoints()) return kResultFailed;
  return DeleteKind(userPasswords_, userPasswordTally_,
                    [this](DriveHandle* handle) { return VcDeleteAllUserPasswords(client_.get(), handle); });
}

ResultCode TKTWSession::DeleteAllAccessPoints() {
  // Asked first, so a family that keeps no access points fails without sending the vendor command.
  if (!family_->KeepsPasswordsAndAccessPoints()) return kResultFailed;
  return DeleteKind(accessPoints_, accessPointTally_,
                    [this](DriveHandle* handle) { return VcDeleteAllAccessPoints(client_.get(), handle); });
}

}  // namespace rle
