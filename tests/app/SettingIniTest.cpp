/*
 * Writes small ini texts to disk, reads them back into a TSettingIni and compares the result with
 * tables of expected values. FlagPattern and OptionPattern squeeze the flags and the dialog
 * options derived from them into short strings, so one table row covers a whole file. The later
 * tests cover which of two setting.ini files is chosen, and how an installed file, acting as a
 * policy, is combined with one the user gives. The language test changes the current language and
 * sets it back when it is done.
 */
#include "app/SettingIni.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/LanguageCatalogue.h"
#include "app/TempDir.h"

namespace rle {
namespace {

using testing::TempDir;

// The temporary folder is removed when this returns, so the file is gone before the caller looks
// at the result; whatever a test checks must already have been read into `settings`.
TSettingIni ReadText(std::string_view iniBytes) {
  TempDir dir;
  TSettingIni settings;
  ReadSettingIni(settings, dir.Write("setting.ini", iniBytes));
  return settings;
}

// One character a flag, in the order ReadOnly, Admin, AutoErase, ICCard, UserPW, AccessPoint,
// SSDComment, DebugButton: '-' absent, 'T' present and true, 'F' present and false.
std::string FlagPattern(const TSettingIni& s) {
  std::string pattern;
  for (const SettingFlag* f :
       {&s.readOnly, &s.admin, &s.autoErase, &s.icCard, &s.userPW, &s.accessPoint, &s.ssdComment, &s.debugButton}) {
    // Presence is looked at first, so the value of an absent flag never shows. ReadOnly=1 with
    // Admin=0 and nothing else gives "TF------".
    pattern += !f->present ? '-' : f->value ? 'T' : 'F';
  }
  return pattern;
}

// Shows what absent keys lead to: without ReadOnly and Admin their options stay off, while
// effective days are offered unless AutoErase is false, hence "FFT" for an empty file.
std::string OptionPattern(const TSettingIni& s) {
  const KeyOptionFlags o = KeyOptionFlagsFromSettings(s);
  return std::string{o.ShowReadOnly ? 'T' : 'F', o.ShowAdmin ? 'T' : 'F', o.ShowEffectiveDays ? 'T' : 'F'};
}

TEST(SettingIni, PresenceValuesAndDialogOptions) {
  struct Case {
    const char* name;
    std::string_view ini;
    const char* flags;
    const char* options;  // ShowReadOnly, ShowAdmin, ShowEffectiveDays
  };
  // A value is false only when it reads as the number zero. In the "integers" row -5 and 1x give
  // T, while 00, a 0 between spaces and +0 give F, so the last five flags read "TFFTF". A sign
  // with no digit right after it, as in "+-0", is a word and so true. In the BOM row the commented
  // ReadOnly stays absent and the quoted "0" of the first Admin line beats the later 1.
  const Case cases[] = {
      {"empty file", "", "--------", "FFT"},
      {"other section only", "[Other]\nReadOnly=1\nAutoErase=0\n", "--------", "FFT"},
      {"every key 0",
       "[Setting]\nReadOnly=0\nAdmin=0\nAutoErase=0\nICCard=0\nUserPW=0\nAccessPoint=0\nSSDComment=0\nDebugButton=0\n",
       "FFFFFFFF", "FFF"},
      {"names without regard to case", "[sEtTiNg]\nreadonly=1\nADMIN=2\n", "TT------", "TTT"},
      {"a word or nothing counts as true", "[Setting]\nReadOnly=false\nAdmin=\nAutoErase=no\n", "TTT-----", "TTT"},
      {"integers", "[Setting]\nICCard=-5\nUserPW=00\nAccessPoint= 0 \nSSDComment=1x\nDebugButton=+0\n", "---TFFTF",
       "FFT"},
      {"sign without digits is a word", "[Setting]\nICCard=-\nUserPW=+-0\n", "---TT---", "FFT"},
      {"BOM, CRLF, comments, quotes, first occurrence wins",
       "\xEF\xBB\xBF; settings\r\n[Setting]\r\n;ReadOnly=1\r\nAdmin=\"0\"\r\nAdmin=1\r\n  AutoErase = 0  \r\n",
       "-FF-----", "FFF"},
      {"keys after the section ends do not count", "[Setting]\nAdmin=1\n[Next]\nReadOnly=1\n", "-T------", "FTT"},
  };
  for (const Case& c : cases) {
    const TSettingIni settings = ReadText(c.ini);
    // Even a file of zero bytes, or one without a [Setting] section, counts as existing.
    EXPECT_TRUE(settings.fileExists) << c.name;
    EXPECT_EQ(FlagPattern(settings), c.flags) << c.name;
    EXPECT_EQ(OptionPattern(settings), c.options) << c.name;
  }
}

// The limit counts characters, not bytes: the Japanese value has eleven characters and keeps nine,
// which are 27 bytes in UTF-8. An empty value is still present, unlike a missing key.
TEST(SettingIni, LanguageIsKeptToNineCharacters) {
  struct Case {
    std::string_view ini;
    bool present;
    std::string language;
  };
  const Case cases[] = {
      {"[Setting]\nLanguage=JA\n", true, "JA"},
      {"[Setting]\nlanguage = \"JA\" \n", true, "JA"},
      {"[Setting]\nLanguage=\n", true, ""},
      {"[Setting]\nLanguage=ABCDEFGHIJKL\n", true, "ABCDEFGHI"},
      {"[Setting]\nLanguage=日本語日本語日本語日本\n", true, "日本語日本語日本語"},
      {"[Setting]\nAdmin=1\n", false, ""},
  };
  for (const Case& c : cases) {
    const TSettingIni settings = ReadText(c.ini);
    EXPECT_EQ(settings.languagePresent, c.present) << c.ini;
    EXPECT_EQ(settings.language, c.language) << c.ini;
  }
}

TEST(SettingIni, Utf16FileWithByteOrderMark) {
  // FF FE marks little-endian UTF-16, so each ASCII character below is followed by a zero byte.
  // The text travels as a string_view with its length, which keeps those zero bytes.
  std::string bytes = "\xFF\xFE";
  for (const char c : std::string_view("[Setting]\r\nLanguage=JA\r\nAdmin=1\r\n")) {
    bytes += c;
    bytes += '\0';
  }
  const TSettingIni settings = ReadText(bytes);
  EXPECT_EQ(settings.language, "JA");
  EXPECT_EQ(FlagPattern(settings), "-T------");
}

TEST(SettingIni, MissingFileOrFolderKeepsInitialValues) {
  TempDir dir;
  // A folder with the file's name does exist on disk, yet it must count as a missing file.
  std::filesystem::create_directory(dir.path() / "setting.ini");
  for (const auto& path : {dir.path() / "absent.ini", dir.path() / "setting.ini"}) {
    TSettingIni settings;
    ReadSettingIni(settings, path);
    EXPECT_FALSE(settings.fileExists) << path;
    EXPECT_FALSE(settings.languagePresent);
    EXPECT_EQ(FlagPattern(settings), "--------");
    EXPECT_EQ(OptionPattern(settings), "FFT") << "no read-only or admin option, effective days offered";
  }
}

TEST(SettingIni, DefaultPathIsBesideTheProgram) {
  // Finding the test executable in the same folder shows that the path follows the program and not
  // the current directory.
  const auto path = DefaultSettingIniPath();
  EXPECT_EQ(path.filename(), "setting.ini");
#ifdef _WIN32
  EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "app_tests.exe"));
#else
  EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "app_tests"));
#endif
}

// The main window's choice: the locale's language, then setting.ini's when offered.
TEST(SettingIni, LanguageFromLocaleAndSetting) {
  struct Case {
    std::string_view locale;
    std::string_view ini;
    std::string_view language;
  };
  // The setting must match an offered language exactly, case included: "JA" turns en-GB into JA,
  // but "ja", "FR" and "JAPANESE" leave the locale's choice. A locale without a catalogue of its
  // own, such as fr-FR, falls back to EN.
  const Case cases[] = {
      {"ja-JP", "", "JA"},
      {"fr-FR", "", "EN"},
      {"en-GB", "[Setting]\nLanguage=JA\n", "JA"},
      {"en-US", "[Setting]\nLanguage=ja\n", "EN"},
      {"ja-JP", "[Setting]\nLanguage=FR\n", "JA"},
      {"en-US", "[Setting]\nLanguage=JAPANESE\n", "EN"},
  };
  LoadLanguageCatalogue();
  for (const Case& c : cases) {
    ChooseLanguage(ReadText(c.ini), c.locale);
    EXPECT_EQ(CurrentLanguage(), c.language) << c.locale << " " << c.ini;
  }
  // The chosen language outlives the test, so later tests in the same process would otherwise
  // start with whatever the last row chose.
  SetLanguage("EN");
}

}  // namespace
}  // namespace rle

namespace rle {
namespace {

TEST(SettingIni, TheFileBesideTheProgramWinsOverTheSystemWideOne) {
  testing::TempDir dir;
  const auto beside = dir.path() / "bin" / "setting.ini";
  const auto system = dir.path() / "etc" / "setting.ini";
  EXPECT_EQ(ChooseSettingIniPath(beside, system), beside) << "neither exists: the usual place";
  std::filesystem::create_directories(system.parent_path());
  dir.Write("etc/setting.ini", "[Setting]\nICCard=0\n");
  EXPECT_EQ(ChooseSettingIniPath(beside, system), system);
  std::filesystem::create_directories(beside.parent_path());
  // This file has no keys at all and still wins: existence decides, and the two files are not
  // merged.
  dir.Write("bin/setting.ini", "[Setting]\n");
  EXPECT_EQ(ChooseSettingIniPath(beside, system), beside);
  EXPECT_EQ(ChooseSettingIniPath({}, system), system) << "the program's own path unknown";
#ifndef _WIN32
  EXPECT_EQ(SystemSettingIniPath(), "/etc/registerle/setting.ini");
#endif
}

TEST(SettingIni, AGivenFileMayHideMoreButNeverShowWhatTheInstalledOneHides) {
  struct Case {
    std::string installed;  // "" : no installed file
    std::string given;
    std::string flags;  // FlagPattern of the result
  };
  // In each row the installed file's 0 stands whatever the given file says, and its 1 can be
  // lowered to 0. A key the given file leaves out keeps the installed value, as Admin does in the
  // second row. SSDComment in the fifth row is missing from the policy and is taken from the given
  // file.
  const Case cases[] = {
      {"", "ReadOnly=1\nICCard=0\n", "T--F----"},  // no policy: the given file applies as it is
      {"ReadOnly=1\nAdmin=1\n", "ReadOnly=0\n", "FT------"},
      {"ReadOnly=0\nICCard=0\n", "ReadOnly=1\nICCard=1\n", "F--F----"},
      {"AutoErase=1\n", "AutoErase=0\nUserPW=0\n", "--F-F---"},
      {"UserPW=0\n", "UserPW=1\nSSDComment=word\n", "----F-T-"},
      {"Admin=0\n", "Admin=1\n", "-F------"},
  };
  for (const Case& c : cases) {
    // No installed file is not the same as one without keys, so the empty string becomes an
    // untouched TSettingIni instead of a file with a bare section.
    const TSettingIni installed = c.installed.empty() ? TSettingIni{} : ReadText("[Setting]\n" + c.installed);
    TempDir dir;
    TSettingIni given;
    std::string error;
    ASSERT_TRUE(ReadGivenSettingIni(given, dir.Write("mine.ini", "[Setting]\n" + c.given), error)) << error;
    EXPECT_EQ(FlagPattern(RestrictSettings(installed, given)), c.flags) << c.installed << "| " << c.given;
  }
}

#ifndef _WIN32  // pipes and /dev/zero
// Delete Log is off unless a key turns it on, and a user's file cannot turn on what the policy leaves off.
TEST(SettingIni, DeleteLogIsOnlyShownWhenTurnedOn) {
  struct Case {
    std::string installed;  // "" : no installed file
    std::string given;
    bool shown;
  };
  // A missing DeleteLog key in an installed file counts as off: in the third row the policy only
  // names SSDComment, and the given file's 1 changes nothing. With no installed file the same 1 is
  // enough.
  const Case cases[] = {
      {"", "", false},
      {"", "DeleteLog=1\n", true},
      {"SSDComment=1\n", "DeleteLog=1\n", false},
      {"DeleteLog=1\n", "", true},
      {"DeleteLog=1\n", "DeleteLog=0\n", false},
      {"DeleteLog=0\n", "DeleteLog=1\n", false},
  };
  for (const Case& c : cases) {
    const TSettingIni installed = c.installed.empty() ? TSettingIni{} : ReadText("[Setting]\n" + c.installed);
    const TSettingIni given = ReadText("[Setting]\n" + c.given);
    EXPECT_EQ(DeleteLogShown(RestrictSettings(installed, given)), c.shown) << c.installed << "| " << c.given;
  }
}

TEST(SettingIni, FilesThatAreNoFilesAreRefusedOrEmpty) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.ini").c_str(), 0600), 0);
  // The text before the padding makes the file 19 bytes larger than the limit. ICCard=0 stands
  // well inside the limit, so the empty pattern expected below also shows that an oversized file
  // is not read in part.
  const auto big = dir.Write("big.ini", "[Setting]\nICCard=0\n" + std::string(kMaxSettingIniBytes, ';'));
  for (const auto& path : {dir.path() / "pipe.ini", std::filesystem::path("/dev/zero"), big}) {
    TSettingIni given;
    std::string error;
    EXPECT_FALSE(ReadGivenSettingIni(given, path, error)) << path << " (and did not hang)";
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    // The same path read as the installed file gives no error, only settings without keys.
    TSettingIni installed;
    ReadSettingIni(installed, path);
    EXPECT_EQ(FlagPattern(installed), "--------") << "an installed file that cannot be read has no keys";
  }
  TSettingIni given;
  std::string error;
  // A file the user names must exist, whereas a missing installed file is an ordinary case.
  EXPECT_FALSE(ReadGivenSettingIni(given, dir.path() / "absent.ini", error));
  EXPECT_NE(error.find("does not exist"), std::string::npos);
}
#endif

}  // namespace
}  // namespace rle
