/*
 * Parses one section of a profile text into a map and answers lookups from it. Parse decodes the
 * bytes to UTF-8, then walks the lines, storing entries only while inside the wanted section. Keys
 * are lowered both when stored and when sought, so the two must keep using the same folding.
 * Integer parsing is separate and works on a value's text.
 */
#include "app/IniSection.h"

#include <charconv>

#include "support/Utf.h"

namespace rle {
namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = Lower(c);
  return lowered;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Without a UTF-16LE mark the bytes pass through as they are, less a UTF-8 mark. An odd last byte
// of UTF-16 is dropped: FF FE 41 00 42 gives "A".
std::string DecodeText(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    std::u16string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units +=
          static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return Utf16ToUtf8(units);
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return std::string(bytes);
}

// Runs after trimming, so blanks inside the quotes survive. A lone quote or an unmatched pair
// stays as it is.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

IniSection IniSection::Parse(std::string_view fileBytes, std::string_view sectionName) {
  IniSection section;
  const std::string text = DecodeText(fileBytes);
  bool inSection = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A last line without a line feed uses up the rest, which ends the loop.
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      // For "[Main]" close is 5, so 4 characters are taken; without a bracket the name runs to the
      // line's end.
      const auto name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      inSection = EqualsIgnoringCase(name, sectionName);
      continue;
    }
    const auto equals = line.find('=');
    if (!inSection || equals == std::string_view::npos) continue;
    const auto key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    // try_emplace leaves an existing key alone, so the first value wins even when the section
    // appears twice.
    section.entries_.try_emplace(Lowered(key), Unquote(Trim(line.substr(equals + 1))));
  }
  return section;
}

const std::string* IniSection::Find(std::string_view key) const {
  const auto found = entries_.find(Lowered(key));
  return found == entries_.end() ? nullptr : &found->second;
}

std::optional<std::string> IniSection::Value(std::string_view key) const {
  const std::string* value = Find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<long long> ParseProfileInteger(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus itself, so "+-5" would otherwise pass as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checking end rejects trailing text such as "12x"; error covers overflow and text without
  // digits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace rle
