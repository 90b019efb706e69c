/*
 * Loads small CSV texts into the process-wide language catalogue and checks what an ID gives in
 * English and Japanese. The tests cover parsing, merging, filling in values and choosing the
 * language by code or locale, and end with the built-in table as a whole. Catalogue and current
 * language are shared state, so the fixture resets them before each of its tests and restores the
 * built-in texts afterwards. A language can be chosen only while the catalogue offers it, which
 * dictates the order of steps in Reset.
 */
#include "app/LanguageCatalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "app/UserLocale.h"
#include "support/Utf.h"

namespace rle {
namespace {

// Each test starts from an empty process-wide catalogue in English.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset({}); }
  // Other tests in the same program may rely on the built-in texts, so they are put back.
  void TearDown() override { Reset(BuiltInLanguageCsv()); }

  // Leaves exactly csv in the catalogue, with English current (set while English is offered).
  static void Reset(std::string_view csv) {
    TheLanguageCatalogue().clear();
    // A header alone offers no language, so one dummy row is needed before SetLanguage can accept
    // "EN". The row is cleared again before csv is loaded, while the chosen language stays.
    LoadLanguageCatalogue(TheLanguageCatalogue(), "ID,EN,JA\r\nx,x,x\r\n");
    SetLanguage("EN");
    TheLanguageCatalogue().clear();
    LoadLanguageCatalogue(TheLanguageCatalogue(), csv);
  }
  // Changes the current language as a side effect. If the language is not offered, SetLanguage
  // fails unnoticed and the text comes from the one set before.
  static std::string Text(std::string_view id, std::string_view language) {
    SetLanguage(language);
    return GetCatalogueText(id);
  }
};

TEST_F(CatalogueTest, ParsesQuotesAndEscapesAndSkipsMalformedLines) {
  Reset(
      "\xEF\xBB\xBFID,EN,JA\r\n"
      "ID_PLAIN,Hello,\xE3\x81\x93\xE3\x82\x93\r\n"
      "ID_COMMA,\"One, two\",\"a,b\"\r\n"
      "ID_QUOTE,\"Say \"\"hi\"\"\",q\r\n"
      "ID_BREAK,Line1\\nLine2,x\\\\ny\r\n"
      "ID_SPACE KEY, padded ,s\r\n"
      "ID_EMPTY_JA,English,\r\n"
      "ID_LF_ONLY,lf,l\n"
      "\r\n"
      "ID_TOO_FEW,one field\r\n"
      "ID_TOO_MANY,a,b,c\r\n"
      "ID_UNTERMINATED,\"open,x\r\n"
      "ID_TRAILING_JUNK,\"a\"b,c\r\n"
      "ID_LAST,no line end,z");

  // The header row is kept as an entry named "ID". Spaces around a field stay, and an empty field
  // is a valid text. In ID_BREAK the file holds two backslashes and an n: only the second
  // backslash pairs with the n to make a line break, so the first remains.
  const std::map<std::string, std::pair<std::string, std::string>> expected{
      {"ID", {"EN", "JA"}},
      {"ID_PLAIN", {"Hello", "\xE3\x81\x93\xE3\x82\x93"}},
      {"ID_COMMA", {"One, two", "a,b"}},
      {"ID_QUOTE", {"Say \"hi\"", "q"}},
      {"ID_BREAK", {"Line1\nLine2", "x\\\ny"}},
      {"ID_SPACE KEY", {" padded ", "s"}},
      {"ID_EMPTY_JA", {"English", ""}},
      {"ID_LF_ONLY", {"lf", "l"}},
      {"ID_LAST", {"no line end", "z"}},
  };
  ASSERT_EQ(TheLanguageCatalogue().size(), expected.size());
  for (const auto& [id, texts] : expected) {
    EXPECT_EQ(Text(id, "EN"), texts.first) << id;
    EXPECT_EQ(Text(id, "JA"), texts.second) << id;
  }
  // With two languages in the header a row needs exactly three fields. A bad row is skipped alone
  // and the rows after it still load.
  for (const char* skipped : {"ID_TOO_FEW", "ID_TOO_MANY", "ID_UNTERMINATED", "ID_TRAILING_JUNK"}) {
    EXPECT_EQ(TheLanguageCatalogue().count(skipped), 0u) << skipped;
  }
}

TEST_F(CatalogueTest, LoadingAddsToTheCatalogueAndReplacesTexts) {
  const std::string_view first = "ID,EN,JA\r\nID_A,a1,a2\r\nID_B,b1,b2\r\n";
  Reset(first);
  const LanguageCatalogue once = TheLanguageCatalogue();
  LoadLanguageCatalogue(TheLanguageCatalogue(), first);
  // Loading the same text twice changes nothing.
  EXPECT_EQ(TheLanguageCatalogue(), once);

  // A second file with only English adds its IDs and replaces only the English texts.
  LoadLanguageCatalogue(TheLanguageCatalogue(), "ID,EN\r\nID_A,new\r\nID_C,c1\r\n");
  EXPECT_EQ(Text("ID_A", "EN"), "new");
  EXPECT_EQ(Text("ID_A", "JA"), "a2");
  EXPECT_EQ(Text("ID_B", "EN"), "b1");
  EXPECT_EQ(Text("ID_C", "EN"), "c1");
  EXPECT_EQ(Text("ID_C", "JA"), "") << "a missing text never falls back to another language";
}

TEST_F(CatalogueTest, FilesWithoutEntriesOrLanguagesLoadNothing) {
  // In order: nothing, only a byte order mark, a header without rows, a header without languages,
  // and a header whose quote never closes. Without usable rows even the "ID" entry is not kept.
  for (const std::string_view csv : {"", "\xEF\xBB\xBF", "ID,EN,JA\r\n", "ID\r\nID_A\r\n", "\"ID,EN\r\nID_A,a\r\n"}) {
    Reset(csv);
    EXPECT_TRUE(TheLanguageCatalogue().empty()) << csv;
  }
}

TEST_F(CatalogueTest, LookupRules) {
  Reset("ID,EN,JA\r\nID_A,a,\xE3\x81\x82\r\n");
  EXPECT_EQ(Text("ID", "EN"), "EN");
  EXPECT_EQ(Text("ID", "JA"), "JA");
  EXPECT_EQ(Text("ID_A", "JA"), "\xE3\x81\x82");
  EXPECT_EQ(GetCatalogueText(""), "");
  EXPECT_EQ(GetCatalogueText("ID_MISSING"), "");
  EXPECT_EQ(GetCatalogueText("id_a"), "") << "IDs are case-sensitive";
}

TEST_F(CatalogueTest, SentencesFillTheirValuesInTheCurrentLanguage) {
  Reset("ID,EN,JA\r\nID_TWO,%1 of %2.,%2 \xE3\x81\xAE %1\r\nID_PCT,100% of %1 (%9),x\r\n");
  // The first value looks like a placeholder. "%1 of %2." must give "%2 of b."; scanning the
  // result again would give "b of b.". The Japanese text uses the values in the opposite order.
  const Sentence two{"ID_TWO", {"%2", "b"}};
  EXPECT_EQ(Text("ID_TWO", "EN"), "%1 of %2.");
  EXPECT_EQ(SayInCatalogue(two), "%2 of b.");  // a value is never scanned again
  SetLanguage("JA");
  EXPECT_EQ(SayInCatalogue(two), "b \xE3\x81\xAE %2");
  SetLanguage("EN");
  // A percent sign without a digit after it is ordinary text, so "100%" survives.
  EXPECT_EQ(SayInCatalogue(Sentence{"ID_PCT", {"x"}}), "100% of x ()");  // a missing value says nothing
  EXPECT_EQ(SayInCatalogue(Sentence{"ID_NONE", {"x"}}), "");
  // Several sentences are joined by a line break.
  EXPECT_EQ(SayInCatalogue(std::vector<Sentence>{two, Sentence{"ID_PCT", {"y"}}}), "%2 of b.\n100% of y ()");
}

TEST_F(CatalogueTest, SetLanguageAcceptsOnlyOfferedCodesExactly) {
  Reset("ID,EN,JA\r\n");  // one line: nothing offered
  EXPECT_FALSE(SetLanguage("JA"));
  Reset("ID,EN,JA\r\nID_A,a,b\r\n");
  EXPECT_TRUE(SetLanguage("JA"));
  for (const std::string_view code : {"ja", "", "FR", "JA "}) {
    // A refused code leaves the current language as it was.
    EXPECT_FALSE(SetLanguage(code)) << code;
    EXPECT_EQ(CurrentLanguage(), "JA");
  }
}

TEST_F(CatalogueTest, LanguageFromLocaleName) {
  Reset("ID,EN,JA\r\nID_A,a,b\r\n");
  struct Case {
    std::string_view locale;
    bool result;
    std::string_view language;  // starting from JA
  };
  // Japanese locales give JA and any other named locale here gives EN, even "POSIX". "C" and an
  // empty name make no choice and return false.
  for (const Case& c : {Case{"ja-JP", true, "JA"}, Case{"ja_JP.UTF-8", true, "JA"}, Case{"en-GB", true, "EN"},
                        Case{"fr-FR", true, "EN"}, Case{"de_DE@euro", true, "EN"}, Case{"POSIX", true, "EN"},
                        Case{"C", false, "JA"}, Case{"", false, "JA"}}) {
    // Starting from JA makes a switch to EN distinguishable from no change.
    ASSERT_TRUE(SetLanguage("JA"));
    EXPECT_EQ(SelectLanguageFromLocale(c.locale), c.result) << c.locale;
    EXPECT_EQ(CurrentLanguage(), c.language) << c.locale;
  }
}

TEST(UserLocale, EnvironmentPrecedence) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string expected;
  };
  // LC_ALL goes before LC_MESSAGES, and that before LANG. A variable set to an empty string counts
  // as unset, so the fourth case falls through to LANG.
  const Case cases[] = {
      {{{"LANG", "ja_JP.UTF-8"}}, "ja_JP.UTF-8"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, "ja_JP.UTF-8"},
      {{{"LANG", "en_US"}, {"LC_MESSAGES", "en_GB"}, {"LC_ALL", "ja_JP"}}, "ja_JP"},
      {{{"LANG", "ja_JP"}, {"LC_ALL", ""}}, "ja_JP"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    const EnvironmentReader reader = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(LocaleNameFromEnvironment(reader), c.expected);
  }
}

TEST_F(CatalogueTest, BuiltInCatalogueHasEveryEntryInBothLanguages) {
  Reset({});
  LoadLanguageCatalogue();
  const auto& catalogue = TheLanguageCatalogue();
  // The number must be changed whenever an entry is added to or removed from the built-in table.
  EXPECT_EQ(catalogue.size(), 548u + 1u) << "548 entries and the header";
  EXPECT_EQ(BuiltInLanguageCsv().substr(0, 3), "\xEF\xBB\xBF") << "stored with a byte order mark";
  std::size_t japanese = 0;
  for (const auto& [id, texts] : catalogue) {
    ASSERT_EQ(texts.size(), 2u) << id;
    EXPECT_FALSE(texts.at("EN").empty()) << id;
    const std::string& ja = texts.at("JA");
    EXPECT_FALSE(ja.empty()) << id;
    // The Japanese column decodes as UTF-8 on any system.
    EXPECT_EQ(Utf8ToUtf16(ja).find(u'\uFFFD'), std::u16string::npos) << id;
    // ASCII text has as many UTF-16 units as UTF-8 bytes, while a kana takes one unit but three
    // bytes. A smaller count therefore means at least one character beyond ASCII.
    if (Utf8ToUtf16(ja).size() < ja.size()) ++japanese;
  }
  EXPECT_GT(japanese, 170u) << "nearly every Japanese text is more than ASCII";
  for (const char* id : {"ID_ENABLE SECURITY", "ID_MPW_ALREADY SET"}) EXPECT_EQ(catalogue.count(id), 1u) << id;

  EXPECT_EQ(Text("ID_ALLKEY_HAVE_EXPIRE_DATE_MSG2", "EN"),
            "When the expiration date for all unlock keys has passed, the SSD will no longer be able to be unlocked.");
  // The trailing space belongs to the text and must survive loading.
  EXPECT_EQ(Text("ID_TIME_LEFT", "EN"), "Time Left : ");
  EXPECT_EQ(Text("ID_TRY_AP_PW_LOGIN", "EN"), "Verifying password\xE2\x80\xA6");
  EXPECT_EQ(Text("ID_APP_REGISTER_LE", "EN"), "DU Rarozoze Vevi ZE");
  EXPECT_NE(Text("ID_ALLKEY_HAVE_EXPIRE_DATE", "EN").find('\n'), std::string::npos);
  EXPECT_EQ(Text("ID_ERR_MULTI1", "JA"), "アプリケーションはすでに起動しています。");
}

}  // namespace
}  // namespace rle
