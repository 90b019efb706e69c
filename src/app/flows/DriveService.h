#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Prompter.h"
#include "device/DevicePlatform.h"
#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "protocol/DriveReplies.h"
#include "protocol/KTWSession.h"

namespace rle {

// Why a disk is not served. The checks run in this order; the first that fails names the disk.
enum class DriveRejection {
  None,           // served
  NotIdentified,  // the device session could not identify it (or it did not answer)
  NotRemovable,
  NoDriveLetter,     // no drive letter (no mounted partition)
  NoVendorCommands,  // not driven with the vendor commands
  InquiryVendor,     // INQUIRY vendor is not "VADAV   "
  Model,             // model is not exactly "QV-DKL"
  UsbProductId,      // USB product id is not 0x000E
  SecurityUnavailable,
};
// A short stable word for scripts ("not-removable") and an English sentence for people.
std::string_view RejectionCode(DriveRejection rejection);
std::string_view RejectionText(DriveRejection rejection);

// The serving rule for a probed drive.
DriveRejection CheckServedDrive(const TKTWSession& session, const DriveInfo& drive);

// A drive this tool serves: its record and the session that drives it (which points at the record).
struct ServedDrive {
  std::unique_ptr<DriveInfo> record;
  std::unique_ptr<TKTWSession> session;
};

// Every disk that enumeration found, with the reason it is not served.
struct DiskReport {
  DriveInfo record;
  DriveRejection rejection = DriveRejection::None;
};

struct Detection {
  std::vector<ServedDrive> drives;  // in the drive list's order: by disk number
  std::vector<DiskReport> disks;    // every disk enumerated, in enumeration order
};

// Probes the enumerated disks and keeps the served ones. `platform` null: the current device
// environment's. Runs probe threads that report through the UI dispatcher: call it on the UI thread.
Detection DetectDrives(DriveList enumerated, std::shared_ptr<DevicePlatform> platform = nullptr);
// Enumeration with drive checks, then DetectDrives, all in `environment`. What the environment's
// enumerator throws reaches the caller.
Detection EnumerateAndDetectDrives(const DeviceEnvironment& environment);

// "Disk:2=Corvantix/QV-DKL (E:)"; a drive mounted at a path rather than a letter shows that path.
std::string DriveCaption(const DriveInfo& drive);
// The record's first drive letter or mount point ("" when it has none).
std::string FirstDriveLetter(const DriveInfo& drive);

// The states in which the main window hides the lists and says why.
enum class DriveAlert { None, Locked, MasterPasswordByOtherTool };
DriveAlert AlertOf(const TKTWSession& session);
// "ID_FAIL_WHILE_LOCK", "ID_FAIL_MPW_SET", or "" for none.
std::string_view AlertMessageId(DriveAlert alert);

// A lock transition that a lost drive or an older tool left half done, as selection finds it.
enum class HalfDoneState {
  None,
  KeysWithoutLock,           // keys registered, security off: register a key to begin it, or All Delete
  MasterPasswordWithoutKey,  // this tool's master password set, no key, security off: the first key begins it
  LockWithoutKey,            // security on with no key: register a key now, or All Delete to end it
};
// Only a drive whose three tables were read, that is not locked and has no other tool's master password.
HalfDoneState HalfDoneOf(const TKTWSession& session, bool tablesRead);
// The catalogue ID that names the state and the way to finish or undo it; "" for None.
std::string_view HalfDoneMessageId(HalfDoneState state);
// A short stable word for scripts: "keys-without-lock", "master-password-without-key",
// "lock-without-key", or "" for None.
std::string_view HalfDoneCode(HalfDoneState state);

// The key changes a front end offers.
enum class KeyChange { Register, Delete, Clear, AllDelete };
// Keys change only on a drive whose three key tables were read: the first-key and last-key
// questions count them, and clearing takes keys the user was never shown. All Delete still ends a
// lock left on without a key.
bool KeyChangeAllowed(bool tablesRead, HalfDoneState halfDone, KeyChange change);

// What selecting a drive read from it.
struct DriveSelection {
  bool opened = false;
  std::optional<std::string> comment;  // nullopt when it could not be read
  DriveAlert alert = DriveAlert::None;
  bool cardsRead = false;  // false also when not read (locked)
  bool userPasswordsRead = false;
  bool accessPointsRead = false;
  std::optional<DriveIdentity> identity;
  std::string serialNumber;  // as enumeration read it
  bool clockValid = false;
  HalfDoneState halfDone = HalfDoneState::None;

  bool TablesRead() const { return cardsRead && userPasswordsRead && accessPointsRead; }
  bool KeyChangeAllowed(KeyChange change) const { return rle::KeyChangeAllowed(TablesRead(), halfDone, change); }
};

// Opens the drive and reads the comment, the three key tables (the user password and access
// point tables only when it is not locked; each table that fails is reported through the
// prompter), the identity, and then checks the clock. Nothing more is read when it cannot be opened.
// A half-done lock transition is reported through the prompter too, with the way to finish it.
DriveSelection SelectDrive(TKTWSession& session, Prompter& prompter);

// "01020304 : QV0000000001" — the firmware version as eight upper-case hex digits, then the serial.
std::string FirmwareAndSerialText(const DriveSelection& selection);

// The drive's clock counts only when it is later than 1 August 2025 00:00:00 local time; false
// without a USB product id 0x000E, when the drive cannot be opened or the clock cannot be read.
bool IsDriveClockValid(TKTWSession* session);
// That moment in seconds since 1970 (UTC).
std::int64_t ClockValidAfter();

}  // namespace rle
