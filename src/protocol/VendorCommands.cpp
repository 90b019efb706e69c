#include "protocol/VendorCommands.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "protocol/VendorCommand.h"
#include "device/CdbForms.h"
#include "protocol/detail/Bytes.h"

namespace rle {
namespace {

using detail::GetLe32;
using detail::GetLe64;
using detail::PutLe16;
using detail::PutLe32;
using detail::PutLe64;

// Runs one command; `reply` may be null for commands that expect no reply data.
ResultCode Run(TDriveClientBase* client, DriveHandle* slot, std::uint16_t word, const std::uint8_t* payload,
               std::size_t length, std::uint8_t* reply, std::size_t capacity, std::uint32_t& replyLength,
               std::uint16_t timeoutMs = vc::kTimeoutMs) {
  if (client == nullptr || !TDriveClientBase::IsDriveOpen(slot)) return kResultFailed;
  TVendorCommand command(client, slot, word);
  return command.Execute(payload, length, reply, capacity, replyLength, timeoutMs);
}

ResultCode RunNoReply(TDriveClientBase* client, DriveHandle* slot, std::uint16_t word, const std::uint8_t* payload,
                      std::size_t length, std::uint16_t timeoutMs = vc::kTimeoutMs) {
  std::uint32_t replyLength = 0;
  return Run(client, slot, word, payload, length, nullptr, 0, replyLength, timeoutMs);
}

// A reply shorter than the bytes a caller interprets is as bad as a malformed chunk.
ResultCode RequireLength(ResultCode code, std::uint32_t have, std::size_t need) {
  return have < need ? kResultVendorInvalidReply : code;
}

std::string TextField(const std::uint8_t* at, std::size_t width) {
  const auto* text = reinterpret_cast<const char*>(at);
  return std::string(text, strnlen(text, width));
}

template <std::size_t N>
void Put(std::uint8_t* at, std::span<const std::uint8_t, N> field) {
  std::memcpy(at, field.data(), N);
}

ResultCode RegisterKey(TDriveClientBase* client, DriveHandle* slot, std::uint16_t word, std::uint8_t* payload,
                       std::size_t length, RegisterReply& reply) {
  constexpr std::size_t kReplyBytes = 17;
  std::array<std::uint8_t, kReplyBytes> bytes{};
  std::uint32_t replyLength = 0;
  ResultCode code = Run(client, slot, word, payload, length, bytes.data(), bytes.size(), replyLength);
  SecureWipe(payload, length);
  if (!client || !client->IsSuccess(code)) return code;
  code = RequireLength(code, replyLength, kReplyBytes);
  if (code != kResultVendorInvalidReply) {
    reply.Flags = bytes[0];
    reply.RegisteredTime = GetLe64(&bytes[1]);
    reply.EffectiveSeconds = GetLe64(&bytes[9]);
  }
  return code;
}

// Register payload head: slot, flags, period.
void PutKeyHead(std::uint8_t* payload, std::uint8_t keySlot, std::uint8_t flags, std::uint64_t seconds) {
  payload[0] = keySlot;
  payload[1] = flags;
  PutLe64(payload + 2, seconds);
}

ResultCode DeleteKey(TDriveClientBase* client, DriveHandle* slot, std::uint16_t word, std::uint8_t keySlot,
                     std::uint8_t flags) {
  const std::uint8_t payload[2] = {keySlot, flags};
  return RunNoReply(client, slot, word, payload, sizeof payload);
}

}  // namespace

ResultCode VcProbeRead(TDriveClientBase* client, DriveHandle* slot) {
  if (client == nullptr || !TDriveClientBase::IsDriveOpen(slot)) return kResultFailed;
  constexpr std::uint32_t kLength = 96;
  const cdb::Cdb cdb = cdb::VendorProbe(kLength);
  std::array<std::uint8_t, kLength> data{};
  std::uint8_t status = 0;
  return client->ExecuteSCSICommand(slot, cdb.Data(), cdb.length, DataDirection::In, data.data(), kLength, status);
}

ResultCode VcReadIdentity(TDriveClientBase* client, DriveHandle* slot, DriveInfo* record, DriveIdentity& identity) {
  std::array<std::uint8_t, DriveIdentity::kVendorBytes> bytes{};
  std::uint32_t replyLength = 0;
  ResultCode code = Run(client, slot, vc::kReadIdentity, nullptr, 0, bytes.data(), bytes.size(), replyLength);
  if (!client || !client->IsSuccess(code)) return code;
  code = RequireLength(code, replyLength, 24);
  if (code == kResultVendorInvalidReply) return code;

  const std::uint8_t kind = bytes[21];
  std::uint32_t recorded = 0;
  if (kind == DriveIdentity::kKindUsb3) recorded = 3;
  if (kind == DriveIdentity::kKindUsb2) recorded = 2;
  if (record != nullptr) record->InterfaceKind = recorded;
  if (recorded == 0) return kResultFailed;

  identity.FirmwareVersion = GetLe32(&bytes[0]);
  identity.Maker = TextField(&bytes[4], 10);
  identity.Model = TextField(&bytes[14], 8);
  identity.InterfaceByte = kind;
  identity.Mark = bytes[23];
  identity.Raw = bytes;
  return code;
}

ResultCode VcReadStatus(TDriveClientBase* client, DriveHandle* slot, VendorStatus& status) {
  std::array<std::uint8_t, VendorStatus::kBytes> bytes{};
  std::uint32_t replyLength = 0;
  ResultCode code = Run(client, slot, vc::kReadStatus, nullptr, 0, bytes.data(), bytes.size(), replyLength);
  if (!client || !client->IsSuccess(code)) return code;
  code = RequireLength(code, replyLength, 19);
  if (code == kResultVendorInvalidReply) return code;
  status.SecurityAvailable = bytes[1] != 0;
  status.SecurityEnabled = bytes[2] != 0;
  status.Locked = bytes[3] != 0;
  status.MasterPasswordSet = bytes[7] != 0;
  status.LeMode = bytes[8] != 0;
  status.UnlockLevel = bytes[18];
  status.Raw = bytes;
  return code;
}

ResultCode VcReadClock(TDriveClientBase* client, DriveHandle* slot, std::uint64_t& seconds) {
  std::array<std::uint8_t, 34> bytes{};
  std::uint32_t replyLength = 0;
  ResultCode code = Run(client, slot, vc::kReadClock, nullptr, 0, bytes.data(), bytes.size(), replyLength);
  if (!client || !client->IsSuccess(code)) return code;
  code = RequireLength(code, replyLength, 8);
  if (code != kResultVendorInvalidReply) seconds = GetLe64(bytes.data());
  return code;
}

ResultCode VcReadComment(TDriveClientBase* client, DriveHandle* slot,
                         std::span<std::uint8_t, field::kSsdComment> comment) {
  std::array<std::uint8_t, field::kSsdComment + 1> bytes{};
  std::uint32_t replyLength = 0;
  const ResultCode code = Run(client, slot, vc::kReadComment, nullptr, 0, bytes.data(), bytes.size(), replyLength);
  if (client && client->IsSuccess(code)) std::memcpy(comment.data(), bytes.data(), field::kSsdComment);
  return code;
}

ResultCode VcWriteComment(TDriveClientBase* client, DriveHandle* slot,
                          std::span<const std::uint8_t, field::kSsdComment> comment) {
  std::array<std::uint8_t, field::kSsdComment + 1> payload{};
  Put(payload.data(), comment);
  return RunNoReply(client, slot, vc::kWriteComment, payload.data(), payload.size());
}

ResultCode VcSetMasterPassword(TDriveClientBase* client, DriveHandle* slot,
                               std::span<const std::uint8_t, field::kPassword> password) {
  std::array<std::uint8_t, field::kPassword + 1> payload{};
  detail::WipeOnExit wipe(payload.data(), payload.size());
  Put(payload.data(), password);
  return RunNoReply(client, slot, vc::kSetMasterPassword, payload.data(), payload.size(), vc::kSlowTimeoutMs);
}

ResultCode VcEnableSecurity(TDriveClientBase* client, DriveHandle* slot,
                            std::span<const std::uint8_t, field::kPassword> password,
                            std::span<const std::uint8_t, field::kSecurityNote> note, std::uint8_t mode) {
  std::array<std::uint8_t, 155> payload{};
  detail::WipeOnExit wipe(payload.data(), payload.size());
  payload[0] = mode;
  Put(payload.data() + 1, password);
  Put(payload.data() + 34, note);
  return RunNoReply(client, slot, vc::kEnableSecurity, payload.data(), payload.size(), vc::kSlowTimeoutMs);
}

ResultCode VcDisableSecurity(TDriveClientBase* client, DriveHandle* slot,
                             std::span<const std::uint8_t, field::kPassword> password, std::uint8_t mode) {
  std::array<std::uint8_t, 34> payload{};
  detail::WipeOnExit wipe(payload.data(), payload.size());
  Put(payload.data(), password);
  payload[33] = mode;
  return RunNoReply(client, slot, vc::kDisableSecurity, payload.data(), payload.size(), vc::kSlowTimeoutMs);
}

ResultCode VcStartCardDetection(TDriveClientBase* client, DriveHandle* slot, std::uint32_t seconds) {
  std::uint8_t payload[4];
  PutLe32(payload, seconds);
  return RunNoReply(client, slot, vc::kStartCardDetection, payload, sizeof payload);
}

ResultCode VcPollCardDetection(TDriveClientBase* client, DriveHandle* slot, std::uint8_t request, CardPoll& poll) {
  std::array<std::uint8_t, 12> bytes{};
  std::uint32_t replyLength = 0;
  ResultCode code = Run(client, slot, vc::kPollCardDetection, &request, 1, bytes.data(), bytes.size(), replyLength);
  if (!client || !client->IsSuccess(code)) return code;
  const bool reportId = (request & vc::kPollReportId) != 0;
  const std::uint8_t status = bytes[0];
  if (status != card_status::kDetected) {
    code = RequireLength(code, replyLength, 1);
    if (code != kResultVendorInvalidReply) poll.Status = status;
    return code;
  }
  code = RequireLength(code, replyLength, reportId ? 12 : 4);
  if (code == kResultVendorInvalidReply) return code;
  std::int32_t registered = -1;
  if (!reportId && (bytes[1] & 0x80) != 0) {
    if (bytes[2] >= 20) return kResultVendorInvalidReply;  // no such slot
    registered = bytes[2];
  }
  poll.Status = status;
  poll.CardType = bytes[3];
  poll.RegisteredSlot = registered;
  poll.HasCardId = reportId;
  if (reportId) std::memcpy(poll.CardId.data(), &bytes[4], field::kCardId);
  return code;
}

ResultCode VcRegisterCard(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags,
                          std::uint64_t seconds, std::span<const std::uint8_t, field::kKeyComment> comment,
                          RegisterReply& reply) {
  std::array<std::uint8_t, 131> payload{};
  PutKeyHead(payload.data(), keySlot, flags, seconds);
  Put(payload.data() + 10, comment);
  return RegisterKey(client, slot, vc::kRegisterCard, payload.data(), payload.size(), reply);
}

ResultCode VcRegisterUserPassword(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot,
                                  std::uint8_t flags, std::uint64_t seconds,
                                  std::span<const std::uint8_t, field::kPassword> password,
                                  std::span<const std::uint8_t, field::kKeyComment> comment, RegisterReply& reply) {
  std::array<std::uint8_t, 164> payload{};
  PutKeyHead(payload.data(), keySlot, flags, seconds);
  Put(payload.data() + 10, password);
  Put(payload.data() + 43, comment);
  return RegisterKey(client, slot, vc::kRegisterUserPassword, payload.data(), payload.size(), reply);
}

ResultCode VcRegisterAccessPoint(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot,
                                 std::uint8_t flags, std::uint64_t seconds, const AccessPointKey& key,
                                 std::span<const std::uint8_t, field::kKeyComment> comment, RegisterReply& reply) {
  std::array<std::uint8_t, 203> payload{};
  PutKeyHead(payload.data(), keySlot, flags, seconds);
  PutLe32(payload.data() + 10, key.apSecurity);
  PutLe16(payload.data() + 14, key.apAux);
  Put(payload.data() + 16, key.ssid);
  Put(payload.data() + 49, key.password);
  Put(payload.data() + 82, comment);
  return RegisterKey(client, slot, vc::kRegisterAccessPoint, payload.data(), payload.size(), reply);
}

ResultCode VcDeleteCard(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags) {
  return DeleteKey(client, slot, vc::kDeleteCard, keySlot, flags);
}
ResultCode VcDeleteUserPassword(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot,
                                std::uint8_t flags) {
  return DeleteKey(client, slot, vc::kDeleteUserPassword, keySlot, flags);
}
ResultCode VcDeleteAccessPoint(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot,
                               std::uint8_t flags) {
  return DeleteKey(client, slot, vc::kDeleteAccessPoint, keySlot, flags);
}
ResultCode VcDeleteAllCards(TDriveClientBase* client, DriveHandle* slot) {
  return RunNoReply(client, slot, vc::kDeleteAllCards, nullptr, 0);
}
ResultCode VcDeleteAllUserPasswords(TDriveClientBase* client, DriveHandle* slot) {
  return RunNoReply(client, slot, vc::kDeleteAllUserPasswords, nullptr, 0);
}
ResultCode VcDeleteAllAccessPoints(TDriveClientBase* client, DriveHandle* slot) {
  return RunNoReply(client, slot, vc::kDeleteAllAccessPoints, nullptr, 0);
}

ResultCode VcDeleteSecurityLog(TDriveClientBase* client, DriveHandle* slot) {
  return RunNoReply(client, slot, vc::kDeleteSecurityLog, nullptr, 0);
}

ResultCode VcReadData(TDriveClientBase* client, DriveHandle* slot, std::uint8_t kind, std::uint8_t* image,
                      std::size_t capacity, std::uint32_t& length) {
  std::array<std::uint8_t, 34> payload{};
  payload[0] = kind;
  const bool slow = kind == vc::kDataSecurityLog || kind == vc::kDataApScanList;
  std::uint32_t replyLength = 0;
  const ResultCode code = Run(client, slot, vc::kReadData, payload.data(), payload.size(), image, capacity,
                              replyLength, slow ? vc::kImageTimeoutMs : vc::kTimeoutMs);
  if (client && client->IsSuccess(code)) length = replyLength;
  return code;
}

ResultCode VcReadCardTable(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image, std::size_t capacity,
                           std::uint32_t& length) {
  return VcReadData(client, slot, vc::kDataCardTable, image, capacity, length);
}
ResultCode VcReadSecurityLog(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image, std::size_t capacity,
                             std::uint32_t& length) {
  return VcReadData(client, slot, vc::kDataSecurityLog, image, capacity, length);
}
ResultCode VcReadUserPasswordTable(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image,
                                   std::size_t capacity, std::uint32_t& length) {
  return VcReadData(client, slot, vc::kDataUserPasswordTable, image, capacity, length);
}
ResultCode VcReadAccessPointTable(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image,
                                  std::size_t capacity, std::uint32_t& length) {
  return VcReadData(client, slot, vc::kDataAccessPointTable, image, capacity, length);
}
ResultCode VcReadApScanList(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image, std::size_t capacity,
                            std::uint32_t& length) {
  return VcReadData(client, slot, vc::kDataApScanList, image, capacity, length);
}

ResultCode VcSetScanMode(TDriveClientBase* client, DriveHandle* slot, bool on) {
  std::array<std::uint8_t, 68> payload{};
  payload[0] = on ? 1 : 0;
  std::array<std::uint8_t, 43> reply{};
  std::uint32_t replyLength = 0;
  return Run(client, slot, vc::kSetScanMode, payload.data(), payload.size(), reply.data(), reply.size(),
             replyLength, vc::kSlowTimeoutMs);
}

ResultCode VcSetLoginTestMode(TDriveClientBase* client, DriveHandle* slot, bool on) {
  std::array<std::uint8_t, 67> payload{};
  payload[0] = on ? 1 : 0;
  return RunNoReply(client, slot, vc::kSetLoginTestMode, payload.data(), payload.size(), vc::kSlowTimeoutMs);
}

ResultCode VcTryApLogin(TDriveClientBase* client, DriveHandle* slot, std::span<const std::uint8_t, field::kSsid> ssid,
                        std::span<const std::uint8_t, field::kPassword> password) {
  std::array<std::uint8_t, 66> payload{};
  detail::WipeOnExit wipe(payload.data(), payload.size());
  Put(payload.data(), ssid);
  Put(payload.data() + 33, password);
  return RunNoReply(client, slot, vc::kTryApLogin, payload.data(), payload.size(), vc::kSlowTimeoutMs);
}

ResultCode VcConfirmApLogin(TDriveClientBase* client, DriveHandle* slot) {
  return RunNoReply(client, slot, vc::kConfirmApLogin, nullptr, 0);
}

}  // namespace rle
