#include "protocol/KTWSession.h"

#include <array>

#include "protocol/VendorCommands.h"
#include "protocol/detail/Bytes.h"
#include "protocol/detail/ScopedDrive.h"
#include "support/Clock.h"

namespace rle {
namespace {

constexpr int kRefreshAttempts = 3;
constexpr std::uint32_t kRefreshPauseMs = 300;
constexpr std::uint8_t kDeleteAllLevel = 6;

// The drive record's texts without the blanks around them (control characters count as blanks).
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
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

bool TKTWSession::Succeeded(ResultCode code) const {
  return supported_ ? client_->IsSuccess(code) : code == kResultSuccess;
}

void TKTWSession::CloseKeptHandle() {
  if (TDriveClientBase::IsDriveOpen(&keptHandle_)) client_->CloseDrive(&keptHandle_);
  keptHandle_ = kInvalidDriveHandle;
  detectedCardSlot_ = -1;
}

ResultCode TKTWSession::WithOpenDrive(const std::function<ResultCode(DriveHandle* slot)>& body,
                                      std::span<std::uint8_t> secret) {
  detail::WipeOnExit wipe(secret.data(), secret.size());
  if (drive_ == nullptr) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  return body(open.Slot());
}

ResultCode TKTWSession::WithOpenDrive(const std::function<SecurityTry(DriveHandle* slot)>& change,
                                      std::span<std::uint8_t> secret) {
  return WithOpenDrive(
      [&](DriveHandle* slot) {
        ResultCode code = kResultFailed;
        for (unsigned attempt = 0; attempt < RetryCount; ++attempt) {
          const SecurityTry tried = change(slot);
          if (tried.refresh) return RefreshStatus();
          code = tried.code;
          if (!tried.again) break;
        }
        return code;
      },
      secret);
}

bool TKTWSession::IdentifyDrive(DriveInfo* drive, DriveHandle* slot) {
  if (drive == nullptr || !drive->Removable || !TDriveClientBase::IsDriveOpen(slot)) return false;
  const std::string_view vendor = Trimmed(drive->Vendor.View());
  const std::string_view product = Trimmed(drive->Product.View());
  for (const DriveFamily* family : {&DirectFamily(), &VendorFamily()}) {
    if (!family->Names(vendor, product)) continue;
    // Identification runs the direct way; only a confirmed vendor drive switches the commands over.
    family_ = &DirectFamily();
    if (!family->Identify(*this, slot, drive)) return false;
    family_ = family;
    return true;
  }
  return false;
}

ResultCode TKTWSession::QueryStatus(DriveInfo* drive, DriveHandle* slot) {
  if (drive == nullptr || slot == nullptr) return kResultFailed;
  supported_ = false;
  if (!IdentifyDrive(drive, slot)) return kResultFailed;
  supported_ = true;
  return family_->ReadStatus(*this, slot, drive, status_);
}

ResultCode TKTWSession::RefreshStatus() {
  return WithOpenDrive([this](DriveHandle* slot) {
    ResultCode code = kResultFailed;
    for (int attempt = 1; attempt <= kRefreshAttempts; ++attempt) {
      // The status read may pick the family, so it goes first.
      const ResultCode status = QueryStatus(drive_, slot);
      const StatusFollowUp followUp = family_->FollowStatus(*this, slot, status);
      if (followUp.usbPid000E) usbPid000E_ = *followUp.usbPid000E;
      code = followUp.code;
      if (!followUp.again) break;
      if (attempt < kRefreshAttempts) DefaultClock().SleepMs(kRefreshPauseMs);
    }
    return code;
  });
}

ResultCode TKTWSession::ReadIdentity(DriveIdentity& identity) {
  return WithOpenDrive([&](DriveHandle* slot) {
    DriveIdentity read;
    const ResultCode code = family_->ReadIdentity(*this, slot, read);
    if (Succeeded(code)) identity = read;
    return code;
  });
}

ResultCode TKTWSession::ReadDriveClock(std::uint64_t& secondsSince1970) {
  if (!family_->HasClock()) return kResultFailed;
  return WithOpenDrive([&](DriveHandle* slot) { return VcReadClock(client_.get(), slot, secondsSince1970); });
}

bool TKTWSession::RefusalApplies() const {
  return family_->GuardsKeysByUnlockLevel() && status_.masterPasswordSet && !status_.leMode && status_.enabled;
}

bool TKTWSession::RefusesRegistration() const {
  return RefusalApplies() && (status_.locked || status_.unlockLevel == 0);
}

bool TKTWSession::RefusesDeletion(int keyLevel) const {
  return RefusalApplies() && (status_.locked || status_.unlockLevel == 0 || keyLevel > status_.unlockLevel);
}

bool TKTWSession::RefusesDeleteAll() const {
  return RefusalApplies() && (status_.locked || status_.unlockLevel < kDeleteAllLevel);
}

}  // namespace rle
