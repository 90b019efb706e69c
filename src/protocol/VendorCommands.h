#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "protocol/DriveReplies.h"
#include "support/ResultCodes.h"

// The vendor-command family's catalogue. Every function checks that the handle is open (else 1,
// nothing sent), runs one TVendorCommand and copies reply fields to its out-parameters only when
// the client judges the result a success; otherwise they keep their previous values.
// Texts are zero-padded byte fields of the sizes in DriveReplies.h (namespace field).
namespace rle {

namespace vc {
// Command words: low byte the code, high byte the tries.
inline constexpr std::uint16_t kReadComment = 0x0301;
inline constexpr std::uint16_t kWriteComment = 0x0302;
inline constexpr std::uint16_t kStartCardDetection = 0x0305;
inline constexpr std::uint16_t kPollCardDetection = 0x0306;
inline constexpr std::uint16_t kRegisterCard = 0x0308;
inline constexpr std::uint16_t kDeleteCard = 0x0309;
inline constexpr std::uint16_t kDeleteAllCards = 0x030A;
inline constexpr std::uint16_t kRegisterUserPassword = 0x030D;
inline constexpr std::uint16_t kDeleteUserPassword = 0x030E;
inline constexpr std::uint16_t kDeleteAllUserPasswords = 0x030F;
inline constexpr std::uint16_t kRegisterAccessPoint = 0x0310;
inline constexpr std::uint16_t kDeleteAccessPoint = 0x0311;
inline constexpr std::uint16_t kDeleteAllAccessPoints = 0x0312;
inline constexpr std::uint16_t kSetMasterPassword = 0x0314;
inline constexpr std::uint16_t kEnableSecurity = 0x0318;
inline constexpr std::uint16_t kDisableSecurity = 0x0319;
inline constexpr std::uint16_t kReadIdentity = 0x031D;
inline constexpr std::uint16_t kReadStatus = 0x031E;
inline constexpr std::uint16_t kReadClock = 0x0320;
inline constexpr std::uint16_t kDeleteSecurityLog = 0x0327;
inline constexpr std::uint16_t kReadData = 0x0342;
inline constexpr std::uint16_t kSetScanMode = 0x034B;
inline constexpr std::uint16_t kSetLoginTestMode = 0x034C;
inline constexpr std::uint16_t kTryApLogin = 0x014D;  // one try: a failed login is never re-sent
inline constexpr std::uint16_t kConfirmApLogin = 0x034E;

inline constexpr std::uint16_t kTimeoutMs = 1000;
inline constexpr std::uint16_t kSlowTimeoutMs = 5000;
inline constexpr std::uint16_t kImageTimeoutMs = 10000;  // security log and scan list images

// Kinds of VcReadData.
inline constexpr std::uint8_t kDataCardTable = 0;
inline constexpr std::uint8_t kDataSecurityLog = 1;
inline constexpr std::uint8_t kDataUserPasswordTable = 2;
inline constexpr std::uint8_t kDataAccessPointTable = 3;
inline constexpr std::uint8_t kDataApScanList = 4;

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
ResultCode VcReadComment(TDriveClientBase* client, DriveHandle* slot, std::span<std::uint8_t, field::kSsdComment> comment);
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
ResultCode VcRegisterUserPassword(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot,
                                  std::uint8_t flags, std::uint64_t seconds,
                                  std::span<const std::uint8_t, field::kPassword> password,
                                  std::span<const std::uint8_t, field::kKeyComment> comment, RegisterReply& reply);
struct AccessPointKey {
  std::uint32_t apSecurity = 0;
  std::uint16_t apAux = 0;
  std::span<const std::uint8_t, field::kSsid> ssid;
  std::span<const std::uint8_t, field::kPassword> password;
};
ResultCode VcRegisterAccessPoint(TDriveClientBase* client, DriveHandle* slot, std::uint8_t keySlot,
                                 std::uint8_t flags, std::uint64_t seconds, const AccessPointKey& key,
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
