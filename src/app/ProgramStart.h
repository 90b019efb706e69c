#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/InstanceGuard.h"
#include "app/RaisedPrivileges.h"
#include "app/SettingIni.h"

namespace rle {

// The start both programs share, in this order: the refusal of a start with raised privileges
// (before anything of the user's is read), the installed setting.ini with the user's --settings on
// top, the language, then the instance guard.
struct ProgramStartOptions {
  std::optional<std::filesystem::path> installedSettings;  // default: DefaultSettingIniPath()
  std::optional<std::string> localeName;                   // default: the user's locale
};

// The sentence `messageId` in the language of the locale when the process was started with raised
// privileges; empty for an ordinary start. Reads nothing of the user's but the locale.
std::string RaisedStartRefusal(std::string_view messageId, const SecureStartProbe& probe = {},
                               std::optional<std::string_view> localeName = std::nullopt);

// The settings in force: the installed file (the administrator's policy; none when `installed` is
// empty) with the user's own file on top, which may only hide more.
TSettingIni SettingsInForce(const std::filesystem::path& installed, const std::optional<TSettingIni>& user);

// Loads the catalogue and chooses the language: the locale's, then the settings' Language, then
// `language` (--lang) when it is given and offered.
void ChooseProgramLanguage(const TSettingIni& settings, std::optional<std::string_view> localeName,
                           std::string_view language);

struct StartSettings {
  TSettingIni settings;             // in force; the installed ones alone when the user's file is refused
  std::optional<TSettingIni> user;  // the user's file as read
  std::string refusal;              // why the user's file cannot be used, in the chosen language; empty: usable
};

// The settings and the language of a start: `given` is the user's --settings (empty: none). A given
// file that cannot be read is refused in the language chosen from the installed settings.
StartSettings ReadStartSettings(const ProgramStartOptions& options, const std::filesystem::path& given,
                                std::string_view language);

// The window's guard: this program file runs once; false when it already runs (the user was told).
bool GuardProgramFile(TDoubleStartingGuard& guard, Prompter& prompter, const ProgramStartOptions& options);

}  // namespace rle
