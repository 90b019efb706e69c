// Arbitrary text as the language catalogue CSV. The program never writes a catalogue, so the checks
// are the reader's documented rules:
//  - loading twice changes nothing;
//  - a byte order mark only says UTF-8, and CRLF lines read as LF lines;
//  - a line is taken whole or not at all: every ID has a text for each language the header offers;
//  - loading adds to a catalogue: texts of other IDs and languages stay, those the text has replace.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/LanguageCatalogue.h"

namespace {

using rle::LanguageCatalogue;

LanguageCatalogue Loaded(std::string_view text, LanguageCatalogue catalogue = {}) {
  rle::LoadLanguageCatalogue(catalogue, text);
  return catalogue;
}

// Every line break as CRLF; a CR already before a LF stays the one the reader removes.
std::string WithCrlf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LanguageCatalogue once = Loaded(text);
  if (Loaded(text, once) != once) __builtin_trap();

  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) != kBom && Loaded(std::string(kBom) + std::string(text)) != once) __builtin_trap();
  if (Loaded(WithCrlf(text)) != once) __builtin_trap();

  // All IDs share one set of languages, the header's.
  if (!once.empty()) {
    const auto& first = once.begin()->second;
    std::set<std::string> languages;
    for (const auto& [language, unused] : first) languages.insert(language);
    for (const auto& [id, texts] : once) {
      if (texts.size() != languages.size()) __builtin_trap();
      for (const auto& [language, unused] : texts)
        if (languages.count(language) == 0) __builtin_trap();
    }
  }

  // Into a catalogue that holds texts already: the text's entries replace, everything else stays.
  const LanguageCatalogue before = {{"ID", {{"EN", "EN"}, {"ZZ", "ZZ"}}},
                                    {"ID_KEPT", {{"EN", "kept"}, {"ZZ", "kept"}}}};
  LanguageCatalogue expected = before;
  for (const auto& [id, texts] : once)
    for (const auto& [language, value] : texts) expected[id][language] = value;
  if (Loaded(text, before) != expected) __builtin_trap();
  return 0;
}
