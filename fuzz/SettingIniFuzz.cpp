// Arbitrary bytes as setting.ini. The file is only ever read, so the properties are the reader's
// documented rules rather than a round trip:
//  - key and section names compare without regard to ASCII case;
//  - the same text read as UTF-8, UTF-8 with a byte order mark, or UTF-16LE gives the same values;
//  - the first occurrence of a key counts: keys added after the text change nothing it set;
//  - an integer the profile rule takes is a signed decimal and reads back from its own digits;
//  - the settings read from the file stay within their documented ranges (Language at most 9
//    characters, cut on a character boundary), and a user's file joined with the installed one never
//    shows what the installed one hides.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/IniSection.h"
#include "app/SettingIni.h"
#include "support/Utf.h"

namespace {

using rle::IniSection;
using rle::SettingFlag;
using rle::TSettingIni;

constexpr std::array<const char*, 9> kKeys = {"Language", "ReadOnly",    "Admin",      "AutoErase",  "ICCard",
                                              "UserPW",   "AccessPoint", "SSDComment", "DebugButton"};

std::string Cased(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void RequireSameValues(const IniSection& a, const IniSection& b) {
  for (const char* key : kKeys)
    if (a.Value(key) != b.Value(key)) __builtin_trap();
}

// The profile rule: optional blanks, one optional sign, decimal digits, optional blanks; nothing else.
void CheckInteger(std::string_view text) {
  const auto number = rle::ParseProfileInteger(text);
  if (!number) return;
  std::size_t signs = 0, digits = 0;
  for (const char c : text) {
    if (c == '+' || c == '-')
      ++signs;
    else if (c >= '0' && c <= '9')
      ++digits;
    else if (c != ' ' && c != '\t')
      __builtin_trap();
  }
  if (signs > 1 || digits == 0) __builtin_trap();
  if (rle::ParseProfileInteger(std::to_string(*number)) != number) __builtin_trap();
}

std::string g_path;

bool ReadFile(std::string_view bytes, TSettingIni& settings) {
  const int fd = ::open(g_path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
  std::string error;
  return rle::ReadGivenSettingIni(settings, g_path, error);
}

bool CharacterBoundary(const std::string& text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::size_t Characters(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void CheckRead(const TSettingIni& read, const IniSection& section) {
  if (!read.fileExists || read.languagePresent != section.Has("Language")) __builtin_trap();
  if (read.languagePresent) {
    const std::string raw = *section.Value("Language");
    if (Characters(read.language) > TSettingIni::kMaxLanguageLength) __builtin_trap();
    if (raw.compare(0, read.language.size(), read.language) != 0 || !CharacterBoundary(raw, read.language.size()))
      __builtin_trap();
  }
  const std::array<std::pair<const char*, const SettingFlag*>, 8> flags = {{
      {"ReadOnly", &read.readOnly},
      {"Admin", &read.admin},
      {"AutoErase", &read.autoErase},
      {"ICCard", &read.icCard},
      {"UserPW", &read.userPW},
      {"AccessPoint", &read.accessPoint},
      {"SSDComment", &read.ssdComment},
      {"DebugButton", &read.debugButton},
  }};
  for (const auto& [key, flag] : flags) {
    if (flag->present != section.Has(key)) __builtin_trap();
    // Only the number 0 turns a key off.
    if (flag->present && !flag->value && rle::ParseProfileInteger(*section.Value(key)) != 0) __builtin_trap();
  }
}

// The installed file is the policy: options it does not turn on stay off, things it hides stay hidden.
void CheckRestrict(const TSettingIni& installed, const TSettingIni& user) {
  const TSettingIni joined = rle::RestrictSettings(installed, user);
  const auto on = [](const SettingFlag& f) { return f.present && f.value; };
  const auto hidden = [](const SettingFlag& f) { return f.present && !f.value; };
  for (auto member : {&TSettingIni::readOnly, &TSettingIni::admin})
    if (on(joined.*member) && !on(installed.*member)) __builtin_trap();
  for (auto member : {&TSettingIni::autoErase, &TSettingIni::icCard, &TSettingIni::userPW, &TSettingIni::accessPoint,
                      &TSettingIni::ssdComment, &TSettingIni::debugButton}) {
    if (hidden(installed.*member) && !hidden(joined.*member)) __builtin_trap();
    if (hidden(user.*member) && !hidden(joined.*member)) __builtin_trap();
  }
  if (user.languagePresent && joined.language != user.language) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/setting-ini-fuzz-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) std::abort();
  ::close(fd);
  g_path = pattern;
  std::atexit([] { ::unlink(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const IniSection section = IniSection::Parse(bytes, "Setting");
  for (const char* key : kKeys) {
    const auto value = section.Value(key);
    if (value.has_value() != section.Has(key)) __builtin_trap();
    if (section.Value(Cased(key, true)) != value || section.Value(Cased(key, false)) != value) __builtin_trap();
    if (value) CheckInteger(*value);
  }
  RequireSameValues(section, IniSection::Parse(bytes, "SETTING"));
  RequireSameValues(section, IniSection::Parse(bytes, "setting"));

  const bool utf16 = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (!utf16) {
    if (!bom) RequireSameValues(section, IniSection::Parse("\xEF\xBB\xBF" + std::string(bytes), "Setting"));
    const std::string_view text = bom ? bytes.substr(3) : bytes;
    if (rle::IsValidUtf8(text)) {
      std::string wide = "\xFF\xFE";
      for (const char16_t unit : rle::Utf8ToUtf16(text)) {
        wide += static_cast<char>(unit & 0xFF);
        wide += static_cast<char>(unit >> 8);
      }
      RequireSameValues(section, IniSection::Parse(wide, "Setting"));
    }
    // Keys listed again later, in a section of the same name, do not replace the first ones.
    std::string later(bytes);
    later += "\n[sEtTiNg]\n";
    for (const char* key : kKeys) later += std::string(key) + "=later\n";
    const IniSection extended = IniSection::Parse(later, "Setting");
    for (const char* key : kKeys) {
      const auto value = section.Value(key);
      if (extended.Value(key) != (value ? *value : std::string("later"))) __builtin_trap();
    }
  }

  TSettingIni whole;
  if (!ReadFile(bytes, whole)) std::abort();
  CheckRead(whole, section);

  // The first half as the installed policy, the second as a user's file.
  TSettingIni installed, user;
  if (!ReadFile(bytes.substr(0, size / 2), installed) || !ReadFile(bytes.substr(size / 2), user)) std::abort();
  CheckRestrict(installed, user);
  return 0;
}
