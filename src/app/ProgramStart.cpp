/*
 * Puts a program's start together from the privilege check, the setting files, the language and
 * the instance guard. Settings are read before the language is chosen because their Language takes
 * part in the choice. A problem with the user's file is therefore kept as plain text until the
 * catalogue can word it.
 */
#include "app/ProgramStart.h"

#include "app/LanguageCatalogue.h"
#include "app/UserLocale.h"
#include "support/Utf.h"

namespace rle {

std::string RaisedStartRefusal(std::string_view messageId, const SecureStartProbe& probe,
                               std::optional<std::string_view> localeName) {
  if (!StartedWithRaisedPrivileges(probe)) return {};
  // Default settings and an empty language leave the locale as the only source. The call also
  // loads the catalogue, which the lookup below needs.
  ChooseProgramLanguage(TSettingIni{}, localeName, {});
  return GetCatalogueText(messageId);
}

TSettingIni SettingsInForce(const std::filesystem::path& installed, const std::optional<TSettingIni>& user) {
  TSettingIni settings;
  if (!installed.empty()) ReadSettingIni(settings, installed);
  if (user) settings = RestrictSettings(settings, *user);
  return settings;
}

// The name from UserLocaleName is a temporary that lives until the end of the statement using it,
// so its view must not be kept in a variable.
void ChooseProgramLanguage(const TSettingIni& settings, std::optional<std::string_view> localeName,
                           std::string_view language) {
  LoadLanguageCatalogue();
  // The settings' Language is only taken when the catalogue offers it, so it is loaded first.
  ChooseLanguage(settings, localeName ? *localeName : std::string_view(UserLocaleName()));
  // Runs last and so overrides the settings; a code not offered changes nothing.
  if (!language.empty()) SetLanguage(language);
}

StartSettings ReadStartSettings(const ProgramStartOptions& options, const std::filesystem::path& given,
                                std::string_view language) {
  StartSettings start;
  std::string problem;
  if (!given.empty()) {
    TSettingIni user;
    if (ReadGivenSettingIni(user, given, problem)) start.user = user;
  }
  start.settings =
      SettingsInForce(options.installedSettings ? *options.installedSettings : DefaultSettingIniPath(), start.user);
  ChooseProgramLanguage(start.settings, options.localeName, language);
  if (!problem.empty()) start.refusal = SayInCatalogue(Sentence{"ID_SETTINGS_UNUSABLE", {EscapeForTerminal(problem)}});
  return start;
}

bool GuardProgramFile(TDoubleStartingGuard& guard, Prompter& prompter, const ProgramStartOptions& options) {
  return options.localeName ? PrepareProgramStart(guard, prompter, *options.localeName)
                            : PrepareProgramStart(guard, prompter);
}

}  // namespace rle
