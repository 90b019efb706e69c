#include "cli/Reports.h"

#include <cstdio>

#include "app/LanguageCatalogue.h"
#include "app/flows/KeyListing.h"
#include "cli/CliTexts.h"
#include "cli/Terminal.h"
#include "protocol/records/KeyRecords.h"
#include "support/Utf.h"

namespace rle::cli {
namespace {

using nlohmann::json;

std::string_view BusName(std::uint16_t busType) {
  switch (busType) {
    case kBusTypeUsb:
      return "usb";
    case kBusTypeSata:
      return "sata";
    case kBusTypeNvme:
      return "nvme";
    default:
      return "other";
  }
}

std::string_view StateWord(DriveAlert alert) {
  switch (alert) {
    case DriveAlert::Locked:
      return "locked";
    case DriveAlert::MasterPasswordByOtherTool:
      return "master-password-by-other-tool";
    case DriveAlert::None:
      break;
  }
  return "ready";
}

std::string FirmwareText(std::uint32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", version);
  return text;
}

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

json KeyJson(const KeyRow& row, KeyKind kind) {
  json key = {{"slot", row.slot + 1},
              {"comment", row.comment},
              {"level", row.level},
              {"admin", row.level != 0},
              {"readOnly", row.readOnly},
              {"expires", row.expires ? json(*row.expires) : json(nullptr)},
              {"expiresLocal", row.expires ? json(ExpiryText(*row.expires)) : json(nullptr)},
              {"autoReset", row.expires ? json(row.autoReset) : json(nullptr)}};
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

}  // namespace

bool KindShown(const TSettingIni& settings, KeyKind kind) {
  const SettingFlag& flag = kind == KeyKind::Card           ? settings.icCard
                            : kind == KeyKind::UserPassword ? settings.userPW
                                                            : settings.accessPoint;
  return !flag.present || flag.value;
}

std::string KindName(KeyKind kind) {
  switch (kind) {
    case KeyKind::Card:
      return GetCatalogueText("ID_IC_CARD");
    case KeyKind::UserPassword:
      return GetCatalogueText("ID_UPW");
    case KeyKind::AccessPoint:
    default:
      return GetCatalogueText("ID_AP");
  }
}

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

json StatusJson(const TKTWSession& session, const DriveSelection& selection) {
  json status = {{"drive", session.Drive() ? DiskJson(*session.Drive()) : json(nullptr)},
                 {"firmware", selection.identity ? json(FirmwareText(selection.identity->FirmwareVersion)) : json(nullptr)},
                 {"state", StateWord(selection.alert)},
                 {"alert", selection.alert == DriveAlert::None ? json(nullptr)
                                                               : json(GetCatalogueText(AlertMessageId(selection.alert)))},
                 {"security",
                  {{"available", session.SecurityAvailable()},
                   {"enabled", session.SecurityEnabled()},
                   {"locked", session.Locked()},
                   {"masterPasswordSet", session.MasterPasswordSet()},
                   {"leMode", session.LeMode()},
                   {"unlockLevel", session.UnlockLevel()}}},
                 {"clockValid", selection.clockValid},
                 // A table that was not read has no count: null, never 0.
                 {"keys",
                  {{"cards", selection.cardsRead ? json(session.CardCount()) : json(nullptr)},
                   {"userPasswords", selection.userPasswordsRead ? json(session.UserPasswordCount()) : json(nullptr)},
                   {"accessPoints", selection.accessPointsRead ? json(session.AccessPointCount()) : json(nullptr)}}},
                 {"tablesRead",
                  {{"cards", selection.cardsRead},
                   {"userPasswords", selection.userPasswordsRead},
                   {"accessPoints", selection.accessPointsRead}}},
                 {"halfDone", selection.halfDone == HalfDoneState::None
                                  ? json(nullptr)
                                  : json(std::string(HalfDoneCode(selection.halfDone)))},
                 {"halfDoneMessage", selection.halfDone == HalfDoneState::None
                                         ? json(nullptr)
                                         : json(GetCatalogueText(HalfDoneMessageId(selection.halfDone)))}};
  status["comment"] = selection.alert == DriveAlert::None && selection.comment ? json(*selection.comment) : json(nullptr);
  return status;
}

json KeysJson(const TKTWSession& session) {
  static constexpr std::pair<KeyKind, const char*> kNames[] = {
      {KeyKind::Card, "cards"}, {KeyKind::UserPassword, "userPasswords"}, {KeyKind::AccessPoint, "accessPoints"}};
  json keys = json::object();
  for (const auto& [kind, name] : kNames) {
    json rows = json::array();
    for (const KeyRow& row : RegisteredKeys(session, kind)) rows.push_back(KeyJson(row, kind));
    keys[name] = std::move(rows);
  }
  return keys;
}

void PrintDrives(std::ostream& out, const Detection& detection, bool all) {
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

void PrintStatus(std::ostream& out, const TKTWSession& session, const DriveSelection& selection) {
  if (session.Drive() != nullptr) out << Shown(DriveCaption(*session.Drive())) << '\n';
  out << "  " << Shown(FirmwareAndSerialText(selection)) << '\n';
  out << "  " << (selection.alert == DriveAlert::None ? Text(CliText::Usable)
                                                     : GetCatalogueText(AlertMessageId(selection.alert)))
      << '\n';
  out << "  security enabled: " << (session.SecurityEnabled() ? "yes" : "no")
      << ", locked: " << (session.Locked() ? "yes" : "no")
      << ", master password: " << (session.MasterPasswordSet() ? "set" : "not set")
      << ", LE mode: " << (session.LeMode() ? "yes" : "no")
      << ", unlock level: " << static_cast<int>(session.UnlockLevel()) << '\n';
  out << "  clock valid: " << (selection.clockValid ? "yes" : "no") << '\n';
  auto count = [](bool read, int n) { return read ? std::to_string(n) : Text(CliText::NotRead); };
  out << "  " << KindName(KeyKind::Card) << ": " << count(selection.cardsRead, session.CardCount()) << ", "
      << KindName(KeyKind::UserPassword) << ": " << count(selection.userPasswordsRead, session.UserPasswordCount())
      << ", " << KindName(KeyKind::AccessPoint) << ": "
      << count(selection.accessPointsRead, session.AccessPointCount()) << '\n';
  if (selection.halfDone != HalfDoneState::None)
    out << "  " << GetCatalogueText(HalfDoneMessageId(selection.halfDone)) << '\n';
  if (selection.alert == DriveAlert::None) {
    out << "  " << GetCatalogueText("ID_COMMENT_SSD") << ": "
        << (selection.comment && !selection.comment->empty() ? Shown(*selection.comment) : Text(CliText::NoComment))
        << '\n';
  }
}

void PrintKeys(std::ostream& out, const TKTWSession& session, const TSettingIni& settings) {
  const bool showExpiry = !settings.autoErase.present || settings.autoErase.value;
  for (KeyKind kind : kKeyKinds) {
    if (!KindShown(settings, kind)) continue;
    out << KindName(kind) << '\n';
    const std::vector<KeyRow> rows = RegisteredKeys(session, kind);
    if (rows.empty()) out << "  -\n";
    for (const KeyRow& row : rows) {
      out << "  " << (row.slot + 1) << "  ";
      if (kind == KeyKind::AccessPoint) out << Shown(row.ssid) << "  PW " << (row.hasPassword ? "Y" : "N") << "  ";
      out << (row.comment.empty() ? Text(CliText::NoComment) : Shown(row.comment));
      if (row.level != 0) out << "  [" << GetCatalogueText("ID_ADMIN") << "]";
      if (showExpiry && row.expires) {
        out << "  " << GetCatalogueText("ID_EXPIRES") << ": " << ExpiryText(*row.expires) << "  "
            << GetCatalogueText("ID_EFFECTIVE_DAYS_RESET") << ": " << (row.autoReset ? "Y" : "N");
      }
      out << '\n';
    }
  }
}

}  // namespace rle::cli
