#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "support/InputBounds.h"  // kMaxSettingIniBytes

namespace rle {

// One boolean key of setting.ini: whether the section lists it, and its value (true by default).
struct SettingFlag {
  bool present = false;
  bool value = true;
};

// The values of setting.ini, section [Setting]. Filled once; the file is never written.
struct TSettingIni {
  static constexpr std::size_t kMaxLanguageLength = 9;  // characters

  bool fileExists = false;
  bool languagePresent = false;
  std::string language;  // at most kMaxLanguageLength characters, UTF-8
  SettingFlag readOnly;
  SettingFlag admin;
  SettingFlag autoErase;
  SettingFlag icCard;
  SettingFlag userPW;
  SettingFlag accessPoint;
  SettingFlag ssdComment;
  SettingFlag debugButton;
  SettingFlag deleteLog;  // the administrator lets users delete the drive's security log
};

// Delete Log is offered only when setting.ini turns it on (DeleteLog=1).
inline bool DeleteLogShown(const TSettingIni& settings) {
  return settings.deleteLog.present && settings.deleteLog.value;
}

// Options the registration dialogs offer.
struct KeyOptionFlags {
  bool ShowReadOnly = false;
  bool ShowAdmin = false;
  bool ShowEffectiveDays = true;
};

// setting.ini in the program file's folder; on Linux, where there is none there, the system-wide
// /etc/registerle/setting.ini when it exists (an installed program lives in /usr/bin).
std::filesystem::path DefaultSettingIniPath();
// The system-wide file (empty on Windows).
std::filesystem::path SystemSettingIniPath();
// The file beside the program when it exists, else the system-wide one when that exists, else the
// one beside the program.
std::filesystem::path ChooseSettingIniPath(const std::filesystem::path& besideProgram,
                                           const std::filesystem::path& systemWide);

// Fills settings from the file; a missing file leaves the initial values. A key that cannot be
// read (unreadable or malformed file) counts as absent. A boolean is 0 for false, any other
// integer for true, and true when the value is not an integer ("false", empty).
void ReadSettingIni(TSettingIni& settings);
void ReadSettingIni(TSettingIni& settings, const std::filesystem::path& iniPath);

// A file given by the user (not the installed one) must be there and readable: false with
// `error` saying why (missing, not a regular file, larger than kMaxSettingIniBytes, unreadable).
bool ReadGivenSettingIni(TSettingIni& settings, const std::filesystem::path& iniPath, std::string& error);

// The installed setting.ini is the administrator's policy; a user's file may hide more, never
// show what the policy hides. Keys the user's file does not list leave the policy as it is.
// Without an installed file the user's file applies as it is. The user's Language wins.
TSettingIni RestrictSettings(const TSettingIni& installed, const TSettingIni& user);

// ReadOnly and Admin when present (else false), AutoErase when present (else true).
KeyOptionFlags KeyOptionFlagsFromSettings(const TSettingIni& settings);

// The main window's language choice: the locale's language, then the file's Language when the
// catalogue offers it, then the catalogue loaded once more.
void ChooseLanguage(const TSettingIni& settings);
void ChooseLanguage(const TSettingIni& settings, std::string_view localeName);

}  // namespace rle
