#include "app/SettingIni.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "app/IniSection.h"
#include "app/LanguageCatalogue.h"
#include "app/ProgramPath.h"
#include "app/UserLocale.h"

namespace rle {
namespace {

// Cuts to at most max characters without splitting a UTF-8 sequence.
std::string KeepCharacters(const std::string& text, std::size_t max) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (!continuation && characters++ == max) return text.substr(0, i);
  }
  return text;
}

void ReadFlag(const IniSection& section, const char* key, SettingFlag& flag) {
  const auto value = section.Value(key);
  if (!value) return;
  flag.present = true;
  const auto number = ParseProfileInteger(*value);
  flag.value = !number || *number != 0;
}

}  // namespace

std::filesystem::path DefaultSettingIniPath() {
  const auto program = ProgramFilePath();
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
  if (!besideProgram.empty() && std::filesystem::exists(besideProgram, error)) return besideProgram;
  if (!systemWide.empty() && std::filesystem::exists(systemWide, error)) return systemWide;
  return besideProgram;
}

void ReadSettingIni(TSettingIni& settings) {
  const auto path = DefaultSettingIniPath();
  if (!path.empty()) ReadSettingIni(settings, path);
}

void ReadSettingIni(TSettingIni& settings, const std::filesystem::path& iniPath) {
  std::error_code error;
  if (!std::filesystem::exists(iniPath, error) || std::filesystem::is_directory(iniPath, error)) return;
  settings.fileExists = true;

  std::ifstream file(iniPath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto section = IniSection::Parse(bytes, "Setting");  // unreadable: no keys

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
}

KeyOptionFlags KeyOptionFlagsFromSettings(const TSettingIni& settings) {
  KeyOptionFlags flags;
  flags.ShowReadOnly = settings.readOnly.present && settings.readOnly.value;
  flags.ShowAdmin = settings.admin.present && settings.admin.value;
  flags.ShowEffectiveDays = !settings.autoErase.present || settings.autoErase.value;
  return flags;
}

void ChooseLanguage(const TSettingIni& settings) { ChooseLanguage(settings, UserLocaleName()); }

void ChooseLanguage(const TSettingIni& settings, std::string_view localeName) {
  SelectLanguageFromLocale(localeName);
  if (settings.languagePresent) SetLanguage(settings.language);
  LoadLanguageCatalogue();
}

}  // namespace rle
