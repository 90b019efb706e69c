/*
 * Reads the [Setting] section into flags that remember whether a key was listed, merges an
 * installed file with a user's, and derives dialog options and the language from the result. Bytes
 * go from the file reader through the section parser to ApplySection, which overwrites listed keys
 * and leaves the others. The merge rests on this difference between an absent key and one with a
 * value, so both halves of a flag must be set together.
 */
#include "app/SettingIni.h"

#include <system_error>

#include "app/IniSection.h"
#include "app/LanguageCatalogue.h"
#include "app/ProgramPath.h"
#include "app/UserLocale.h"
#include "support/AtomicFile.h"

namespace rle {
namespace {

// Cuts to at most max characters without splitting a UTF-8 sequence.
std::string KeepCharacters(const std::string& text, std::size_t max) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    // Counts a character at its first byte and cuts where the one after the last allowed begins.
    // With max 2 and three two-byte characters, the count is already 2 at i = 4, so the first four
    // bytes are kept.
    if (!continuation && characters++ == max) return text.substr(0, i);
  }
  return text;
}

void ReadFlag(const IniSection& section, const char* key, SettingFlag& flag) {
  const auto value = section.Value(key);
  // Leaves the flag untouched, so a key not listed stays distinguishable from one set to true.
  if (!value) return;
  flag.present = true;
  const auto number = ParseProfileInteger(*value);
  flag.value = !number || *number != 0;
}

void ApplySection(TSettingIni& settings, const IniSection& section) {
  if (const auto language = section.Value("Language")) {
    settings.languagePresent = true;
    settings.language = KeepCharacters(*language, TSettingIni::kMaxLanguageLength);
  }
  ReadFlag(section, "ReadOnly", settings.readOnly);
  ReadFlag(section, "Admin", settings.admin);
  ReadFlag(section, "AutoErase", settings.autoErase);
  ReadFlag(section, "UserPW", settings.userPW);
  ReadFlag(section, "AccessPoint", settings.accessPoint);
  ReadFlag(section, "ICCard", settings.icCard);
  ReadFlag(section, "SSDComment", settings.ssdComment);
  ReadFlag(section, "DebugButton", settings.debugButton);
  ReadFlag(section, "DeleteLog", settings.deleteLog);
}

}  // namespace

std::filesystem::path DefaultSettingIniPath() {
  const auto program = ProgramFilePath();
  // When the program's path is unknown the first candidate is empty, and the system-wide file is
  // the only one that can be found.
  return ChooseSettingIniPath(program.empty() ? std::filesystem::path() : program.parent_path() / "setting.ini",
                              SystemSettingIniPath());
}

std::filesystem::path SystemSettingIniPath() {
#ifdef _WIN32
  return {};
#else
  return "/etc/registerle/setting.ini";
#endif
}

std::filesystem::path ChooseSettingIniPath(const std::filesystem::path& besideProgram,
                                           const std::filesystem::path& systemWide) {
  std::error_code error;
  // With an error code exists does not throw, and a place that cannot be looked at counts as
  // having no file.
  if (!besideProgram.empty() && std::filesystem::exists(besideProgram, error)) return besideProgram;
  if (!systemWide.empty() && std::filesystem::exists(systemWide, error)) return systemWide;
  return besideProgram;
}

void ReadSettingIni(TSettingIni& settings) {
  const auto path = DefaultSettingIniPath();
  if (!path.empty()) ReadSettingIni(settings, path);
}

void ReadSettingIni(TSettingIni& settings, const std::filesystem::path& iniPath) {
  std::string bytes;
  std::string error;
  const ReadFileStatus status = ReadRegularFile(iniPath, kMaxSettingIniBytes, bytes, error);
  if (status == ReadFileStatus::Missing) return;
  if (status == ReadFileStatus::Failed) {
    // Not a file one can read (a folder, FIFO, device, too large): no keys, as with an unreadable file.
    std::error_code ec;
    // A folder returns before fileExists is set, so it counts as no installed file. After other
    // failures the file counts as existing without keys, and RestrictSettings then keeps the
    // options that need a key switched off, whatever the user's file lists.
    if (std::filesystem::is_directory(iniPath, ec)) return;
    bytes.clear();
  }
  settings.fileExists = true;
  ApplySection(settings, IniSection::Parse(bytes, "Setting"));
}

bool ReadGivenSettingIni(TSettingIni& settings, const std::filesystem::path& iniPath, std::string& error) {
  std::string bytes;
  std::string why;
  // Unlike ReadSettingIni, which carries on with defaults, both failures are reported here and
  // settings stays untouched.
  switch (ReadRegularFile(iniPath, kMaxSettingIniBytes, bytes, why)) {
    case ReadFileStatus::Missing: error = "settings file " + iniPath.string() + " does not exist"; return false;
    case ReadFileStatus::Failed: error = "settings file " + iniPath.string() + " " + why; return false;
    case ReadFileStatus::Read: break;
  }
  settings.fileExists = true;
  ApplySection(settings, IniSection::Parse(bytes, "Setting"));
  return true;
}

TSettingIni RestrictSettings(const TSettingIni& installed, const TSettingIni& user) {
  if (!installed.fileExists) return user;
  TSettingIni result = installed;
  if (user.languagePresent) {
    result.languagePresent = true;
    result.language = user.language;
  }
  // Options the dialogs offer only when a key turns them on: on only when both files turn them on.
  const auto offered = [](const SettingFlag& flag) { return flag.present && flag.value; };
  for (auto member : {&TSettingIni::readOnly, &TSettingIni::admin, &TSettingIni::deleteLog}) {
    // With ReadOnly=1 installed, a user's ReadOnly=0 switches it off. With no ReadOnly installed,
    // a user's ReadOnly=1 is ignored.
    if (offered(installed.*member) && (user.*member).present) result.*member = user.*member;
  }
  // Things shown unless a key turns them off: off when either file turns them off.
  const auto hidden = [](const SettingFlag& flag) { return flag.present && !flag.value; };
  for (auto member : {&TSettingIni::autoErase, &TSettingIni::icCard, &TSettingIni::userPW, &TSettingIni::accessPoint,
                      &TSettingIni::ssdComment, &TSettingIni::debugButton}) {
    // With AutoErase=0 installed, a user's AutoErase=1 is ignored. With the key absent or 1 there,
    // a user's AutoErase=0 hides it.
    if (!hidden(installed.*member) && (user.*member).present) result.*member = user.*member;
  }
  return result;
}

KeyOptionFlags KeyOptionFlagsFromSettings(const TSettingIni& settings) {
  KeyOptionFlags flags;
  // A flag's value is true by default, so without the test of present the option would appear for
  // a file that does not list it.
  flags.ShowReadOnly = settings.readOnly.present && settings.readOnly.value;
  flags.ShowAdmin = settings.admin.present && settings.admin.value;
  flags.ShowEffectiveDays = !settings.autoErase.present || settings.autoErase.value;
  return flags;
}

void ChooseLanguage(const TSettingIni& settings) { ChooseLanguage(settings, UserLocaleName()); }

void ChooseLanguage(const TSettingIni& settings, std::string_view localeName) {
  // This choice and the next are judged by what the catalogue holds now, so it has to be loaded
  // before this call. A locale name that is too short keeps the language set before.
  SelectLanguageFromLocale(localeName);
  // Comes after the locale so that it wins; a language not offered leaves the locale's choice
  // standing.
  if (settings.languagePresent) SetLanguage(settings.language);
  LoadLanguageCatalogue();
}

}  // namespace rle
