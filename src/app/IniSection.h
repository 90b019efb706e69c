#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rle {

// The keys of one section of a profile (INI) text, read the way the Windows profile functions
// read them: section and key names compare without regard to ASCII case, names and values are
// trimmed, one pair of surrounding quotes is removed from a value, the first occurrence of a key
// counts, lines starting with ';' are comments. UTF-8 (with or without BOM) or UTF-16LE with BOM.
class IniSection {
 public:
  static IniSection Parse(std::string_view fileBytes, std::string_view sectionName);

  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  // nullopt when the section does not list the key.
  std::optional<std::string> Value(std::string_view key) const;

 private:
  const std::string* Find(std::string_view key) const;
  // Keys in lower case; the first occurrence of a key counts.
  std::unordered_map<std::string, std::string> entries_;
};

// Profile integer rule: an optionally signed decimal number, nothing else.
std::optional<long long> ParseProfileInteger(std::string_view text);

}  // namespace rle
