/*
 * Finds the disks that can be served and reads from a selected one what the front ends show about
 * it. DetectDrives probes the enumerated list, puts each probed drive through CheckServedDrive and
 * keeps the record and session of those that pass as a pair. SelectDrive later works on one such
 * session: it opens the drive, reads comment, key tables and identity, and closes it before the
 * clock check opens it again. The alert and half-done states are worked out from the session's
 * flags and key count, so the half-done state can be judged only after the tables are read.
 */
#include "app/flows/DriveService.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/LanguageCatalogue.h"
#include "device/Enumeration.h"
#include "device/SupportedModel.h"
#include "protocol/ProbeDrives.h"
#include "protocol/VendorCommands.h"
#include "support/Utf.h"

namespace rle {
namespace {

// Tells a letter list such as "E" or "E F" from a mount path: "/mnt/key" fails on its first
// character, and a word like "media" fails because its second character is not a space.
bool IsDriveLetterAt(std::u16string_view text) {
  if (text.empty()) return false;
  const char16_t c = text[0];
  const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  return letter && (text.size() == 1 || text[1] == u' ');
}

bool SameDisk(const DriveInfo& a, const DriveInfo& b) {
  return a.DiskNumber == b.DiskNumber && a.Path.View() == b.Path.View();
}

}  // namespace

std::string_view RejectionCode(DriveRejection rejection) {
  switch (rejection) {
    case DriveRejection::None: return "served";
    case DriveRejection::NotIdentified: return "not-identified";
    case DriveRejection::NotRemovable: return "not-removable";
    case DriveRejection::NoDriveLetter: return "no-drive-letter";
    case DriveRejection::NoVendorCommands: return "no-vendor-commands";
    case DriveRejection::InquiryVendor: return "inquiry-vendor";
    case DriveRejection::Model: return "model";
    case DriveRejection::UsbProductId: return "usb-product-id";
    case DriveRejection::SecurityUnavailable: return "security-unavailable";
  }
  return "unknown";
}

// The vendor, model and product id are written out in these sentences, so a change to what
// CheckServedDrive accepts needs a change here too.
std::string_view RejectionText(DriveRejection rejection) {
  switch (rejection) {
    case DriveRejection::None: return "served";
    case DriveRejection::NotIdentified: return "not identified as a supported secure drive";
    case DriveRejection::NotRemovable: return "not a removable drive";
    case DriveRejection::NoDriveLetter: return "no drive letter or mount point";
    case DriveRejection::NoVendorCommands: return "does not use the vendor commands";
    case DriveRejection::InquiryVendor: return "INQUIRY vendor is not \"VADAV\"";
    case DriveRejection::Model: return "model is not \"QV-DKL\"";
    case DriveRejection::UsbProductId: return "USB product id is not 000E";
    case DriveRejection::SecurityUnavailable: return "security function not available";
  }
  return "unknown";
}

// The order decides which reason is reported when several apply: a fixed disk without a letter is
// NotRemovable. The text comparisons are exact, so case and padding count. NotIdentified does not
// come from here; DetectDrives presets it for removable disks that probing may drop.
DriveRejection CheckServedDrive(const TKTWSession& session, const DriveInfo& drive) {
  if (!drive.Removable) return DriveRejection::NotRemovable;
  if (drive.DriveLetters.Empty()) return DriveRejection::NoDriveLetter;
  if (!session.VendorCommandSet()) return DriveRejection::NoVendorCommands;
  if (drive.Vendor.View() != model::kSecureSsdInquiryVendor) return DriveRejection::InquiryVendor;
  if (drive.Model.View() != model::kSecureSsd.wideModel) return DriveRejection::Model;
  if (!session.UsbPid000E()) return DriveRejection::UsbProductId;
  if (!session.SecurityAvailable()) return DriveRejection::SecurityUnavailable;
  return DriveRejection::None;
}

Detection DetectDrives(DriveList enumerated, std::shared_ptr<DevicePlatform> platform) {
  Detection detection;
  // A disk that probing drops was either not removable (the session does not look at such a disk)
  // or not identified.
  for (const auto& drive : enumerated)
    if (drive)
      detection.disks.push_back(
          {*drive, drive->Removable ? DriveRejection::NotIdentified : DriveRejection::NotRemovable});

  SessionList sessions;
  // Probing can shorten the list. The loop below relies on enumerated[i] and sessions[i] still
  // belonging to the same drive afterwards.
  ProbeDrives(enumerated, sessions, false, std::move(platform));

  for (std::size_t i = 0; i < enumerated.size() && i < sessions.size(); ++i) {
    const DriveRejection rejection = CheckServedDrive(*sessions[i], *enumerated[i]);
    for (DiskReport& report : detection.disks) {
      // Reports keep the enumeration order while the probed list may have gaps closed, so indexes
      // cannot be used: if disk 0 of 0, 1, 2 was dropped, enumerated[0] is disk 1 but its report
      // is at index 1.
      if (!SameDisk(report.record, *enumerated[i])) continue;
      // The copy has to be made before a served drive's record is moved out of enumerated[i]
      // below.
      report.record = *enumerated[i];  // with what probing learnt
      report.rejection = rejection;
      break;
    }
    if (rejection == DriveRejection::None)
      detection.drives.push_back({std::move(enumerated[i]), std::move(sessions[i])});
  }
  // Sessions point at their records: drop the unserved sessions before their records.
  sessions.clear();
  // Listed by disk number whatever order the system enumerated them in, so a drive keeps its
  // place in the list when another one comes and goes.
  std::stable_sort(detection.drives.begin(), detection.drives.end(), [](const ServedDrive& a, const ServedDrive& b) {
    // Sorting moves the owning pointers, not the records, so each session's pointer to its record
    // stays good.
    return a.record->DiskNumber < b.record->DiskNumber;
  });
  return detection;
}

Detection EnumerateAndDetectDrives(const DeviceEnvironment& environment) {
  DriveList list;
  {
    // The inner block ends this client before DetectDrives starts probing.
    TDriveClient client(environment, false);
    EnumerateDrives(&client, &list, true);
  }
  return DetectDrives(std::move(list), environment.platform);
}

// For "E F" the result is "E". For "/mnt/my key /mnt/b" the cut falls at the space followed by a
// slash, giving "/mnt/my key"; a single path is returned whole because find then yields npos.
std::string FirstDriveLetter(const DriveInfo& drive) {
  const std::u16string_view letters = drive.DriveLetters.View();
  if (letters.empty()) return {};
  if (IsDriveLetterAt(letters)) return Utf16ToUtf8(letters.substr(0, 1));
  // Mount points are separated by a space before the next absolute path.
  return Utf16ToUtf8(letters.substr(0, letters.find(u" /")));
}

std::string DriveCaption(const DriveInfo& drive) {
  std::string caption = "Disk:" + std::to_string(drive.DiskNumber) + "=" + std::string(model::kSecureSsd.maker) + "/" +
                        Utf16ToUtf8(drive.Model.View());
  const std::string letter = FirstDriveLetter(drive);
  // The colon belongs to a letter only: "E" gives "(E:)", while "/mnt/key" gives "(/mnt/key)".
  caption += " (" + letter + (IsDriveLetterAt(drive.DriveLetters.View()) ? ":)" : ")");
  return caption;
}

// Locked is tested first and hides the master password alert when both apply. A master password
// set while LeMode() is true raises no alert.
DriveAlert AlertOf(const TKTWSession& session) {
  if (session.Locked()) return DriveAlert::Locked;
  if (session.MasterPasswordSet() && !session.LeMode()) return DriveAlert::MasterPasswordByOtherTool;
  return DriveAlert::None;
}

std::string_view AlertMessageId(DriveAlert alert) {
  switch (alert) {
    case DriveAlert::Locked: return "ID_FAIL_WHILE_LOCK";
    case DriveAlert::MasterPasswordByOtherTool: return "ID_FAIL_MPW_SET";
    case DriveAlert::None: break;
  }
  return {};
}

// A key count of zero means "no key" only when all tables came in, hence the first test. After
// that, security and keys should agree: both on is a working lock, one without the other is half
// done, and with both off a remaining master password is the only thing left to report.
HalfDoneState HalfDoneOf(const TKTWSession& session, bool tablesRead) {
  if (!tablesRead || AlertOf(session) != DriveAlert::None) return HalfDoneState::None;
  const bool keys = session.KeyCount() > 0;
  if (session.SecurityEnabled()) return keys ? HalfDoneState::None : HalfDoneState::LockWithoutKey;
  if (keys) return HalfDoneState::KeysWithoutLock;
  return session.MasterPasswordSet() ? HalfDoneState::MasterPasswordWithoutKey : HalfDoneState::None;
}

bool KeyChangeAllowed(bool tablesRead, HalfDoneState halfDone, KeyChange change) {
  if (tablesRead) return true;
  return change == KeyChange::AllDelete && halfDone == HalfDoneState::LockWithoutKey;
}

std::string_view HalfDoneMessageId(HalfDoneState state) {
  switch (state) {
    case HalfDoneState::KeysWithoutLock: return "ID_HALF_KEYS_WITHOUT_LOCK";
    case HalfDoneState::MasterPasswordWithoutKey: return "ID_HALF_MASTER_WITHOUT_KEY";
    case HalfDoneState::LockWithoutKey: return "ID_HALF_LOCK_WITHOUT_KEY";
    case HalfDoneState::None: break;
  }
  return {};
}

std::string_view HalfDoneCode(HalfDoneState state) {
  switch (state) {
    case HalfDoneState::KeysWithoutLock: return "keys-without-lock";
    case HalfDoneState::MasterPasswordWithoutKey: return "master-password-without-key";
    case HalfDoneState::LockWithoutKey: return "lock-without-key";
    case HalfDoneState::None: break;
  }
  return {};
}

DriveSelection SelectDrive(TKTWSession& session, Prompter& prompter) {
  DriveSelection selection;
  // Taken from the record, not the open drive, so the serial number is there even when opening
  // fails.
  if (session.Drive() != nullptr) selection.serialNumber = Utf16ToUtf8(session.Drive()->SerialNumber.View());

  DriveHandle handle = kInvalidDriveHandle;
  if (session.Succeeded(session.OpenDrive(&handle))) {
    selection.opened = true;
    std::string comment;
    if (session.Succeeded(session.ReadComment(comment))) selection.comment = std::move(comment);
    selection.alert = AlertOf(session);

    // On a locked drive the three flags stay false, so TablesRead() is false and no half-done
    // state is reported. Otherwise a table that fails does not stop the next one from being read.
    if (!session.Locked()) {
      selection.cardsRead = session.Succeeded(session.ReadCardList());
      if (!selection.cardsRead) prompter.Inform(GetCatalogueText("ID_FAIL_LOAD_IC_CARDS"));
      // A table that did not come in is said, never shown as a list without keys.
      selection.userPasswordsRead = session.Succeeded(session.ReadUserPasswordList());
      if (!selection.userPasswordsRead) prompter.Inform(GetCatalogueText("ID_FAIL_LOAD_UPW"));
      selection.accessPointsRead = session.Succeeded(session.ReadAccessPointList());
      if (!selection.accessPointsRead) prompter.Inform(GetCatalogueText("ID_FAIL_LOAD_AP"));
    }
    selection.halfDone = HalfDoneOf(session, selection.TablesRead());
    // A master password without a key is how a drive may stay after its lock ended: an ordinary
    // start, named by the window's alert line and the status report, not worth a message box.
    if (selection.halfDone != HalfDoneState::None && selection.halfDone != HalfDoneState::MasterPasswordWithoutKey)
      prompter.Inform(GetCatalogueText(HalfDoneMessageId(selection.halfDone)));

    DriveIdentity identity;
    if (session.Succeeded(VcReadIdentity(&session.Client(), &handle, session.Drive(), identity)))
      selection.identity = identity;
    // Closed only after the identity read, which uses this handle, and before IsDriveClockValid,
    // which opens one of its own.
    session.CloseDrive(&handle);
  }
  selection.clockValid = IsDriveClockValid(&session);
  return selection;
}

std::string FirmwareAndSerialText(const DriveSelection& selection) {
  char version[16];
  // Without an identity the version reads "00000000". Eight digits and the terminator fit the
  // 16-byte buffer.
  std::snprintf(version, sizeof version, "%08X", selection.identity ? selection.identity->FirmwareVersion : 0u);
  return std::string(version) + " : " + selection.serialNumber;
}

// The fields are in local time and tm_isdst of -1 lets mktime work out daylight saving, so the
// result depends on the computer's time zone. Years count from 1900 (2025 is 125) and months from
// 0 (August is 7).
std::int64_t ClockValidAfter() {
  std::tm moment{};
  moment.tm_year = 2025 - 1900;
  moment.tm_mon = 7;  // August
  moment.tm_mday = 1;
  moment.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&moment));
}

bool IsDriveClockValid(TKTWSession* session) {
  if (session == nullptr || !session->UsbPid000E()) return false;
  DriveHandle handle = kInvalidDriveHandle;
  if (!session->Succeeded(session->OpenDrive(&handle))) return false;
  std::uint64_t seconds = 0;
  const ResultCode code = VcReadClock(&session->Client(), &handle, seconds);
  // Closed before the read's result is judged, so a failed read does not leave the drive open.
  session->CloseDrive(&handle);
  if (!session->Succeeded(code)) return false;
  // The limit itself does not count as valid. If mktime failed, its -1 would turn into the largest
  // unsigned value here and no clock would pass.
  return seconds > static_cast<std::uint64_t>(ClockValidAfter());
}

}  // namespace rle
