/*
 * Answers the wireless commands of the vendor firmware: a network scan and a trial login against
 * the access points in the drive's state. A login must run in order: test mode on, a try that
 * succeeds, then one confirm.
 */
#include <algorithm>

#include "virtualdrive/DriveBytes.h"
#include "virtualdrive/KeyImages.h"
#include "virtualdrive/VendorFirmware.h"

namespace rle::vdrive {

using namespace bytes;

VendorAnswer VendorFirmware::SetScanMode(Payload p) {
  std::vector<std::uint8_t> r(kScanModeReplyBytes);
  scanOn_ = p[0] == 1;
  if (scanOn_) scanImage_ = ScanListImage(core_.State());
  r[0] = static_cast<std::uint8_t>(std::min(core_.State().accessPointsInRange.size(), kScanEntries));
  r[1] = scanOn_;
  return {true, r};
}

VendorAnswer VendorFirmware::SetLoginTestMode(Payload p) {
  loginTestOn_ = p[0] == 1;
  loginSucceeded_ = false;
  return {};
}

VendorAnswer VendorFirmware::TryApLogin(Payload p) {
  // Cleared before the checks, so a failed try also revokes an earlier success.
  loginSucceeded_ = false;
  if (!loginTestOn_) return Refuse(Refusal::WrongMode);
  const std::string ssid = GetText(&p[0], kSsidBytes);
  const std::string password = GetText(&p[33], kPasswordBytes);
  const auto& inRange = core_.State().accessPointsInRange;
  const auto ap = std::find_if(inRange.begin(), inRange.end(), [&](const auto& a) { return a.ssid == ssid; });
  if (ap == inRange.end()) return Refuse(Refusal::BadArgument);
  // Only the low two bits count: 6 & 3 is 2 and needs the password, 5 & 3 is 1 and does not.
  const bool needsPassword = (ap->security & 3) == 2;
  if (needsPassword && password != ap->password) return Refuse(Refusal::WrongPassword);
  loginSucceeded_ = true;
  return {};
}

VendorAnswer VendorFirmware::ConfirmApLogin() {
  if (!loginSucceeded_) return Refuse(Refusal::WrongMode);
  loginSucceeded_ = false;
  return {};
}

}  // namespace rle::vdrive
