/*
 * Lists the access points of the session's last scan and tests a password by having the drive log
 * on with it. The test works in nested pairs, open and close around test mode on and off, and
 * failures go to the prompter with false as the result.
 */
#include "app/flows/AccessPointScan.h"

#include <span>

#include "app/LanguageCatalogue.h"
#include "app/flows/FailureReason.h"
#include "protocol/VendorCommands.h"
#include "protocol/records/RecordText.h"

namespace rle {

std::vector<ApScanRow> ApScanRows(const TKTWSession& session) {
  std::vector<ApScanRow> rows;
  const ApScanList& list = session.ScanList();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ApScanEntry& entry = list[i];
    // Skipped entries leave gaps in the numbering: with entries 0 and 2 filled, the rows are
    // numbered 1 and 3, and `entry` still indexes the session's list.
    if (IsEmptyScanEntry(entry)) continue;
    ApScanRow row;
    row.entry = static_cast<int>(i);
    row.number = static_cast<int>(i) + 1;
    row.registered = IsRegisteredScanEntry(entry);
    row.ssid = SsidText(entry);
    row.needsPassword = ApNeedsPassword(entry.ApSecurity);
    row.rssi = entry.Rssi;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool VerifyApPassword(TKTWSession& session, const ApScanEntry& entry, Prompter& prompter) {
  DriveHandle handle = kInvalidDriveHandle;
  const ResultCode opened = session.OpenDrive(&handle);
  if (!session.Succeeded(opened)) {
    prompter.Inform(ApLoginTestNotRunText(session, opened));
    return false;
  }
  TDriveClientBase* client = &session.Client();

  bool verified = false;
  const ResultCode testMode = VcSetLoginTestMode(client, &handle, true);
  if (!session.Succeeded(testMode)) prompter.Inform(ApLoginTestNotRunText(session, testMode));
  if (session.Succeeded(testMode)) {
    // Both spans cover the whole fixed field, not just the text in it.
    const std::span<const std::uint8_t, field::kSsid> ssid(entry.Ssid, field::kSsid);
    const std::span<const std::uint8_t, field::kPassword> password(entry.ApPassword, field::kPassword);
    if (session.Succeeded(VcTryApLogin(client, &handle, ssid, password))) {
      VcConfirmApLogin(client, &handle);
      verified = true;
    } else {
      prompter.Inform(GetCatalogueText("ID_FAIL_AP_PW_LOGIN"));
    }
    // Reached after a failed login as well, so that a wrong password does not leave the drive in
    // test mode.
    VcSetLoginTestMode(client, &handle, false);
  }
  session.CloseDrive(&handle);
  return verified;
}

}  // namespace rle
