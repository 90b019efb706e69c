#pragma once
#include <nlohmann/json.hpp>
#include <ostream>

#include "app/SettingIni.h"
#include "app/flows/DriveService.h"
#include "app/flows/KeyKind.h"

namespace rle::cli {

// What setting.ini lets the reports show, as the window hides its pages and columns. The
// installed file is the administrator's policy: text and JSON keep to it alike.
struct Visibility {
  bool cards = true;
  bool userPasswords = true;
  bool accessPoints = true;
  bool expiry = true;    // expiry and auto reset of keys with effective days
  bool readOnly = true;  // whether a key unlocks read-only
  bool comment = true;   // the SSD comment
  bool Shows(KeyKind kind) const;
};
Visibility VisibilityOf(const TSettingIni& settings);

// The stable --json documents of docs/cli.md (their shapes: docs/schemas), and their plain-text
// counterparts. Members keep the order they are given in.
using JsonDocument = nlohmann::ordered_json;
JsonDocument DrivesJson(const Detection& detection, bool all);
JsonDocument StatusJson(const TKTWSession& session, const DriveSelection& selection, const Visibility& shown);
JsonDocument KeysJson(const TKTWSession& session, const Visibility& shown);

// The documents' schemaVersion: raised when a member goes away or changes its meaning or type;
// new members come without it.
inline constexpr int kJsonSchemaVersion = 1;
// Prints one document: schemaVersion first, then `body`'s members, and one line break at the end
// so that the shell's prompt starts on a line of its own.
void PrintJson(std::ostream& out, const JsonDocument& body);

void PrintDrives(std::ostream& out, const Detection& detection, bool all);
void PrintStatus(std::ostream& out, const TKTWSession& session, const DriveSelection& selection,
                 const Visibility& shown);
void PrintKeys(std::ostream& out, const TKTWSession& session, const Visibility& shown);

// The catalogue's name of the kind ("IC Card").
std::string KindName(KeyKind kind);
// "Connect the SSD." and the command line's own line under it.
std::string NoSupportedDriveText();
// Whether setting.ini leaves the kind's page shown.
bool KindShown(const TSettingIni& settings, KeyKind kind);

}  // namespace rle::cli
