#pragma once
#include <string>
#include <vector>

#include "app/Prompter.h"
#include "protocol/KTWSession.h"

namespace rle {

// One row of the access point dialog's list: a scan entry with an SSID.
struct ApScanRow {
  int entry = 0;   // position in the session's scan list (0..9)
  int number = 1;  // entry + 1, as the list shows it
  bool registered = false;
  std::string ssid;  // UTF-8
  bool needsPassword = false;
  int rssi = 0;
};

// The rows for the session's last scan (ScanAccessPoints), skipping entries without an SSID.
std::vector<ApScanRow> ApScanRows(const TKTWSession& session);

// The login test: lets the drive log on to the entry's access point with the password in the
// entry's work area (its first 32 bytes). True when it could. A wrong password is reported as
// "Incorrect password."; a drive that cannot be opened or put into test mode is reported with the reason.
bool VerifyApPassword(TKTWSession& session, const ApScanEntry& entry, Prompter& prompter);

}  // namespace rle
