#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/Sentence.h"

namespace rle {

// Message ID -> language code -> text (UTF-8). The header line is kept under the ID "ID",
// one text per language code, so its key set is the set of languages offered.
using LanguageCatalogue = std::map<std::string, std::map<std::string, std::string>>;

// The process-wide catalogue and language. Used from the UI thread only; not guarded.
LanguageCatalogue& TheLanguageCatalogue();
const std::string& CurrentLanguage();

// The catalogue CSV built into the program (UTF-8 with a byte order mark, CRLF lines).
std::string_view BuiltInLanguageCsv();

// Adds the built-in catalogue to the process-wide one.
void LoadLanguageCatalogue();
// Adds the entries of csvText to catalogue; a text already stored for an ID and language is
// replaced, so loading twice changes nothing. Lines with the wrong number of fields are skipped.
void LoadLanguageCatalogue(LanguageCatalogue& catalogue, std::string_view csvText);

// Language from the user's locale ("ja-JP" or "ja_JP.UTF-8" gives "JA"); a language the
// catalogue does not offer gives "EN". False, leaving the language unchanged, when the
// locale name has fewer than 3 characters (unknown).
bool SelectLanguageFromLocale();
bool SelectLanguageFromLocale(std::string_view localeName);

// Sets the language when the catalogue offers exactly that code (case-sensitive).
bool SetLanguage(std::string_view code);

// Text of id in the current language, or "" (never a text of another language).
std::string GetCatalogueText(std::string_view id);

// The sentence in the current language, each %n replaced by its value (values are not scanned again).
std::string SayInCatalogue(const Sentence& sentence);
// Several sentences, one line each.
std::string SayInCatalogue(const std::vector<Sentence>& sentences);
// Each group of sentences as one text (for example one per drive).
std::vector<std::string> SayEachInCatalogue(const std::vector<std::vector<Sentence>>& groups);

}  // namespace rle
