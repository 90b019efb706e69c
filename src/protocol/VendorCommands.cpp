/*
 * Turns typed vendor commands into payloads with fixed byte offsets and decodes the replies. The
 * functions fill a buffer sized by their frame row and go through Run, which has a TVendorCommand
 * do the exchange; VcProbeRead alone sends its CDB directly. Where reply fields are interpreted,
 * the client's verdict on the code comes first, then the length, then the fields. Numbers wider
 * than a byte travel with the low byte first. The handle belongs to the caller and is neither
 * opened nor closed here.
 */
#include "protocol/VendorCommands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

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

// A command's payload, as long as its frame's row says.
template <const frame::FrameRow& S>
using Payload = std::array<std::uint8_t, S.payload>;

// Runs one command with its row's word and timeout (unless given); `reply` may be null for commands
// that expect no reply data.
ResultCode Run(TDriveClientBase* client, DriveHandle* slot, const frame::FrameRow& spec, const std::uint8_t* payload,
               std::size_t length, std::uint8_t* reply, std::size_t capacity, std::uint32_t& replyLength,
               std::optional<std::uint16_t> timeoutMs = std::nullopt) {
  // The client is checked before IsDriveOpen, and a missing client or closed handle gives
  // kResultFailed with `replyLength` left at the caller's value.
  if (client == nullptr || !TDriveClientBase::IsDriveOpen(slot)) return kResultFailed;
  TVendorCommand command(client, slot, vendor::Word(spec));
  // A given timeout replaces the row's own. VcReadData uses this because its waiting time depends
  // on the kind of data.
  return command.Execute(payload, length, reply, capacity, replyLength, timeoutMs.value_or(spec.timeoutMs));
}

ResultCode RunNoReply(TDriveClientBase* client, DriveHandle* slot, const frame::FrameRow& spec,
                      const std::uint8_t* payload, std::size_t length) {
  // The length is dropped. With a null buffer, data the drive sends anyway is read and discarded
  // and does not count as an overflow.
  std::uint32_t replyLength = 0;
  return Run(client, slot, spec, payload, length, nullptr, 0, replyLength);
}

template <const frame::FrameRow& S>
ResultCode RunNoReply(TDriveClientBase* client, DriveHandle* slot, const Payload<S>& payload) {
  // The payload type follows from the row, so a payload of another command's size does not
  // compile.
  return RunNoReply(client, slot, S, payload.data(), payload.size());
}

// Puts the password where the frame's row says it lies (the trace masks that place).
template <const frame::FrameRow& S>
void PutPassword(Payload<S>& payload, std::span<const std::uint8_t, field::kPassword> password) {
  // Fails the build when the row has no password place or when the password would run past the
  // payload, so the copy below needs no check at run time.
  static_assert(S.password != frame::kNoPassword &&
                static_cast<std::size_t>(S.password) + field::kPassword <= S.payload);
  std::memcpy(payload.data() + S.password, password.data(), field::kPassword);
}

// A reply shorter than the bytes a caller interprets is as bad as a malformed chunk.
ResultCode RequireLength(ResultCode code, std::uint32_t have, std::size_t need) {
  // Keeps the given code when the reply is long enough, so a tolerated nonzero code survives. 16
  // bytes where 17 are needed give kResultVendorInvalidReply, which is the value callers test for
  // afterwards.
  return have < need ? kResultVendorInvalidReply : code;
}

std::string TextField(const std::uint8_t* at, std::size_t width) {
  const auto* text = reinterpret_cast<const char*>(at);
  // A text that fills its whole field has no terminating zero, so the search stops at the width: 8
  // characters in a field of 8 come back complete.
  return std::string(text, strnlen(text, width));
}

template <std::size_t N>
void Put(std::uint8_t* at, std::span<const std::uint8_t, N> field) {
  // The span's type fixes the number of bytes copied; the caller must see to it that as many are
  // free at `at`.
  std::memcpy(at, field.data(), N);
}

// Common end of the three register commands: sends the finished payload, clears it and decodes the
// 17-byte reply, which holds flags at 0, registration time at 1 and effective seconds at 9.
template <const frame::FrameRow& S>
ResultCode RegisterKey(TDriveClientBase* client, DriveHandle* slot, Payload<S>& payload, RegisterReply& reply) {
  constexpr std::size_t kReplyBytes = 17;
  std::array<std::uint8_t, kReplyBytes> bytes{};
  std::uint32_t replyLength = 0;
  ResultCode code = Run(client, slot, S, payload.data(), payload.size(), bytes.data(), bytes.size(), replyLength);
  // Done before any return, so the caller's payload, which may hold a password, is cleared after a
  // failed exchange as well.
  SecureWipe(payload.data(), payload.size());
  if (!client || !client->IsSuccess(code)) return code;
  code = RequireLength(code, replyLength, kReplyBytes);
  // On a short reply `reply` keeps its old contents, so callers must look at the code before using
  // it.
  if (code != kResultVendorInvalidReply) {
    reply.Flags = bytes[0];
    reply.RegisteredTime = GetLe64(&bytes[1]);
    reply.EffectiveSeconds = GetLe64(&bytes[9]);
  }
  return code;
}

// Register payload head: slot, flags, period.
void PutKeyHead(std::uint8_t* payload, std::uint8_t keySlot, std::uint8_t flags, std::uint64_t seconds) {
  // The head takes 1 + 1 + 8 = 10 bytes, so the fields specific to a command start at offset 10.
  payload[0] = keySlot;
  payload[1] = flags;
  PutLe64(payload + 2, seconds);
}

template <const frame::FrameRow& S>
ResultCode DeleteKey(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags) {
  // Slot and flags are the first two bytes. If a row's payload were longer, the rest would be
  // zero.
  const Payload<S> payload = {keySlot, flags};
  return RunNoReply<S>(client, slot, payload);
}

}  // namespace

ResultCode VcProbeRead(TDriveClientBase* client, DriveHandle* slot) {
  // Checked here because this command does not pass through Run.
  if (client == nullptr || !TDriveClientBase::IsDriveOpen(slot)) return kResultFailed;
  constexpr std::uint32_t kLength = frame::kProbeLength;
  const cdb::Cdb cdb = cdb::VendorProbe(kLength);
  std::array<std::uint8_t, kLength> data{};
  std::uint8_t status = 0;
  // A single read without frame, polling or retry. The data is dropped, and only the code tells
  // whether the drive took the command.
  return client->ExecuteSCSICommand(slot, cdb.Data(), cdb.length, DataDirection::In, data.data(), kLength, status);
}

ResultCode VcReadIdentity(TDriveClientBase* client, DriveHandle* slot, DriveInfo* record, DriveIdentity& identity) {
  std::array<std::uint8_t, DriveIdentity::kVendorBytes> bytes{};
  std::uint32_t replyLength = 0;
  ResultCode code = Run(client, slot, frame::kReadIdentity, nullptr, 0, bytes.data(), bytes.size(), replyLength);
  if (!client || !client->IsSuccess(code)) return code;
  // The last byte used below is at offset 23, so 24 bytes are needed.
  code = RequireLength(code, replyLength, 24);
  if (code == kResultVendorInvalidReply) return code;

  const std::uint8_t kind = bytes[21];
  std::uint32_t recorded = 0;
  if (kind == DriveIdentity::kKindUsb3) recorded = 3;
  if (kind == DriveIdentity::kKindUsb2) recorded = 2;
  // The record is updated before the kind is judged. An unknown kind stores 0 and then fails, so
  // no older value lingers, while `identity` stays untouched.
  if (record != nullptr) record->InterfaceKind = recorded;
  if (recorded == 0) return kResultFailed;

  identity.FirmwareVersion = GetLe32(&bytes[0]);
  identity.Maker = TextField(&bytes[4], 10);
  identity.Model = TextField(&bytes[14], 8);
  identity.InterfaceByte = kind;
  identity.Mark = bytes[23];
  // Keeps the whole buffer; bytes the drive did not send are zero.
  identity.Raw = bytes;
  return code;
}

ResultCode VcReadStatus(TDriveClientBase* client, DriveHandle* slot, VendorStatus& status) {
  std::array<std::uint8_t, VendorStatus::kBytes> bytes{};
  std::uint32_t replyLength = 0;
  ResultCode code = Run(client, slot, frame::kReadStatus, nullptr, 0, bytes.data(), bytes.size(), replyLength);
  if (!client || !client->IsSuccess(code)) return code;
  // The unlock level at offset 18 is the last byte decoded, so 19 bytes are enough even though the
  // buffer may be larger.
  code = RequireLength(code, replyLength, 19);
  if (code == kResultVendorInvalidReply) return code;
  // Any nonzero byte counts as true, not just 1.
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
  // Only the first 8 bytes are decoded. The larger buffer gives a longer reply room, which would
  // otherwise end as an overflow.
  std::array<std::uint8_t, 34> bytes{};
  std::uint32_t replyLength = 0;
  ResultCode code = Run(client, slot, frame::kReadClock, nullptr, 0, bytes.data(), bytes.size(), replyLength);
  if (!client || !client->IsSuccess(code)) return code;
  code = RequireLength(code, replyLength, 8);
  // A reply under 8 bytes leaves `seconds` unchanged and returns the invalid reply code.
  if (code != kResultVendorInvalidReply) seconds = GetLe64(bytes.data());
  return code;
}

ResultCode VcReadComment(TDriveClientBase* client, DriveHandle* slot,
                         std::span<std::uint8_t, field::kSsdComment> comment) {
  // One byte more than the comment, so a reply of that length is accepted; the extra byte is not
  // handed on.
  std::array<std::uint8_t, field::kSsdComment + 1> bytes{};
  std::uint32_t replyLength = 0;
  const ResultCode code = Run(client, slot, frame::kReadComment, nullptr, 0, bytes.data(), bytes.size(), replyLength);
  // A short reply is not an error here. The buffer starts zeroed, so the rest of the comment is
  // filled with zeros.
  if (client && client->IsSuccess(code)) std::memcpy(comment.data(), bytes.data(), field::kSsdComment);
  return code;
}

ResultCode VcWriteComment(TDriveClientBase* client, DriveHandle* slot,
                          std::span<const std::uint8_t, field::kSsdComment> comment) {
  // Zeroed first, so payload bytes past the comment, if the row has any, go out as 0.
  Payload<frame::kWriteComment> payload{};
  Put(payload.data(), comment);
  return RunNoReply<frame::kWriteComment>(client, slot, payload);
}

ResultCode VcSetMasterPassword(TDriveClientBase* client, DriveHandle* slot,
                               std::span<const std::uint8_t, field::kPassword> password) {
  Payload<frame::kSetMasterPassword> payload{};
  // Set up before the password is copied in, so the copy is cleared however the function ends.
  detail::WipeOnExit wipe(payload.data(), payload.size());
  PutPassword<frame::kSetMasterPassword>(payload, password);
  return RunNoReply<frame::kSetMasterPassword>(client, slot, payload);
}

ResultCode VcEnableSecurity(TDriveClientBase* client, DriveHandle* slot,
                            std::span<const std::uint8_t, field::kPassword> password,
                            std::span<const std::uint8_t, field::kSecurityNote> note, std::uint8_t mode) {
  Payload<frame::kEnableSecurity> payload{};
  detail::WipeOnExit wipe(payload.data(), payload.size());
  // The mode leads the payload and the note starts at offset 34, while the password's place comes
  // from the row.
  payload[0] = mode;
  PutPassword<frame::kEnableSecurity>(payload, password);
  Put(payload.data() + 34, note);
  return RunNoReply<frame::kEnableSecurity>(client, slot, payload);
}

ResultCode VcDisableSecurity(TDriveClientBase* client, DriveHandle* slot,
                             std::span<const std::uint8_t, field::kPassword> password, std::uint8_t mode) {
  Payload<frame::kDisableSecurity> payload{};
  detail::WipeOnExit wipe(payload.data(), payload.size());
  PutPassword<frame::kDisableSecurity>(payload, password);
  // The mode sits at offset 33 here, not at 0 as in VcEnableSecurity.
  payload[33] = mode;
  return RunNoReply<frame::kDisableSecurity>(client, slot, payload);
}

ResultCode VcStartCardDetection(TDriveClientBase* client, DriveHandle* slot, std::uint32_t seconds) {
  Payload<frame::kStartCardDetection> payload{};
  // The window takes four bytes: 300 seconds (0x12C) go out as 2C 01 00 00.
  PutLe32(payload.data(), seconds);
  return RunNoReply<frame::kStartCardDetection>(client, slot, payload);
}

ResultCode VcPollCardDetection(TDriveClientBase* client, DriveHandle* slot, std::uint8_t request, CardPoll& poll) {
  // Room for the longest reply: status, registration mark, slot and type in the first four bytes,
  // then the card ID from offset 4.
  std::array<std::uint8_t, 12> bytes{};
  std::uint32_t replyLength = 0;
  const Payload<frame::kPollCardDetection> payload{request};
  ResultCode code = Run(client, slot, frame::kPollCardDetection, payload.data(), payload.size(), bytes.data(),
                        bytes.size(), replyLength);
  if (!client || !client->IsSuccess(code)) return code;
  const bool reportId = (request & vc::kPollReportId) != 0;
  const std::uint8_t status = bytes[0];
  // Without a detected card a single status byte is enough. An empty reply reads as the buffer's
  // zero here, but the length check in either branch rejects it.
  if (status != card_status::kDetected) {
    code = RequireLength(code, replyLength, 1);
    if (code != kResultVendorInvalidReply) poll.Status = status;
    return code;
  }
  // The ID is part of the reply only when it was requested, so 4 bytes do without it and 12 are
  // needed with it.
  code = RequireLength(code, replyLength, reportId ? 12 : 4);
  if (code == kResultVendorInvalidReply) return code;
  std::int32_t registered = -1;
  // Bit 0x80 of byte 1 marks a card the drive already knows, with its slot in byte 2: 0x80, 5
  // gives slot 5, and 0x00, 5 gives -1. When the ID was requested the slot stays -1.
  if (!reportId && (bytes[1] & 0x80) != 0) {
    if (bytes[2] >= 20) return kResultVendorInvalidReply;  // no such slot
    registered = bytes[2];
  }
  // Written only after all checks have passed, so a rejected reply leaves `poll` as the caller set
  // it.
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
  Payload<frame::kRegisterCard> payload{};
  PutKeyHead(payload.data(), keySlot, flags, seconds);
  // The comment follows the 10-byte head directly, as a card has no secret to send.
  Put(payload.data() + 10, comment);
  return RegisterKey<frame::kRegisterCard>(client, slot, payload, reply);
}

ResultCode VcRegisterUserPassword(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags,
                                  std::uint64_t seconds, std::span<const std::uint8_t, field::kPassword> password,
                                  std::span<const std::uint8_t, field::kKeyComment> comment, RegisterReply& reply) {
  // There is no wipe guard here because RegisterKey clears the payload once the exchange is over.
  Payload<frame::kRegisterUserPassword> payload{};
  PutKeyHead(payload.data(), keySlot, flags, seconds);
  PutPassword<frame::kRegisterUserPassword>(payload, password);
  // The comment's offset is fixed at 43, whereas the password's comes from the row; a change to
  // one layout has to be matched in the other.
  Put(payload.data() + 43, comment);
  return RegisterKey<frame::kRegisterUserPassword>(client, slot, payload, reply);
}

ResultCode VcRegisterAccessPoint(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags,
                                 std::uint64_t seconds, const AccessPointKey& key,
                                 std::span<const std::uint8_t, field::kKeyComment> comment, RegisterReply& reply) {
  Payload<frame::kRegisterAccessPoint> payload{};
  PutKeyHead(payload.data(), keySlot, flags, seconds);
  // The fields follow the head without gaps: four bytes at 10, two at 14, then the SSID from 16.
  // The comment starts at 82.
  PutLe32(payload.data() + 10, key.apSecurity);
  PutLe16(payload.data() + 14, key.apAux);
  Put(payload.data() + 16, key.ssid);
  PutPassword<frame::kRegisterAccessPoint>(payload, key.password);
  Put(payload.data() + 82, comment);
  return RegisterKey<frame::kRegisterAccessPoint>(client, slot, payload, reply);
}

ResultCode VcDeleteCard(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags) {
  return DeleteKey<frame::kDeleteCard>(client, slot, keySlot, flags);
}
ResultCode VcDeleteUserPassword(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags) {
  // The flags go along with the slot; DeleteKey of the session passes those of the record in its
  // table.
  return DeleteKey<frame::kDeleteUserPassword>(client, slot, keySlot, flags);
}
ResultCode VcDeleteAccessPoint(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags) {
  return DeleteKey<frame::kDeleteAccessPoint>(client, slot, keySlot, flags);
}
ResultCode VcDeleteAllCards(TDriveClientBase* client, DriveHandle* slot) {
  // The command has no payload, so the frame is only a header and the code is the whole answer.
  return RunNoReply(client, slot, frame::kDeleteAllCards, nullptr, 0);
}
ResultCode VcDeleteAllUserPasswords(TDriveClientBase* client, DriveHandle* slot) {
  return RunNoReply(client, slot, frame::kDeleteAllUserPasswords, nullptr, 0);
}
ResultCode VcDeleteAllAccessPoints(TDriveClientBase* client, DriveHandle* slot) {
  return RunNoReply(client, slot, frame::kDeleteAllAccessPoints, nullptr, 0);
}

ResultCode VcDeleteSecurityLog(TDriveClientBase* client, DriveHandle* slot) {
  return RunNoReply(client, slot, frame::kDeleteSecurityLog, nullptr, 0);
}

// One command serves all tables and lists, and the wrappers below differ only in the kind byte.
// `image` receives the bytes as sent, and decoding is left to the caller. A failure partway may
// leave some chunks in `image`.
ResultCode VcReadData(TDriveClientBase* client, DriveHandle* slot, std::uint8_t kind, std::uint8_t* image,
                      std::size_t capacity, std::uint32_t& length) {
  Payload<frame::kReadData> payload{};
  payload[0] = kind;
  std::uint32_t replyLength = 0;
  const ResultCode code = Run(client, slot, frame::kReadData, payload.data(), payload.size(), image, capacity,
                              replyLength, frame::ReadDataTimeout(kind));
  // Set only on success, so after a failure the caller's length says nothing about what `image`
  // holds.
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
  Payload<frame::kSetScanMode> payload{};
  payload[0] = on ? 1 : 0;
  // Takes up to 43 reply bytes, which are then dropped; a longer reply ends as an overflow.
  // Callers get only the code.
  std::array<std::uint8_t, 43> reply{};
  std::uint32_t replyLength = 0;
  return Run(client, slot, frame::kSetScanMode, payload.data(), payload.size(), reply.data(), reply.size(),
             replyLength);
}

ResultCode VcSetLoginTestMode(TDriveClientBase* client, DriveHandle* slot, bool on) {
  Payload<frame::kSetLoginTestMode> payload{};
  payload[0] = on ? 1 : 0;
  // Unlike VcSetScanMode, this passes no reply buffer, so reply data of any length is discarded.
  return RunNoReply<frame::kSetLoginTestMode>(client, slot, payload);
}

ResultCode VcTryApLogin(TDriveClientBase* client, DriveHandle* slot, std::span<const std::uint8_t, field::kSsid> ssid,
                        std::span<const std::uint8_t, field::kPassword> password) {
  Payload<frame::kTryApLogin> payload{};
  detail::WipeOnExit wipe(payload.data(), payload.size());
  // The SSID starts the payload, and the password goes where the row puts it. Both are cleared by
  // the guard above.
  Put(payload.data(), ssid);
  PutPassword<frame::kTryApLogin>(payload, password);
  return RunNoReply<frame::kTryApLogin>(client, slot, payload);
}

ResultCode VcConfirmApLogin(TDriveClientBase* client, DriveHandle* slot) {
  // Sends neither SSID nor password; the outcome is the returned code alone.
  return RunNoReply(client, slot, frame::kConfirmApLogin, nullptr, 0);
}

}  // namespace rle
