#pragma once
#include <nlohmann/json.hpp>
#include <ostream>

#include "app/SettingIni.h"
#include "app/flows/DriveService.h"
#include "app/flows/KeyKind.h"

namespace rle::cli {

// The stable --json documents of docs/cli.md, and their plain-text counterparts.
nlohmann::json DrivesJson(const Detection& detection, bool all);
nlohmann::json StatusJson(const TKTWSession& session, const DriveSelection& selection);
nlohmann::json KeysJson(const TKTWSession& session);

void PrintDrives(std::ostream& out, const Detection& detection, bool all);
void PrintStatus(std::ostream& out, const TKTWSession& session, const DriveSelection& selection);
void PrintKeys(std::ostream& out, const TKTWSession& session, const TSettingIni& settings);

// The catalogue's name of the kind ("IC Card").
std::string KindName(KeyKind kind);
// Whether setting.ini leaves the kind's page shown.
bool KindShown(const TSettingIni& settings, KeyKind kind);

}  // namespace rle::cli
