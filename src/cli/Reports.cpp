/*
 * Turns detected drives, a drive's status and its registered keys into output, each either as a
 * JSON document or as lines of text. The JSON builders return plain members, and PrintJson adds
 * the schema version and writes them. Status and key output take a Visibility drawn from the
 * settings and leave out what it hides, in both forms. Texts from the drive go through Shown when
 * printed as lines, while the JSON builders keep them as they are and leave bad bytes to
 * PrintJson.
 */
#include "cli/Reports.h"

#include <cstdio>
#include <optional>

#include "app/LanguageCatalogue.h"
#include "app/flows/KeyListing.h"
#include "cli/Terminal.h"
#include "protocol/records/KeyRecords.h"
#include "support/Utf.h"

namespace rle::cli {
namespace {

using json = JsonDocument;

std::string_view BusName(std::uint16_t busType) {
  switch (busType) {
    case kBusTypeUsb: return "usb";
    case kBusTypeSata: return "sata";
    case kBusTypeNvme: return "nvme";
    default: return "other";
  }
}

// Fixed words for programs to compare; the wording from the catalogue goes into the separate
// "alert" member.
std::string_view StateWord(DriveAlert alert) {
  switch (alert) {
    case DriveAlert::Locked: return "locked";
    case DriveAlert::MasterPasswordByOtherTool: return "master-password-by-other-tool";
    case DriveAlert::None: break;
  }
  return "ready";
}

// Gives eight hexadecimal digits with leading zeros: 0x1A2B becomes "00001A2B". With its end mark
// that is nine characters, which the buffer holds with room to spare.
std::string FirmwareText(std::uint32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", version);
  return text;
}

// Shared by the drive list and the status, so both describe a drive with the same members. The
// UTF-16 fields are converted here, as JSON text is UTF-8.
json DiskJson(const DriveInfo& drive) {
  return {{"disk", drive.DiskNumber},
          {"path", Utf16ToUtf8(drive.Path.View())},
          {"caption", DriveCaption(drive)},
          {"model", Utf16ToUtf8(drive.Model.View())},
          {"serial", Utf16ToUtf8(drive.SerialNumber.View())},
          {"letters", Utf16ToUtf8(drive.DriveLetters.View())},
          {"bus", BusName(drive.BusType)},
          {"removable", drive.Removable}};
}

// A field the policy hides is left out: null would claim that the key has no such setting.
json KeyJson(const KeyRow& row, KeyKind kind, const Visibility& shown) {
  // Slots are counted from 1 outside, so index 0 is shown as 1, the number that --slot takes.
  json key = {{"slot", row.slot + 1}, {"comment", row.comment}, {"level", row.level}, {"admin", row.level != 0}};
  if (shown.readOnly) key["readOnly"] = row.readOnly;
  if (shown.expiry) {
    // Null here means a key without an expiry date. autoReset is then null as well and not false,
    // since there is nothing to reset.
    key["expires"] = row.expires ? json(*row.expires) : json(nullptr);
    key["expiresLocal"] = row.expires ? json(ExpiryText(*row.expires)) : json(nullptr);
    key["autoReset"] = row.expires ? json(row.autoReset) : json(nullptr);
  }
  if (kind == KeyKind::Card) {
    key["type"] = row.cardType;
    key["typeName"] = std::string(CardTypeName(row.cardType));
  }
  if (kind == KeyKind::AccessPoint) {
    key["ssid"] = row.ssid;
    key["hasPassword"] = row.hasPassword;
  }
  return key;
}

// The kind's member in the JSON documents.
const char* KindMember(KeyKind kind) {
  // StatusJson spells the same three names out under "tablesRead"; they must be kept alike for a
  // reader to match counts with tables.
  switch (kind) {
    case KeyKind::Card: return "cards";
    case KeyKind::UserPassword: return "userPasswords";
    case KeyKind::AccessPoint:
    default: return "accessPoints";
  }
}

// The kind's key count; nothing when its table was not read.
std::optional<int> CountOf(const TKTWSession& session, const DriveSelection& selection, KeyKind kind) {
  // Keeps "not read" apart from a true count of 0; both the JSON and the printed status depend on
  // the empty result.
  const bool read = kind == KeyKind::Card           ? selection.cardsRead
                    : kind == KeyKind::UserPassword ? selection.userPasswordsRead
                                                    : selection.accessPointsRead;
  return read ? std::optional<int>(KeyCountOf(session, kind)) : std::nullopt;
}

}  // namespace

bool KindShown(const TSettingIni& settings, KeyKind kind) { return VisibilityOf(settings).Shows(kind); }

// Any kind other than a card or a user password is taken for an access point, as in KindName,
// KindMember and CountOf; a new kind would need its own case in each.
bool Visibility::Shows(KeyKind kind) const {
  return kind == KeyKind::Card ? cards : kind == KeyKind::UserPassword ? userPasswords : accessPoints;
}

Visibility VisibilityOf(const TSettingIni& settings) {
  // A setting hides something only when it is present and false. An absent one shows it, whatever
  // its value field holds.
  const auto shown = [](const SettingFlag& flag) { return !flag.present || flag.value; };
  Visibility visibility;
  visibility.cards = shown(settings.icCard);
  visibility.userPasswords = shown(settings.userPW);
  visibility.accessPoints = shown(settings.accessPoint);
  // autoErase governs the whole expiry group: the date and the automatic reset.
  visibility.expiry = shown(settings.autoErase);
  visibility.readOnly = shown(settings.readOnly);
  visibility.comment = shown(settings.ssdComment);
  return visibility;
}

std::string KindName(KeyKind kind) {
  switch (kind) {
    case KeyKind::Card: return GetCatalogueText("ID_IC_CARD");
    case KeyKind::UserPassword: return GetCatalogueText("ID_UPW");
    case KeyKind::AccessPoint:
    default: return GetCatalogueText("ID_AP");
  }
}

// Without `all` only accepted drives are listed, so each entry then has "served" true; with it the
// rejected ones appear too, and "reason" says why.
json DrivesJson(const Detection& detection, bool all) {
  json drives = json::array();
  for (const DiskReport& disk : detection.disks) {
    if (!all && disk.rejection != DriveRejection::None) continue;
    json entry = DiskJson(disk.record);
    entry["served"] = disk.rejection == DriveRejection::None;
    entry["reason"] = std::string(RejectionCode(disk.rejection));
    drives.push_back(std::move(entry));
  }
  return {{"drives", std::move(drives)}};
}

// Values that are unknown or do not apply are null rather than left out, such as the firmware when
// there is no identity. Only a key count or the drive comment can be missing, when the settings
// hide it. "tablesRead" names all three kinds, hidden or not.
json StatusJson(const TKTWSession& session, const DriveSelection& selection, const Visibility& shown) {
  json status = {
      {"drive", session.Drive() ? DiskJson(*session.Drive()) : json(nullptr)},
      {"firmware", selection.identity ? json(FirmwareText(selection.identity->FirmwareVersion)) : json(nullptr)},
      {"state", StateWord(selection.alert)},
      {"alert",
       selection.alert == DriveAlert::None ? json(nullptr) : json(GetCatalogueText(AlertMessageId(selection.alert)))},
      {"security",
       {{"available", session.SecurityAvailable()},
        {"enabled", session.SecurityEnabled()},
        {"locked", session.Locked()},
        {"masterPasswordSet", session.MasterPasswordSet()},
        {"leMode", session.LeMode()},
        {"unlockLevel", session.UnlockLevel()}}},
      {"clockValid", selection.clockValid},
      {"keys", json::object()},
      {"tablesRead",
       {{"cards", selection.cardsRead},
        {"userPasswords", selection.userPasswordsRead},
        {"accessPoints", selection.accessPointsRead}}},
      {"halfDone",
       selection.halfDone == HalfDoneState::None ? json(nullptr) : json(std::string(HalfDoneCode(selection.halfDone)))},
      {"halfDoneMessage", selection.halfDone == HalfDoneState::None
                              ? json(nullptr)
                              : json(GetCatalogueText(HalfDoneMessageId(selection.halfDone)))}};
  // A table that was not read has no count: null, never 0. A hidden kind has none at all.
  for (KeyKind kind : kKeyKinds) {
    if (!shown.Shows(kind)) continue;
    const std::optional<int> count = CountOf(session, selection, kind);
    status["keys"][KindMember(kind)] = count ? json(*count) : json(nullptr);
  }
  if (shown.comment)
    status["comment"] =
        selection.alert == DriveAlert::None && selection.comment ? json(*selection.comment) : json(nullptr);
  return status;
}

json KeysJson(const TKTWSession& session, const Visibility& shown) {
  json keys = json::object();
  for (KeyKind kind : kKeyKinds) {
    if (!shown.Shows(kind)) continue;
    // Made an array at once: a default json value is null, and a kind without keys would then give
    // null instead of an empty list.
    json rows = json::array();
    for (const KeyRow& row : RegisteredKeys(session, kind)) rows.push_back(KeyJson(row, kind, shown));
    keys[KindMember(kind)] = std::move(rows);
  }
  return keys;
}

void PrintJson(std::ostream& out, const JsonDocument& body) {
  // The body must be a JSON object, as update merges its members into this one; a member of the
  // same name would replace the version.
  JsonDocument document = {{"schemaVersion", kJsonSchemaVersion}};
  document.update(body);
  // Drive texts need not be UTF-8; a bad byte shows as U+FFFD rather than failing.
  out << document.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

void PrintDrives(std::ostream& out, const Detection& detection, bool all) {
  // Accepted drives are always listed; rejected ones only with `all`, and then with the reason at
  // the end and no serial number.
  for (const DiskReport& disk : detection.disks) {
    if (disk.rejection == DriveRejection::None) {
      out << Shown(DriveCaption(disk.record)) << "  " << Shown(Utf16ToUtf8(disk.record.SerialNumber.View())) << "  "
          << Shown(Utf16ToUtf8(disk.record.Path.View())) << '\n';
    } else if (all) {
      out << "Disk:" << disk.record.DiskNumber << " " << Shown(Utf16ToUtf8(disk.record.Model.View())) << "  "
          << Shown(Utf16ToUtf8(disk.record.Path.View())) << "  - " << RejectionText(disk.rejection) << '\n';
    }
  }
}

void PrintStatus(std::ostream& out, const TKTWSession& session, const DriveSelection& selection,
                 const Visibility& shown) {
  if (session.Drive() != nullptr) out << Shown(DriveCaption(*session.Drive())) << '\n';
  out << "  " << Shown(FirmwareAndSerialText(selection)) << '\n';
  out << "  "
      << (selection.alert == DriveAlert::None ? GetCatalogueText("ID_CLI_USABLE")
                                              : GetCatalogueText(AlertMessageId(selection.alert)))
      << '\n';
  out << "  security enabled: " << (session.SecurityEnabled() ? "yes" : "no")
      << ", locked: " << (session.Locked() ? "yes" : "no")
      << ", master password: " << (session.MasterPasswordSet() ? "set" : "not set")
      << ", LE mode: " << (session.LeMode() ? "yes" : "no")
      << ", unlock level: " << static_cast<int>(session.UnlockLevel()) << '\n';
  out << "  clock valid: " << (selection.clockValid ? "yes" : "no") << '\n';
  std::string countLine;
  for (KeyKind kind : kKeyKinds) {
    if (!shown.Shows(kind)) continue;
    const std::optional<int> count = CountOf(session, selection, kind);
    // The separator goes in only when something stands before it, so hidden kinds leave no stray
    // comma. A table that was not read shows a catalogue text in place of a number.
    countLine += (countLine.empty() ? "" : ", ") + KindName(kind) + ": " +
                 (count ? std::to_string(*count) : GetCatalogueText("ID_CLI_NOT_READ"));
  }
  if (!countLine.empty()) out << "  " << countLine << '\n';
  if (selection.halfDone != HalfDoneState::None)
    out << "  " << GetCatalogueText(HalfDoneMessageId(selection.halfDone)) << '\n';
  // Under an alert the line is left out altogether, because the "no comment" text would claim that
  // the drive has none. StatusJson gives null there.
  if (selection.alert == DriveAlert::None && shown.comment) {
    out << "  " << GetCatalogueText("ID_COMMENT_SSD") << ": "
        << (selection.comment && !selection.comment->empty() ? Shown(*selection.comment)
                                                             : GetCatalogueText("ID_CLI_NO_COMMENT"))
        << '\n';
  }
}

void PrintKeys(std::ostream& out, const TKTWSession& session, const Visibility& shown) {
  for (KeyKind kind : kKeyKinds) {
    if (!shown.Shows(kind)) continue;
    out << KindName(kind) << '\n';
    const std::vector<KeyRow> rows = RegisteredKeys(session, kind);
    // A dash marks a kind that has no keys, so its heading does not stand alone.
    if (rows.empty()) out << "  -\n";
    for (const KeyRow& row : rows) {
      out << "  " << (row.slot + 1) << "  ";
      if (kind == KeyKind::AccessPoint) out << Shown(row.ssid) << "  PW " << (row.hasPassword ? "Y" : "N") << "  ";
      out << (row.comment.empty() ? GetCatalogueText("ID_CLI_NO_COMMENT") : Shown(row.comment));
      if (row.level != 0) out << "  [" << GetCatalogueText("ID_ADMIN") << "]";
      if (shown.expiry && row.expires) {
        out << "  " << GetCatalogueText("ID_EXPIRES") << ": " << ExpiryText(*row.expires) << "  "
            << GetCatalogueText("ID_EFFECTIVE_DAYS_RESET") << ": " << (row.autoReset ? "Y" : "N");
      }
      out << '\n';
    }
  }
}

std::string NoSupportedDriveText() {
  return GetCatalogueText("ID_NEED_SSD") + "\n" + GetCatalogueText("ID_CLI_NO_SUPPORTED_DRIVE");
}

}  // namespace rle::cli
