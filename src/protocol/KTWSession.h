#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "device/DevicePlatform.h"
#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "protocol/DriveReplies.h"
#include "protocol/records/KeyFlags.h"
#include "protocol/records/KeyRecords.h"
#include "protocol/records/KeyTables.h"
#include "support/ResultCodes.h"

namespace rle {

// The master password identifier of this tool family on direct-command drives: set with the master
// password, and what marks a drive's master password as ours when IDENTIFY DEVICE word 92 holds it.
inline constexpr std::uint16_t FamilyMasterPasswordId = 0x4B31;
// The identifier that clears the master password again (with a password of 32 spaces).
inline constexpr std::uint16_t kClearedMasterPasswordId = 0xFFFE;

// What the drive's card detection has reached (CardDetectState).
namespace card_detect {
inline constexpr std::int32_t kStarted = 0;
inline constexpr std::int32_t kSupportedCard = 1;      // may be registered
inline constexpr std::int32_t kAlreadyRegistered = 2;  // DetectedCardSlot holds its slot
inline constexpr std::int32_t kUnsupportedCard = 3;
inline constexpr std::int32_t kRegistered = 4;
inline constexpr std::int32_t kCancelRequested = 5;  // the next poll asks the drive to cancel
inline constexpr std::int32_t kCanceled = 6;
inline constexpr std::int32_t kTimedOut = 7;
inline constexpr std::int32_t kError = 99;
}  // namespace card_detect

// The tool's handle on one supported drive: identifies it, caches its security status, its three
// key tables with their counters and the access point scan list, and carries every security
// operation as one call that opens the drive, sends its commands, closes the drive and returns a
// result code (0 success; 1 also for refused, bad argument or no drive). Card detection alone keeps
// a handle open across calls, from StartCardDetection to RegisterCard or StopCardDetection.
//
// Used by one thread at a time. Texts are UTF-8. Passwords handed in are copied only into buffers
// that are wiped after use; the cached user password and access point tables, the scan list and the
// card under registration are wiped when the session is destroyed. Nothing here logs them.
class TKTWSession {
 public:
  // `drive` is not owned and must outlive the session. `platform` null: the current device
  // environment's. `useService` is accepted for compatibility and has no effect.
  TKTWSession(bool useService, DriveInfo* drive, std::shared_ptr<DevicePlatform> platform = nullptr);
  // The same over a whole environment (only its platform is used).
  TKTWSession(bool useService, DriveInfo* drive, const DeviceEnvironment& environment);
  ~TKTWSession();
  TKTWSession(const TKTWSession&) = delete;
  TKTWSession& operator=(const TKTWSession&) = delete;

  // --- Drive access for callers that send commands themselves (identity, clock, log, AP login test).
  ResultCode OpenDrive(DriveHandle* slot);
  ResultCode CloseDrive(DriveHandle* slot);
  TDriveClient& Client() { return *client_; }
  DriveInfo* Drive() const { return drive_; }
  // IsSuccess of the client (which accepts 20000) once the drive is supported, else code == 0.
  bool Succeeded(ResultCode code) const;

  // --- Identification and status.
  // Identifies the drive on an open handle: Supported and VendorCommandSet follow.
  bool IdentifyDrive(DriveInfo* drive, DriveHandle* slot);
  // Identification plus the status read of the drive's family, on an open handle.
  ResultCode QueryStatus(DriveInfo* drive, DriveHandle* slot);
  // Opens the drive, then up to 3 attempts 300 ms apart of status and identity (vendor family: then
  // the NVMe identify read, whose code ends the attempts), closes it.
  ResultCode RefreshStatus();
  // Open-command-close conveniences over VcReadIdentity / DcReadIdentity and VcReadClock.
  ResultCode ReadIdentity(DriveIdentity& identity);
  ResultCode ReadDriveClock(std::uint64_t& secondsSince1970);

  // --- Security state. Each returns 0 without I/O when the drive is already in the asked state, so
  // callers check the status fields afterwards. `password` is at most 32 bytes (else 1), sent
  // zero-padded; `note` at most 120 bytes.
  ResultCode SetMasterPassword(std::string_view password);
  ResultCode EnableSecurity(std::string_view password, std::string_view note);
  ResultCode DisableSecurity(std::string_view password, bool master);

  // --- SSD comment (360 bytes of UTF-8 on the drive). ReadComment turns LF into CRLF; WriteComment
  // turns CRLF into LF in `text` itself and sends at most 360 bytes, never cutting inside a character.
  ResultCode ReadComment(std::string& text);
  ResultCode WriteComment(std::string& text);

  // --- Key tables: rebuilt from the drive with their counters; a table that does not decode to its
  // exact size gives 1 and stays empty.
  ResultCode ReadCardList();
  ResultCode ReadUserPasswordList();
  ResultCode ReadAccessPointList();
  // Fills the scan list (scan mode is switched on for the read and off again).
  ResultCode ScanAccessPoints();

  // --- Card detection and registration.
  ResultCode StartCardDetection(std::uint32_t seconds);
  // `status` gets the drive's detection status (1 detected, 0x41 timed out, 0x42 canceled, 0x43
  // error, other: still running); CardDetectState follows it.
  ResultCode PollCardDetection(std::uint8_t& status, bool reportId);
  // Marks a cancel that the next poll carries to the drive; 1 unless detection is just started.
  ResultCode CancelCardDetection();
  ResultCode StopCardDetection();
  ResultCode RegisterCard(int slot, std::string_view comment, std::uint64_t seconds, const KeyOptions& options);

  // --- Registration of the other kinds (the caller picks a free slot 0..19).
  // `password` (ANSI) is 1..32 bytes.
  ResultCode RegisterUserPassword(int slot, std::string_view password, std::string_view comment, std::uint64_t seconds,
                                  const KeyOptions& options);
  // Registers the scan entry with the first 32 bytes of its password work area, which is wiped
  // afterwards whatever the result.
  ResultCode RegisterAccessPoint(int slot, ApScanEntry* entry, std::string_view comment, std::uint64_t seconds,
                                 const KeyOptions& options);

  // --- Deletion of one key by slot, or of every key of a kind.
  ResultCode DeleteCard(int slot);
  ResultCode DeleteUserPassword(int slot);
  ResultCode DeleteAccessPoint(int slot);
  ResultCode DeleteAllCards();
  ResultCode DeleteAllUserPasswords();
  ResultCode DeleteAllAccessPoints();

  // --- The refusal rule of the key operations: it applies only to a vendor-command drive with its
  // master password set, security enabled and LE mode off.
  bool RefusesRegistration() const;
  bool RefusesDeletion(int keyLevel) const;
  bool RefusesDeleteAll() const;

  // --- Status fields.
  std::uint8_t RetryCount = 1;  // tries of the security-state operations
  bool Supported() const { return supported_; }
  bool VendorCommandSet() const { return vendorCommandSet_; }
  bool UsbPid000E() const { return usbPid000E_; }
  bool SecurityAvailable() const { return securityAvailable_; }
  bool SecurityEnabled() const { return securityEnabled_; }
  bool Locked() const { return locked_; }
  bool MasterPasswordSet() const { return masterPasswordSet_; }
  bool LeMode() const { return leMode_; }
  std::uint8_t UnlockLevel() const { return unlockLevel_; }

  // --- Card detection fields.
  std::int32_t CardDetectState() const { return cardDetectState_; }
  std::int32_t DetectedCardSlot() const { return detectedCardSlot_; }
  std::uint8_t DetectedCardType() const { return cardUnderRegistration_.CardType; }
  const ICCardRecord& CardUnderRegistration() const { return cardUnderRegistration_; }
  bool CardDetectionOpen() const { return TDriveClientBase::IsDriveOpen(&keptHandle_); }
  // Called for every slot the direct-command family's card read brings in (slot, record).
  std::function<void(int slot, const ICCardRecord& record)> OnCardRead;

  // --- Cached tables and counters.
  const CardTable& Cards() const { return cards_; }
  const UserPasswordTable& UserPasswords() const { return userPasswords_; }
  const AccessPointTable& AccessPoints() const { return accessPoints_; }
  // Mutable: the access point dialog writes the typed password into an entry's work area.
  ApScanList& ScanList() { return apScanList_; }
  const ApScanList& ScanList() const { return apScanList_; }
  int CardCount() const { return cardTally_.count; }
  int CardAdminCount() const { return cardTally_.adminCount; }
  int UserPasswordCount() const { return userPasswordTally_.count; }
  int UserPasswordAdminCount() const { return userPasswordTally_.adminCount; }
  int AccessPointCount() const { return accessPointTally_.count; }
  int AccessPointAdminCount() const { return accessPointTally_.adminCount; }
  int KeyCount() const { return CardCount() + UserPasswordCount() + AccessPointCount(); }

 private:
  bool IdentifyVendorDrive(DriveInfo* drive, DriveHandle* slot);
  bool RefusalApplies() const;
  void CloseKeptHandle();
  ResultCode ReadDirectCardTable(DriveHandle* slot);
  // The open-send-update skeletons of the key operations; `read` and `send` talk to the drive on the
  // open handle.
  template <typename Table, typename Read>
  ResultCode ReadKeyTable(Table& table, KeyTally& tally, Read read);
  template <typename Table, typename Send>
  ResultCode RegisterKey(int slot, typename Table::value_type& record, Table& table, KeyTally& tally, Send send);
  template <typename Table, typename Send>
  ResultCode DeleteKey(int slot, Table& table, KeyTally& tally, Send send);
  template <typename Table, typename Send>
  ResultCode DeleteKind(Table& table, KeyTally& tally, Send send);

  std::unique_ptr<TDriveClient> client_;
  DriveInfo* drive_;
  DriveHandle keptHandle_ = kInvalidDriveHandle;

  bool supported_ = false;
  bool vendorCommandSet_ = false;
  bool usbPid000E_ = false;
  bool securityAvailable_ = false;
  bool securityEnabled_ = false;
  bool locked_ = false;
  bool masterPasswordSet_ = false;
  bool leMode_ = false;
  std::uint8_t unlockLevel_ = 0;

  std::int32_t cardDetectState_ = card_detect::kStarted;
  std::int32_t detectedCardSlot_ = -1;
  ICCardRecord cardUnderRegistration_{};

  KeyTally cardTally_;
  KeyTally userPasswordTally_;
  KeyTally accessPointTally_;
  CardTable cards_{};
  UserPasswordTable userPasswords_{};
  AccessPointTable accessPoints_{};
  ApScanList apScanList_{};
};

}  // namespace rle
