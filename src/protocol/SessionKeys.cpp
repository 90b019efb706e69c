// Key tables, the access point scan, and registration and deletion of user passwords and access
// points, and deletion of cards, for TKTWSession.
#include <cstring>
#include <vector>

#include "protocol/DirectCommands.h"
#include "protocol/KTWSession.h"
#include "protocol/VendorCommands.h"
#include "protocol/detail/Bytes.h"
#include "protocol/detail/ImageCapacity.h"
#include "protocol/detail/ScopedDrive.h"
#include "protocol/records/KeyRegistration.h"

namespace rle {
namespace {

constexpr int kDirectSlotFailures = 5;

bool ValidSlot(int slot) { return slot >= 0 && slot < static_cast<int>(kKeySlots); }

// The direct-command family deletes cards in card mode; leaving it again may fail unheeded.
ResultCode DirectDeleteCards(TKTWSession& session, DriveHandle* handle, std::uint8_t slot) {
  ResultCode code = DcSetCardMode(&session.Client(), handle, dc::kCardModeEnter);
  if (session.Succeeded(code)) {
    code = DcDeleteCards(&session.Client(), handle, slot);
    DcSetCardMode(&session.Client(), handle, dc::kCardModeLeave);
  }
  return code;
}

using ImageRead = ResultCode (*)(TDriveClientBase*, DriveHandle*, std::uint8_t*, std::size_t, std::uint32_t&);

// Reads a compressed image and decodes it into `table`; 1 unless it decodes to exactly the table.
template <typename Table>
ResultCode ReadTableImage(TKTWSession& session, DriveHandle* slot, ImageRead read, Table& table) {
  std::vector<std::uint8_t> image(detail::CompressedCapacity(sizeof(Table)));
  detail::WipeOnExit wipe(image.data(), image.size());  // the user password table holds secrets
  std::uint32_t length = 0;
  const ResultCode code = read(&session.Client(), slot, image.data(), image.size(), length);
  if (!session.Succeeded(code)) return code;
  return DecodeTableImage(std::span<const std::uint8_t>(image.data(), length), table) ? code : kResultFailed;
}

}  // namespace

template <typename Table, typename Read>
ResultCode TKTWSession::ReadKeyTable(Table& table, KeyTally& tally, Read read) {
  ClearTable(table);
  tally.Clear();
  if (drive_ == nullptr) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  const ResultCode code = read(open.Slot());
  // Counted only from a table that came in whole.
  if (Succeeded(code)) tally = KeyTally::Of(table);
  return code;
}

ResultCode TKTWSession::ReadCardList() {
  return ReadKeyTable(cards_, cardTally_, [this](DriveHandle* handle) {
    return vendorCommandSet_ ? ReadTableImage(*this, handle, VcReadCardTable, cards_) : ReadDirectCardTable(handle);
  });
}

ResultCode TKTWSession::ReadDirectCardTable(DriveHandle* slot) {
  ResultCode code = kResultSuccess;
  int failures = 0;
  for (int index = 0; index < static_cast<int>(kKeySlots);) {
    DirectCardSlot read;
    code = DcReadCardSlot(client_.get(), slot, static_cast<std::uint8_t>(index), read);
    if (!Succeeded(code)) {
      if (++failures >= kDirectSlotFailures) break;  // keeps what came in so far
      continue;
    }
    ICCardRecord& record = cards_[static_cast<std::size_t>(index)];
    if (read.Registered) {
      record.Flags |= key_flags::kRegistered;
      std::memcpy(record.Comment, read.Comment.data(), kCommentBytes);
      record.CardType = read.CardType;
    }
    if (OnCardRead) OnCardRead(index, record);
    ++index;
  }
  cardTally_ = KeyTally::Of(cards_);
  return code;
}

ResultCode TKTWSession::ReadUserPasswordList() {
  return ReadKeyTable(userPasswords_, userPasswordTally_, [this](DriveHandle* handle) {
    return ReadTableImage(*this, handle, VcReadUserPasswordTable, userPasswords_);
  });
}

ResultCode TKTWSession::ReadAccessPointList() {
  return ReadKeyTable(accessPoints_, accessPointTally_, [this](DriveHandle* handle) {
    return ReadTableImage(*this, handle, VcReadAccessPointTable, accessPoints_);
  });
}

ResultCode TKTWSession::ScanAccessPoints() {
  if (drive_ == nullptr) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  ResultCode code = VcSetScanMode(client_.get(), open.Slot(), true);
  if (!Succeeded(code)) return code;

  code = ReadTableImage(*this, open.Slot(), VcReadApScanList, apScanList_);
  VcSetScanMode(client_.get(), open.Slot(), false);
  return code;
}

template <typename Table, typename Send>
ResultCode TKTWSession::RegisterKey(int slot, typename Table::value_type& record, Table& table, KeyTally& tally,
                                    Send send) {
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  RegisterReply reply;
  const ResultCode code = send(open.Slot(), reply);
  if (Succeeded(code)) {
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
}

template <typename Table, typename Send>
ResultCode TKTWSession::DeleteKey(int slot, Table& table, KeyTally& tally, Send send) {
  if (!ValidSlot(slot) || drive_ == nullptr) return kResultFailed;
  auto& record = table[static_cast<std::size_t>(slot)];
  if (RefusesDeletion(KeyLevel(record.Flags))) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  const ResultCode code = send(open.Slot(), static_cast<std::uint8_t>(slot), record.Flags);
  if (Succeeded(code)) {
    tally.Remove(record.Flags);
    ClearRecord(record);
  }
  return code;
}

template <typename Table, typename Send>
ResultCode TKTWSession::DeleteKind(Table& table, KeyTally& tally, Send send) {
  if (RefusesDeleteAll() || drive_ == nullptr) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  const ResultCode code = send(open.Slot());
  if (Succeeded(code)) {
    ClearTable(table);
    tally.Clear();
  }
  return code;
}

ResultCode TKTWSession::RegisterUserPassword(int slot, std::string_view password, std::string_view comment,
                                             std::uint64_t seconds, const KeyOptions& options) {
  if (RefusesRegistration() || !ValidSlot(slot) || drive_ == nullptr) return kResultFailed;
  UserPasswordRecord record{};
  detail::WipeOnExit wipe(&record, sizeof record);
  if (!BuildUserPasswordRecord(record, password, comment, seconds, options)) return kResultFailed;
  return RegisterKey(slot, record, userPasswords_, userPasswordTally_, [&](DriveHandle* handle, RegisterReply& reply) {
    return VcRegisterUserPassword(client_.get(), handle, static_cast<std::uint8_t>(slot), record.Flags, seconds,
                                  std::span<const std::uint8_t, kPasswordBytes>(record.Password),
                                  std::span<const std::uint8_t, kCommentBytes>(record.Comment), reply);
  });
}

ResultCode TKTWSession::RegisterAccessPoint(int slot, ApScanEntry* entry, std::string_view comment,
                                            std::uint64_t seconds, const KeyOptions& options) {
  if (entry == nullptr) return kResultFailed;
  detail::WipeOnExit wipeEntry(entry->ApPassword, sizeof entry->ApPassword);
  if (RefusesRegistration() || !ValidSlot(slot) || drive_ == nullptr) return kResultFailed;
  AccessPointRecord record{};
  detail::WipeOnExit wipe(&record, sizeof record);
  BuildAccessPointRecord(record, *entry, comment, seconds, options);
  const AccessPointKey key{record.ApSecurity, record.ApAux, std::span<const std::uint8_t, kSsidBytes>(record.Ssid),
                           std::span<const std::uint8_t, kPasswordBytes>(record.ApPassword)};
  return RegisterKey(slot, record, accessPoints_, accessPointTally_, [&](DriveHandle* handle, RegisterReply& reply) {
    return VcRegisterAccessPoint(client_.get(), handle, static_cast<std::uint8_t>(slot), record.Flags, seconds, key,
                                 std::span<const std::uint8_t, kCommentBytes>(record.Comment), reply);
  });
}

ResultCode TKTWSession::DeleteCard(int slot) {
  return DeleteKey(slot, cards_, cardTally_, [this](DriveHandle* handle, std::uint8_t keySlot, std::uint8_t flags) {
    if (vendorCommandSet_) return VcDeleteCard(client_.get(), handle, keySlot, flags);
    return DirectDeleteCards(*this, handle, keySlot);
  });
}

ResultCode TKTWSession::DeleteUserPassword(int slot) {
  if (!vendorCommandSet_) return kResultFailed;  // the direct-command family keeps cards only
  return DeleteKey(slot, userPasswords_, userPasswordTally_,
                   [this](DriveHandle* handle, std::uint8_t keySlot, std::uint8_t flags) {
                     return VcDeleteUserPassword(client_.get(), handle, keySlot, flags);
                   });
}

ResultCode TKTWSession::DeleteAccessPoint(int slot) {
  if (!vendorCommandSet_) return kResultFailed;
  return DeleteKey(slot, accessPoints_, accessPointTally_,
                   [this](DriveHandle* handle, std::uint8_t keySlot, std::uint8_t flags) {
                     return VcDeleteAccessPoint(client_.get(), handle, keySlot, flags);
                   });
}

ResultCode TKTWSession::DeleteAllCards() {
  return DeleteKind(cards_, cardTally_, [this](DriveHandle* handle) {
    if (vendorCommandSet_) return VcDeleteAllCards(client_.get(), handle);
    return DirectDeleteCards(*this, handle, dc::kAllSlots);
  });
}

ResultCode TKTWSession::DeleteAllUserPasswords() {
  if (!vendorCommandSet_) return kResultFailed;
  return DeleteKind(userPasswords_, userPasswordTally_,
                    [this](DriveHandle* handle) { return VcDeleteAllUserPasswords(client_.get(), handle); });
}

ResultCode TKTWSession::DeleteAllAccessPoints() {
  if (!vendorCommandSet_) return kResultFailed;
  return DeleteKind(accessPoints_, accessPointTally_,
                    [this](DriveHandle* handle) { return VcDeleteAllAccessPoints(client_.get(), handle); });
}

}  // namespace rle
