#pragma once
#include <cstdint>
#include <span>

#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "device/FrameTable.h"
#include "protocol/DriveReplies.h"
#include "support/ResultCodes.h"

// The direct-command family's catalogue: single vendor CDBs 0xEE 0xA3 (parameter in byte 5,
// sub-command in byte 6, transfer length big-endian in bytes 7..8, slot mask in bytes 9..11), and
// the security set-password CDB that enables the lock. Each function checks the handle (else 1,
// nothing sent) and writes its out-parameters only when the client judges the result a success.
namespace rle {

namespace dc {
inline constexpr std::uint8_t kReadIdentity = frame::kDirectReadIdentity.sub;
inline constexpr std::uint8_t kReadComment = frame::kDirectReadComment.sub;
inline constexpr std::uint8_t kWriteComment = frame::kDirectWriteComment.sub;
inline constexpr std::uint8_t kReadCardSlot = frame::kDirectReadCardSlot.sub;
inline constexpr std::uint8_t kSetCardMode = frame::kDirectSetCardMode.sub;
inline constexpr std::uint8_t kStartCardDetection = frame::kDirectStartCardDetection.sub;
inline constexpr std::uint8_t kPollCardDetection = frame::kDirectPollCardDetection.sub;
inline constexpr std::uint8_t kRegisterCard = frame::kDirectRegisterCard.sub;
inline constexpr std::uint8_t kDeleteCards = cdb::kDirectDeleteCards;

inline constexpr std::uint8_t kAllSlots = cdb::kDirectAllSlots;  // DcDeleteCards: every slot
inline constexpr std::uint8_t kCardModeEnter = 1;
inline constexpr std::uint8_t kCardModeLeave = 0;

// The 16-byte CDB of a sub-command; `slot` is used by kDeleteCards only.
void BuildCdb(std::uint8_t cdb[16], std::uint8_t parameter, std::uint8_t subCommand, std::uint16_t length,
              std::uint8_t slot = 0);
}  // namespace dc

// Identity: byte 21 must be 0 (else 1 and InterfaceKind 0); then `record`'s InterfaceKind becomes 1.
ResultCode DcReadIdentity(TDriveClientBase* client, DriveHandle* slot, DriveInfo* record, DriveIdentity& identity);
ResultCode DcReadComment(TDriveClientBase* client, DriveHandle* slot,
                         std::span<std::uint8_t, field::kSsdComment> comment);
ResultCode DcWriteComment(TDriveClientBase* client, DriveHandle* slot,
                          std::span<const std::uint8_t, field::kSsdComment> comment);
ResultCode DcReadCardSlot(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, DirectCardSlot& card);
// 1 enters card mode, 0 leaves it; a drive that does not echo the mode makes the result 1.
ResultCode DcSetCardMode(TDriveClientBase* client, DriveHandle* slot, std::uint8_t mode);
ResultCode DcStartCardDetection(TDriveClientBase* client, DriveHandle* slot, std::uint8_t seconds);
// Fills `poll` like VcPollCardDetection without a card identifier.
ResultCode DcPollCardDetection(TDriveClientBase* client, DriveHandle* slot, bool cancel, CardPoll& poll);
ResultCode DcRegisterCard(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot,
                          std::span<const std::uint8_t, field::kKeyComment> comment);
// One slot (0..19), or dc::kAllSlots for every slot.
ResultCode DcDeleteCards(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot);
// ATA SECURITY SET PASSWORD (user password, high security) as an ATA PASS-THROUGH (16) CDB; a
// drive that returns the ATA registers answers with the tolerated 20000.
ResultCode DcEnableSecurity(TDriveClientBase* client, DriveHandle* slot,
                            std::span<const std::uint8_t, field::kPassword> password,
                            std::span<const std::uint8_t, field::kSecurityNote> note);

}  // namespace rle
