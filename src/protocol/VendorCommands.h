#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "protocol/DriveReplies.h"
#include "protocol/VendorCommand.h"
#include "support/ResultCodes.h"

// The vendor-command family's catalogue. Every function checks that the handle is open (else 1,
// nothing sent), runs one TVendorCommand and copies reply fields to its out-parameters only when
// the client judges the result a success; otherwise they keep their previous values.
// Texts are zero-padded byte fields of the sizes in DriveReplies.h (namespace field).
namespace rle {

namespace vc {
// Command words: low byte the code, high byte the tries.
inline constexpr std::uint16_t kReadComment = vendor::Word(frame::kReadComment);
inline constexpr std::uint16_t kWriteComment = vendor::Word(frame::kWriteComment);
inline constexpr std::uint16_t kStartCardDetection = vendor::Word(frame::kStartCardDetection);
inline constexpr std::uint16_t kPollCardDetection = vendor::Word(frame::kPollCardDetection);
inline constexpr std::uint16_t kRegisterCard = vendor::Word(frame::kRegisterCard);
inline constexpr std::uint16_t kDeleteCard = vendor::Word(frame::kDeleteCard);
inline constexpr std::uint16_t kDeleteAllCards = vendor::Word(frame::kDeleteAllCards);
inline constexpr std::uint16_t kRegisterUserPassword = vendor::Word(frame::kRegisterUserPassword);
inline constexpr std::uint16_t kDeleteUserPassword = vendor::Word(frame::kDeleteUserPassword);
inline constexpr std::uint16_t kDeleteAllUserPasswords = vendor::Word(frame::kDeleteAllUserPasswords);
inline constexpr std::uint16_t kRegisterAccessPoint = vendor::Word(frame::kRegisterAccessPoint);
inline constexpr std::uint16_t kDeleteAccessPoint = vendor::Word(frame::kDeleteAccessPoint);
inline constexpr std::uint16_t kDeleteAllAccessPoints = vendor::Word(frame::kDeleteAllAccessPoints);
inline constexpr std::uint16_t kSetMasterPassword = vendor::Word(frame::kSetMasterPassword);
inline constexpr std::uint16_t kEnableSecurity = vendor::Word(frame::kEnableSecurity);
inline constexpr std::uint16_t kDisableSecurity = vendor::Word(frame::kDisableSecurity);
inline constexpr std::uint16_t kReadIdentity = vendor::Word(frame::kReadIdentity);
inline constexpr std::uint16_t kReadStatus = vendor::Word(frame::kReadStatus);
inline constexpr std::uint16_t kReadClock = vendor::Word(frame::kReadClock);
inline constexpr std::uint16_t kDeleteSecurityLog = vendor::Word(frame::kDeleteSecurityLog);
inline constexpr std::uint16_t kReadData = vendor::Word(frame::kReadData);
inline constexpr std::uint16_t kSetScanMode = vendor::Word(frame::kSetScanMode);
inline constexpr std::uint16_t kSetLoginTestMode = vendor::Word(frame::kSetLoginTestMode);
inline constexpr std::uint16_t kTryApLogin = vendor::Word(frame::kTryApLogin);
inline constexpr std::uint16_t kConfirmApLogin = vendor::Word(frame::kConfirmApLogin);

inline constexpr std::uint16_t kTimeoutMs = frame::kNormalMs;
inline constexpr std::uint16_t kSlowTimeoutMs = frame::kSlowMs;
inline constexpr std::uint16_t kImageTimeoutMs = frame::kImageMs;  // security log and scan list images

// Kinds of VcReadData.
inline constexpr std::uint8_t kDataCardTable = frame::kDataCardTable;
inline constexpr std::uint8_t kDataSecurityLog = frame::kDataSecurityLog;
inline constexpr std::uint8_t kDataUserPasswordTable = frame::kDataUserPasswordTable;
inline constexpr std::uint8_t kDataAccessPointTable = frame::kDataAccessPointTable;
inline constexpr std::uint8_t kDataApScanList = frame::kDataApScanList;

inline constexpr std::uint8_t kPollCancel = 0x01;
inline constexpr std::uint8_t kPollReportId = 0x02;
}  // namespace vc

// Identification probe (CDB 0xE2 ... 0x92, 96 bytes in); only its result counts.
ResultCode VcProbeRead(TDriveClientBase* client, DriveHandle* slot);

// 0x1D. Also records the interface kind in `record` (may be null): 0x20 -> 3, 0x10 -> 2, else 0;
// any other kind makes the result 1.
ResultCode VcReadIdentity(TDriveClientBase* client, DriveHandle* slot, DriveInfo* record, DriveIdentity& identity);
// 0x1E.
ResultCode VcReadStatus(TDriveClientBase* client, DriveHandle* slot, VendorStatus& status);
// 0x20: the drive's clock, seconds since 1970-01-01 UTC.
ResultCode VcReadClock(TDriveClientBase* client, DriveHandle* slot, std::uint64_t& seconds);

// 0x01 / 0x02: the 360-byte SSD comment field.
ResultCode VcReadComment(TDriveClientBase* client, DriveHandle* slot,
                         std::span<std::uint8_t, field::kSsdComment> comment);
ResultCode VcWriteComment(TDriveClientBase* client, DriveHandle* slot,
                          std::span<const std::uint8_t, field::kSsdComment> comment);

// 0x14, 0x18 (mode 0 from this tool), 0x19.
ResultCode VcSetMasterPassword(TDriveClientBase* client, DriveHandle* slot,
                               std::span<const std::uint8_t, field::kPassword> password);
ResultCode VcEnableSecurity(TDriveClientBase* client, DriveHandle* slot,
                            std::span<const std::uint8_t, field::kPassword> password,
                            std::span<const std::uint8_t, field::kSecurityNote> note, std::uint8_t mode = 0);
ResultCode VcDisableSecurity(TDriveClientBase* client, DriveHandle* slot,
                             std::span<const std::uint8_t, field::kPassword> password, std::uint8_t mode = 0);

// 0x05 / 0x06. The poll fills `poll` as the reply's status says (see CardPoll).
ResultCode VcStartCardDetection(TDriveClientBase* client, DriveHandle* slot, std::uint32_t seconds);
ResultCode VcPollCardDetection(TDriveClientBase* client, DriveHandle* slot, std::uint8_t request, CardPoll& poll);

// 0x08, 0x0D, 0x10: register a key in `keySlot`; the reply gives the stored flags, time and period.
ResultCode VcRegisterCard(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags,
                          std::uint64_t seconds, std::span<const std::uint8_t, field::kKeyComment> comment,
                          RegisterReply& reply);
ResultCode VcRegisterUserPassword(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags,
                                  std::uint64_t seconds, std::span<const std::uint8_t, field::kPassword> password,
                                  std::span<const std::uint8_t, field::kKeyComment> comment, RegisterReply& reply);
struct AccessPointKey {
  std::uint32_t apSecurity = 0;
  std::uint16_t apAux = 0;
  std::span<const std::uint8_t, field::kSsid> ssid;
  std::span<const std::uint8_t, field::kPassword> password;
};
ResultCode VcRegisterAccessPoint(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags,
                                 std::uint64_t seconds, const AccessPointKey& key,
                                 std::span<const std::uint8_t, field::kKeyComment> comment, RegisterReply& reply);

// 0x09, 0x0E, 0x11: delete one key by slot with its cached flags; 0x0A, 0x0F, 0x12: delete a kind.
ResultCode VcDeleteCard(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags);
ResultCode VcDeleteUserPassword(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags);
ResultCode VcDeleteAccessPoint(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags);
ResultCode VcDeleteAllCards(TDriveClientBase* client, DriveHandle* slot);
ResultCode VcDeleteAllUserPasswords(TDriveClientBase* client, DriveHandle* slot);
ResultCode VcDeleteAllAccessPoints(TDriveClientBase* client, DriveHandle* slot);

// 0x27.
ResultCode VcDeleteSecurityLog(TDriveClientBase* client, DriveHandle* slot);

// 0x42: a compressed image of `kind` into `image` (capacity bytes); `length` gets the reply length.
// Kinds 1 and 4 wait 10000 ms per chunk, the others 1000 ms.
ResultCode VcReadData(TDriveClientBase* client, DriveHandle* slot, std::uint8_t kind, std::uint8_t* image,
                      std::size_t capacity, std::uint32_t& length);
ResultCode VcReadCardTable(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image, std::size_t capacity,
                           std::uint32_t& length);
ResultCode VcReadSecurityLog(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image, std::size_t capacity,
                             std::uint32_t& length);
ResultCode VcReadUserPasswordTable(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image,
                                   std::size_t capacity, std::uint32_t& length);
ResultCode VcReadAccessPointTable(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image,
                                  std::size_t capacity, std::uint32_t& length);
ResultCode VcReadApScanList(TDriveClientBase* client, DriveHandle* slot, std::uint8_t* image, std::size_t capacity,
                            std::uint32_t& length);

// 0x4B (scan on/off; reply not used), 0x4C (login test mode on/off), 0x4D (one try), 0x4E.
ResultCode VcSetScanMode(TDriveClientBase* client, DriveHandle* slot, bool on);
ResultCode VcSetLoginTestMode(TDriveClientBase* client, DriveHandle* slot, bool on);
ResultCode VcTryApLogin(TDriveClientBase* client, DriveHandle* slot, std::span<const std::uint8_t, field::kSsid> ssid,
                        std::span<const std::uint8_t, field::kPassword> password);
ResultCode VcConfirmApLogin(TDriveClientBase* client, DriveHandle* slot);

}  // namespace rle
