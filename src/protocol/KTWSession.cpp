/*
 * Identifies the drive, caches its security state and answers from that cache whether a key
 * operation is refused. RefreshStatus opens the drive and calls QueryStatus, which has
 * IdentifyDrive settle the command set before it reads the matching status. The resulting
 * vendorCommandSet_ also steers ReadIdentity, ReadDriveClock and the refusal rules, so a status
 * query has to come before them.
 */
#include "protocol/KTWSession.h"

#include <array>

#include "device/SupportedModel.h"
#include "protocol/DirectCommands.h"
#include "protocol/VendorCommands.h"
#include "protocol/detail/Bytes.h"
#include "protocol/detail/ScopedDrive.h"
#include "support/Clock.h"

namespace rle {
namespace {

// A drive that keeps failing costs at most two pauses, 600 ms in all, since none follows the last
// attempt.
constexpr int kRefreshAttempts = 3;
constexpr std::uint32_t kRefreshPauseMs = 300;
constexpr std::uint8_t kDeleteAllLevel = 6;

// The drive record's texts without the blanks around them (control characters count as blanks).
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  // The view still points into the caller's text and is empty when that held only blanks. The
  // unsigned casts above keep bytes from 0x80 up from comparing as negative, which would strip
  // them as blanks.
  return text;
}

}  // namespace

TKTWSession::TKTWSession(bool useService, DriveInfo* drive, std::shared_ptr<DevicePlatform> platform)
    : TKTWSession(
          useService, drive,
          platform ? DeviceEnvironment{std::move(platform), nullptr, nullptr, nullptr} : CurrentDeviceEnvironment()) {}

TKTWSession::TKTWSession(bool /*useService*/, DriveInfo* drive, const DeviceEnvironment& environment)
    // The session's client never watches for drive changes and never checks drives.
    : client_(
          std::make_unique<TDriveClient>(DeviceEnvironment{environment.platform, nullptr, nullptr, nullptr}, false)),
      drive_(drive) {
  client_->AcceptAtaCheckCondition = true;
}

// The body runs before the members are destroyed, so client_ still exists to close a handle that
// card detection left open.
TKTWSession::~TKTWSession() {
  CloseKeptHandle();
  ClearTable(userPasswords_);
  ClearTable(accessPoints_);
  ClearTable(apScanList_);
  ClearRecord(cardUnderRegistration_);
}

ResultCode TKTWSession::OpenDrive(DriveHandle* slot) {
  if (drive_ == nullptr) return kResultFailed;
  return client_->OpenDrive(drive_, slot);
}

ResultCode TKTWSession::CloseDrive(DriveHandle* slot) { return client_->CloseDrive(slot); }

// Until supported_ is set only code 0 counts, so a 20000 during the identification in QueryStatus
// is a failure, while the same code from a later status read passes.
bool TKTWSession::Succeeded(ResultCode code) const {
  return supported_ ? client_->IsSuccess(code) : code == kResultSuccess;
}

// The handle is marked invalid whatever the close returned, so a second call sends nothing to the
// drive.
void TKTWSession::CloseKeptHandle() {
  if (TDriveClientBase::IsDriveOpen(&keptHandle_)) client_->CloseDrive(&keptHandle_);
  keptHandle_ = kInvalidDriveHandle;
  detectedCardSlot_ = -1;
}

// Names are compared as prefixes, so a longer product text still matches. A matching name only
// selects the command family; the drive must then answer that family's read.
bool TKTWSession::IdentifyDrive(DriveInfo* drive, DriveHandle* slot) {
  if (drive == nullptr || !drive->Removable || !TDriveClientBase::IsDriveOpen(slot)) return false;
  const std::string_view vendor = Trimmed(drive->Vendor.View());
  const std::string_view product = Trimmed(drive->Product.View());

  if (vendor.starts_with(model::kDirectDrive.scsiVendor) && product.starts_with(model::kDirectDrive.model)) {
    vendorCommandSet_ = false;
    DriveIdentity identity;
    return Succeeded(DcReadIdentity(client_.get(), slot, drive, identity));
  }
  if (vendor.starts_with(model::kSecureSsd.scsiVendor) && product.starts_with(model::kSecureSsd.model))
    return IdentifyVendorDrive(drive, slot);
  return false;
}

// The flag stays false until every check has passed, so leaving early at any step never marks the
// drive as a vendor-command one.
bool TKTWSession::IdentifyVendorDrive(DriveInfo* drive, DriveHandle* slot) {
  vendorCommandSet_ = false;
  if (!Succeeded(VcProbeRead(client_.get(), slot))) return false;
  DriveIdentity identity;
  ResultCode code = VcReadIdentity(client_.get(), slot, drive, identity);
  // One immediate second try, without a pause; the code of that try then decides.
  if (!Succeeded(code)) code = VcReadIdentity(client_.get(), slot, drive, identity);
  if (!Succeeded(code)) return false;
  // Unlike the inquiry texts, these must match in full, and the mark byte must be 0x80.
  if (identity.Maker != model::kSecureSsd.maker || identity.Model != model::kSecureSsd.identityModel ||
      identity.Mark != DriveIdentity::kSupportedMark)
    return false;
  vendorCommandSet_ = true;
  return true;
}

ResultCode TKTWSession::QueryStatus(DriveInfo* drive, DriveHandle* slot) {
  if (drive == nullptr || slot == nullptr) return kResultFailed;
  // Cleared first so that Succeeded judges identification by the strict rule.
  supported_ = false;
  if (!IdentifyDrive(drive, slot)) return kResultFailed;
  supported_ = true;

  if (vendorCommandSet_) {
    VendorStatus status;
    const ResultCode code = VcReadStatus(client_.get(), slot, status);
    // A failed read leaves the cached fields at their earlier values, although supported_ is
    // already true.
    if (Succeeded(code)) {
      securityAvailable_ = status.SecurityAvailable;
      securityEnabled_ = status.SecurityEnabled;
      locked_ = status.Locked;
      masterPasswordSet_ = status.MasterPasswordSet;
      leMode_ = status.LeMode;
      unlockLevel_ = status.UnlockLevel;
    }
    return code;
  }

  std::array<std::uint8_t, 512> identify{};
  const ResultCode code = client_->IdentifyDevice(slot, drive, identify.data());
  if (Succeeded(code)) {
    // Word n starts at byte 2n, low byte first: word 92 is at byte 184 and word 128 at byte 256.
    const std::uint16_t word92 = detail::GetLe16(&identify[92 * 2]);
    const std::uint16_t word128 = detail::GetLe16(&identify[128 * 2]);
    securityAvailable_ = true;
    // In word 128, bit 1 means enabled and bit 2 locked: 0x0002 in these bits is enabled but open,
    // 0x0006 enabled and locked.
    securityEnabled_ = (word128 & 0x0002) != 0;
    locked_ = (word128 & 0x0004) != 0;
    masterPasswordSet_ = word92 == FamilyMasterPasswordId;
    leMode_ = false;
    unlockLevel_ = 0;
  }
  return code;
}

ResultCode TKTWSession::RefreshStatus() {
  if (drive_ == nullptr) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();

  ResultCode code = kResultFailed;
  for (int attempt = 1; attempt <= kRefreshAttempts; ++attempt) {
    const ResultCode status = QueryStatus(drive_, open.Slot());
    code = status;
    // Direct-command drives get a single attempt, and their status code is the result.
    if (!vendorCommandSet_) break;

    DriveIdentity identity;
    const ResultCode identified = VcReadIdentity(client_.get(), open.Slot(), drive_, identity);
    usbPid000E_ = drive_->UsbProductId == model::kSecureSsd.usbProductId;
    // A refresh whose status read failed is no success, whatever the identity says.
    if (Succeeded(identified) && Succeeded(status)) {
      std::array<std::uint8_t, 4096> controller{};
      // Only the code of this read is used; the controller data is dropped. A failure here becomes
      // the result without another attempt.
      code = client_->NVMeIdentifyController(open.Slot(), drive_, controller.data());
      break;
    }
    // When both reads failed, the status code is the one reported.
    code = Succeeded(status) ? identified : status;
    if (attempt < kRefreshAttempts) DefaultClock().SleepMs(kRefreshPauseMs);
  }
  return code;
}

ResultCode TKTWSession::ReadIdentity(DriveIdentity& identity) {
  if (drive_ == nullptr) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  DriveIdentity read;
  const ResultCode code = vendorCommandSet_ ? VcReadIdentity(client_.get(), open.Slot(), drive_, read)
                                            : DcReadIdentity(client_.get(), open.Slot(), drive_, read);
  // The caller's identity is replaced only on success and otherwise keeps its contents.
  if (Succeeded(code)) identity = read;
  return code;
}

ResultCode TKTWSession::ReadDriveClock(std::uint64_t& secondsSince1970) {
  if (drive_ == nullptr || !vendorCommandSet_) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  return VcReadClock(client_.get(), open.Slot(), secondsSince1970);
}

// Works on the cached fields without I/O, so the answer is as old as the last status read.
bool TKTWSession::RefusalApplies() const {
  return vendorCommandSet_ && masterPasswordSet_ && !leMode_ && securityEnabled_;
}

bool TKTWSession::RefusesRegistration() const { return RefusalApplies() && (locked_ || unlockLevel_ == 0); }

// With unlock level 3, a key of level 3 may be deleted and one of level 4 is refused; level 0
// refuses every key.
bool TKTWSession::RefusesDeletion(int keyLevel) const {
  return RefusalApplies() && (locked_ || unlockLevel_ == 0 || keyLevel > unlockLevel_);
}

// Unlock levels 0 to 5 are refused here, even where RefusesDeletion would let single keys go.
bool TKTWSession::RefusesDeleteAll() const { return RefusalApplies() && (locked_ || unlockLevel_ < kDeleteAllLevel); }

}  // namespace rle
