/*
 * Sends single 16-byte CDBs to a drive and decodes their fixed-layout replies. The vendor
 * sub-commands go through Transfer, which takes sub-command, length and direction from a frame
 * table row; the security command builds its own CDB. Both routes end in Send, which checks client
 * and handle. Replies land in a local buffer first and are decoded once the client accepts the
 * result. Nothing is remembered between calls, so entering and leaving card mode around other
 * commands is up to the caller.
 */
#include "protocol/DirectCommands.h"

#include <array>
#include <cstring>

#include "device/CdbForms.h"
#include "protocol/detail/Bytes.h"

namespace rle {
namespace {

constexpr DataDirection kDirectionOut = DataDirection::Out;
constexpr DataDirection kDirectionIn = DataDirection::In;
constexpr std::uint8_t kMaxSlots = 20;

ResultCode Send(TDriveClientBase* client, DriveHandle* slot, const std::uint8_t cdb[16], DataDirection direction,
                std::uint8_t* data, std::uint32_t length) {
  // Client and handle are checked before anything is sent. The SCSI status byte below is not
  // passed on; callers see only the result code.
  if (client == nullptr || !TDriveClientBase::IsDriveOpen(slot)) return kResultFailed;
  std::uint8_t status = 0;
  return client->ExecuteSCSICommand(slot, cdb, 16, direction, data, length, status);
}

// A sub-command's data, as long as its row says.
template <const frame::DirectRow& S>
using Data = std::array<std::uint8_t, S.length>;

// The row is a template argument, so the buffer size is fixed at compile time and always equals
// the length written into the CDB. A buffer sized for a row of another length does not compile.
template <const frame::DirectRow& S>
ResultCode Transfer(TDriveClientBase* client, DriveHandle* slot, std::uint8_t parameter, Data<S>& data,
                    std::uint8_t keySlot = 0) {
  std::uint8_t cdb[16];
  dc::BuildCdb(cdb, parameter, S.sub, S.length, keySlot);
  return Send(client, slot, cdb, S.dataOut ? kDirectionOut : kDirectionIn, data.data(), S.length);
}

// Accepts a null client, so callers can test the result of Transfer without checking the pointer
// again.
bool Succeeded(TDriveClientBase* client, ResultCode code) { return client != nullptr && client->IsSuccess(code); }

}  // namespace

void dc::BuildCdb(std::uint8_t cdb[16], std::uint8_t parameter, std::uint8_t subCommand, std::uint16_t length,
                  std::uint8_t slot) {
  std::memcpy(cdb, cdb::Direct(parameter, subCommand, length, slot).Data(), 16);
}

ResultCode DcReadIdentity(TDriveClientBase* client, DriveHandle* slot, DriveInfo* record, DriveIdentity& identity) {
  // Keeps the table row and the identity layout in step, since the byte offsets below depend on
  // it.
  static_assert(frame::kDirectReadIdentity.length == DriveIdentity::kDirectBytes);
  Data<frame::kDirectReadIdentity> bytes{};
  const ResultCode code = Transfer<frame::kDirectReadIdentity>(client, slot, 0, bytes);
  if (!Succeeded(client, code)) return code;
  // Byte 21 is also the last byte of the model field (14 to 21). As it must be 0, an accepted
  // model has at most 7 characters.
  const bool valid = bytes[21] == 0;
  if (record != nullptr) record->InterfaceKind = valid ? 1 : 0;
  if (!valid) return kResultFailed;
  identity.FirmwareVersion = detail::GetLe32(&bytes[0]);
  // The text fields need not be terminated: strnlen stops at the first zero byte or at the field's
  // end, here 10 bytes from offset 4.
  identity.Maker.assign(reinterpret_cast<const char*>(&bytes[4]),
                        strnlen(reinterpret_cast<const char*>(&bytes[4]), 10));
  identity.Model.assign(reinterpret_cast<const char*>(&bytes[14]),
                        strnlen(reinterpret_cast<const char*>(&bytes[14]), 8));
  identity.InterfaceByte = bytes[21];
  identity.Mark = bytes[23];
  // Raw is cleared first so that nothing from an earlier read remains beyond the bytes copied
  // here.
  identity.Raw.fill(0);
  std::memcpy(identity.Raw.data(), bytes.data(), bytes.size());
  return code;
}

ResultCode DcReadComment(TDriveClientBase* client, DriveHandle* slot,
                         std::span<std::uint8_t, field::kSsdComment> comment) {
  Data<frame::kDirectReadComment> bytes{};
  const ResultCode code = Transfer<frame::kDirectReadComment>(client, slot, 0, bytes);
  if (Succeeded(client, code)) std::memcpy(comment.data(), bytes.data(), field::kSsdComment);
  return code;
}

ResultCode DcWriteComment(TDriveClientBase* client, DriveHandle* slot,
                          std::span<const std::uint8_t, field::kSsdComment> comment) {
  Data<frame::kDirectWriteComment> bytes{};
  std::memcpy(bytes.data(), comment.data(), field::kSsdComment);
  return Transfer<frame::kDirectWriteComment>(client, slot, 0, bytes);
}

ResultCode DcReadCardSlot(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, DirectCardSlot& card) {
  Data<frame::kDirectReadCardSlot> bytes{};
  const ResultCode code = Transfer<frame::kDirectReadCardSlot>(client, slot, keySlot, bytes);
  if (!Succeeded(client, code)) return code;
  // Bit 7 is the registered flag and bits 4 to 6 hold the card type less one. For 0xA0 the card is
  // registered and the type is 2 + 1 = 3.
  card.Registered = (bytes[0] & 0x80) != 0;
  card.CardType = static_cast<std::uint8_t>(((bytes[0] >> 4) & 0x07) + 1);
  std::memcpy(card.Comment.data(), &bytes[4], field::kKeyComment);
  return code;
}

ResultCode DcSetCardMode(TDriveClientBase* client, DriveHandle* slot, std::uint8_t mode) {
  Data<frame::kDirectSetCardMode> bytes{};
  const ResultCode code = Transfer<frame::kDirectSetCardMode>(client, slot, mode, bytes);
  // The reply must repeat the requested mode. The buffer starts at zero, so a reply that leaves it
  // untouched does not count as having entered mode 1.
  if (Succeeded(client, code) && bytes[0] != mode) return kResultFailed;
  return code;
}

// The detection time travels in the CDB's parameter byte, which limits it to 255 seconds.
ResultCode DcStartCardDetection(TDriveClientBase* client, DriveHandle* slot, std::uint8_t seconds) {
  Data<frame::kDirectStartCardDetection> bytes{};
  return Transfer<frame::kDirectStartCardDetection>(client, slot, seconds, bytes);
}

ResultCode DcPollCardDetection(TDriveClientBase* client, DriveHandle* slot, bool cancel, CardPoll& poll) {
  Data<frame::kDirectPollCardDetection> bytes{};
  const ResultCode code = Transfer<frame::kDirectPollCardDetection>(client, slot, cancel ? 1 : 0, bytes);
  if (!Succeeded(client, code)) return code;
  // Without a detected card only Status is written; the other fields of poll keep their earlier
  // values.
  if (bytes[0] != card_status::kDetected) {
    poll.Status = bytes[0];
    return code;
  }
  const bool registered = (bytes[1] & 0x80) != 0;
  // Checked before poll is touched, so a slot number of 20 or more leaves it unchanged. The slot
  // byte is ignored for an unregistered card, which gets -1 instead.
  if (registered && bytes[2] >= kMaxSlots) return kResultVendorInvalidReply;  // no such slot
  poll.Status = bytes[0];
  poll.CardType = static_cast<std::uint8_t>(((bytes[1] >> 4) & 0x07) + 1);
  poll.RegisteredSlot = registered ? bytes[2] : -1;
  poll.HasCardId = false;
  return code;
}

ResultCode DcRegisterCard(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot,
                          std::span<const std::uint8_t, field::kKeyComment> comment) {
  Data<frame::kDirectRegisterCard> bytes{};
  // The comment starts at byte 4, where DcReadCardSlot finds it again; the four bytes before it go
  // out as zero.
  std::memcpy(&bytes[4], comment.data(), field::kKeyComment);
  return Transfer<frame::kDirectRegisterCard>(client, slot, keySlot, bytes);
}

ResultCode DcDeleteCards(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot) {
  // The slot goes into the CDB's slot mask here, not into the parameter byte as in the other slot
  // commands, so a value above kAllSlots is refused before the CDB is built.
  if (keySlot > dc::kAllSlots) return kResultFailed;
  Data<frame::kDirectDeleteCards> bytes{};
  return Transfer<frame::kDirectDeleteCards>(client, slot, 0, bytes, keySlot);
}

ResultCode DcEnableSecurity(TDriveClientBase* client, DriveHandle* slot,
                            std::span<const std::uint8_t, field::kPassword> password,
                            std::span<const std::uint8_t, field::kSecurityNote> note) {
  const cdb::Cdb cdb = cdb::SatSecurity(cdb::kAtaSetPassword);
  std::array<std::uint8_t, 512> data{};
  // Declared right after the buffer, so the password copy is wiped on each return path, including
  // the early one.
  detail::WipeOnExit wipe(data.data(), data.size());
  // Bytes 0 and 1, the control word of the ATA password block, stay zero: user password, high
  // security. The password follows from byte 2.
  std::memcpy(&data[2], password.data(), field::kPassword);
  std::memcpy(&data[256], note.data(), field::kSecurityNote);
  // The CDB asks for the ATA registers back (CK_COND): its CHECK CONDITION is the tolerated 20000.
  if (client == nullptr || !TDriveClientBase::IsDriveOpen(slot)) return kResultFailed;
  // Set only once a command is about to go out, so a refused call does not leave the flag behind
  // for a later one. Send repeats the check, but the client is already dereferenced here.
  client->AtaCheckPending = true;
  return Send(client, slot, cdb.Data(), kDirectionOut, data.data(), static_cast<std::uint32_t>(data.size()));
}

}  // namespace rle
