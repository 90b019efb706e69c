/*
 * Turns CSV text into a nested map from message ID to language to text, and answers lookups in one
 * process-wide language. Loading takes the language codes from the first line and stores the lines
 * whose field count matches, that first line included, so the languages offered can be read back
 * from the row under "ID". Choosing a language consults that row, so the catalogue has to be
 * loaded first: before that a locale gives "EN" and an explicit choice fails. The Say functions
 * fetch a text and put the sentence's values into it.
 */
#include "app/LanguageCatalogue.h"

#include <optional>
#include <vector>

#include "app/UserLocale.h"

namespace rle {
namespace {

// The string is built at first use, so callers do not depend on the order in which source files
// initialise their statics.
std::string& MutableCurrentLanguage() {
  static std::string language = "EN";
  return language;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeaderId = "ID";

// Splits one line at commas. A field that begins with a double quote runs to the next lone
// double quote ("" inside stands for one) and must be followed by a comma or the line's end;
// nullopt when it is not (an unterminated or malformed quoted field makes the line malformed).
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (true) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      // For "a""b",c the doubled quote adds one quote and moves i by two; the lone quote ends the
      // loop with i on the comma, and the field is a"b.
      while (true) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      const std::size_t comma = line.find(',', i);
      const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
      field.assign(line.substr(i, end - i));
      i = end;
    }
    fields.push_back(std::move(field));
    // Here i is at the end or on a comma. A line ending in a comma goes round once more and gets
    // an empty last field, so "a," has two fields; an empty line has one empty field.
    if (i >= line.size()) return fields;
    ++i;  // the comma
  }
}

// The two characters backslash and n stand for a line break.
std::string UnescapeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The views point into text, so its buffer must outlive them. Lines are cut before quotes are
// looked at, so a quoted field cannot span lines; breaks inside a text are written as backslash
// and n. A final line feed does not add an empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool CatalogueOffers(std::string_view code) {
  const auto& catalogue = TheLanguageCatalogue();
  const auto header = catalogue.find(std::string(kHeaderId));
  return header != catalogue.end() && header->second.count(std::string(code)) != 0;
}

}  // namespace

LanguageCatalogue& TheLanguageCatalogue() {
  static LanguageCatalogue catalogue;
  return catalogue;
}

const std::string& CurrentLanguage() { return MutableCurrentLanguage(); }

void LoadLanguageCatalogue() { LoadLanguageCatalogue(TheLanguageCatalogue(), BuiltInLanguageCsv()); }

void LoadLanguageCatalogue(LanguageCatalogue& catalogue, std::string_view csvText) {
  // The text is UTF-8; a byte order mark, when present, only says so.
  if (csvText.substr(0, kByteOrderMark.size()) == kByteOrderMark) csvText.remove_prefix(kByteOrderMark.size());
  const auto lines = SplitLines(csvText);
  if (lines.size() <= 1) return;
  const auto header = SplitCsvLine(lines.front());
  if (!header || header->size() < 2) return;
  const std::vector<std::string> languages(header->begin() + 1, header->end());

  // Starts at the header again on purpose of the lookup: it stores "JA" under "ID" and "JA", the
  // row that CatalogueOffers searches.
  for (const std::string_view line : lines) {
    const auto fields = SplitCsvLine(line);
    // With the header ID,EN,JA a line needs exactly three fields; an unquoted comma inside a text
    // makes four and the line is skipped.
    if (!fields || fields->size() != languages.size() + 1) continue;
    auto& texts = catalogue[fields->front()];
    for (std::size_t k = 0; k < languages.size(); ++k) texts[languages[k]] = UnescapeLineBreaks((*fields)[k + 1]);
  }
}

bool SelectLanguageFromLocale() { return SelectLanguageFromLocale(UserLocaleName()); }

bool SelectLanguageFromLocale(std::string_view localeName) {
  if (localeName.size() < 3) return false;
  std::string code(localeName.substr(0, 2));
  for (char& c : code) {
    // Changes ASCII letters only, without the C library's locale, so "ja-JP" gives "JA" on any
    // system setting.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The code is checked even when it is no language: "C.UTF-8" gives "C.", which is not offered,
  // so "EN" is set and the result is still true.
  MutableCurrentLanguage() = CatalogueOffers(code) ? code : "EN";
  return true;
}

bool SetLanguage(std::string_view code) {
  if (code.empty() || !CatalogueOffers(code)) return false;
  MutableCurrentLanguage() = std::string(code);
  return true;
}

std::string GetCatalogueText(std::string_view id) {
  const std::string& language = CurrentLanguage();
  if (id.empty() || language.empty()) return {};
  const auto& catalogue = TheLanguageCatalogue();
  const auto entry = catalogue.find(std::string(id));
  if (entry == catalogue.end()) return {};
  const auto text = entry->second.find(language);
  return text == entry->second.end() ? std::string() : text->second;
}

std::string SayInCatalogue(const Sentence& sentence) {
  const std::string text = GetCatalogueText(sentence.id);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Past the end next is a null character, so a percent sign at the very end is copied as it
    // stands.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '%' && next >= '1' && next <= '9') {
      const auto n = static_cast<std::size_t>(next - '1');
      // With two values "%3" gives n = 2, which is out of range: the marker disappears and nothing
      // replaces it. One digit is read, so "%12" is the first value followed by "2"; "%0" stays as
      // text.
      if (n < sentence.values.size()) out += sentence.values[n];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string SayInCatalogue(const std::vector<Sentence>& sentences) {
  std::string out;
  for (const Sentence& sentence : sentences) {
    // The break depends on out, not on the index, so empty texts at the start leave no blank
    // lines, while an empty one later on does.
    if (!out.empty()) out += '\n';
    out += SayInCatalogue(sentence);
  }
  return out;
}

std::vector<std::string> SayEachInCatalogue(const std::vector<std::vector<Sentence>>& groups) {
  std::vector<std::string> said;
  said.reserve(groups.size());
  for (const auto& group : groups) said.push_back(SayInCatalogue(group));
  return said;
}

}  // namespace rle
