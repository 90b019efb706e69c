/*
 * Checks the rules behind the key dialogs as plain function calls on values. Context and Days
 * build the two inputs, the situation a dialog opens in and the options picked there, which
 * CheckKeyChoice judges and DeriveRegistration turns into level, seconds and flags. The remaining
 * tests pin password lengths and characters and the cutting of comments.
 */
#include <gtest/gtest.h>

#include "app/flows/DialogRules.h"

namespace rle {
namespace {

// Left at their defaults, the flags offer effective days but neither read only nor admin; the rows
// that pass no flags depend on that.
KeyDialogContext Context(bool firstKey, int sessionLevel, KeyOptionFlags flags = {}, bool clockValid = true) {
  KeyDialogContext context;
  context.flags = flags;
  context.firstKey = firstKey;
  context.sessionLevel = sessionLevel;
  context.clockValid = clockValid;
  return context;
}

// effectiveDays is always on here, so Days(0) means a limit was asked for and left at zero, not
// that none was wanted.
KeyOptionChoice Days(int days, bool autoReset = false) {
  KeyOptionChoice choice;
  choice.effectiveDays = true;
  choice.days = days;
  choice.autoReset = autoReset;
  return choice;
}

TEST(DialogRulesTest, ChoicesTheDialogsWouldNotAllow) {
  const KeyOptionFlags all{.ShowReadOnly = true, .ShowAdmin = true, .ShowEffectiveDays = true};
  KeyOptionChoice longComment;
  // 42 one-byte letters and 26 three-byte characters give 42 + 78 = 120 bytes in 68 characters.
  // The refused comment below has only 41 characters but 123 bytes, so the limit must be on bytes.
  longComment.comment = std::string(42, 'x');
  for (int i = 0; i < 26; ++i) longComment.comment += "\xE3\x81\x82";  // 120 bytes exactly
  KeyOptionChoice tooLong;
  for (int i = 0; i < 41; ++i) tooLong.comment += "\xE3\x81\x82";  // 123 bytes
  KeyOptionChoice readOnly;
  readOnly.readOnly = true;
  KeyOptionChoice admin;
  admin.admin = true;
  KeyOptionChoice ordinary;
  ordinary.admin = false;
  KeyOptionChoice resetOnly;
  resetOnly.autoReset = true;

  struct Case {
    const char* name;
    KeyDialogContext context;
    KeyOptionChoice choice;
    KeyChoiceError error;
  };
  // A refused row breaks one rule and is otherwise acceptable. Zero days has an error of its own,
  // while -1 shares DaysOutOfRange with 1097.
  const Case cases[] = {
      {"plain", Context(false, 7), {}, KeyChoiceError::None},
      {"comment of 120 bytes", Context(false, 7), longComment, KeyChoiceError::None},
      {"comment over 120 bytes", Context(false, 7), tooLong, KeyChoiceError::CommentTooLong},
      {"1096 days", Context(false, 7), Days(1096, true), KeyChoiceError::None},
      {"1097 days", Context(false, 7), Days(1097), KeyChoiceError::DaysOutOfRange},
      {"negative days", Context(false, 7), Days(-1), KeyChoiceError::DaysOutOfRange},
      {"effective days of 0", Context(false, 7), Days(0), KeyChoiceError::ZeroDays},
      {"days hidden", Context(false, 7, {.ShowReadOnly = false, .ShowAdmin = false, .ShowEffectiveDays = false}),
       Days(5), KeyChoiceError::EffectiveDaysHidden},
      {"invalid clock", Context(false, 7, {}, false), Days(5), KeyChoiceError::ClockInvalid},
      {"auto reset alone", Context(false, 7), resetOnly, KeyChoiceError::AutoResetWithoutDays},
      {"read only hidden", Context(false, 7), readOnly, KeyChoiceError::ReadOnlyHidden},
      {"read only shown", Context(false, 7, all), readOnly, KeyChoiceError::None},
      {"admin hidden", Context(false, 7), admin, KeyChoiceError::AdminHidden},
      {"first key is admin", Context(true, 7, all), ordinary, KeyChoiceError::AdminRequired},
      {"level 1 session", Context(false, 1, all), admin, KeyChoiceError::AdminUnavailable},
      {"admin cleared", Context(false, 7, all), ordinary, KeyChoiceError::None},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckKeyChoice(c.context, c.choice), c.error) << c.name;
}

TEST(DialogRulesTest, LevelAndSecondsAsTheOkButtonDerivesThem) {
  const KeyOptionFlags withAdmin{.ShowReadOnly = false, .ShowAdmin = true, .ShowEffectiveDays = true};
  struct Case {
    KeyDialogContext context;
    std::optional<bool> admin;
    int level;
  };
  // The rows also fix which condition wins. With Admin not offered, or for a first key, the level
  // is 7 even in a level 1 session. Next, a level 1 session gives 0 against an answer of true.
  // Only then does the answer count: unset gives 7, false gives 0.
  const Case cases[] = {
      {Context(false, 1), false, 7},            // Admin not offered: always 7
      {Context(true, 1, withAdmin), false, 7},  // first key
      {Context(false, 1, withAdmin), true, 0},  // level 1 session
      {Context(false, 7, withAdmin), std::nullopt, 7},
      {Context(false, 7, withAdmin), false, 0},
  };
  for (const Case& c : cases) {
    KeyOptionChoice choice = Days(30, true);
    choice.admin = c.admin;
    const RegistrationArguments arguments = DeriveRegistration(c.context, choice);
    EXPECT_EQ(arguments.options.level, c.level);
    EXPECT_EQ(arguments.seconds, 30u * 86400u);
    EXPECT_TRUE(arguments.options.autoErase);
    EXPECT_TRUE(arguments.options.autoReset);
  }
  // Clamping pulls a number to the nearer end of 0 to 1096, where CheckKeyChoice would refuse the
  // same number.
  EXPECT_EQ(ClampEffectiveDays(5000), 1096);
  EXPECT_EQ(ClampEffectiveDays(-3), 0);
}

TEST(DialogRulesTest, UserPasswordsAreEightToThirtyTwoPrintableAsciiCharacters) {
  EXPECT_FALSE(IsValidUserPassword("1234567"));
  EXPECT_TRUE(IsValidUserPassword("12345678"));
  EXPECT_TRUE(IsValidUserPassword(std::string(32, 'a')));
  EXPECT_FALSE(IsValidUserPassword(std::string(33, 'a')));
  EXPECT_TRUE(IsValidUserPassword("with space ~"));
  // Nine characters, so the length is fine and the tab alone causes the refusal; the next text, 11
  // bytes long, fails only for its accented letter.
  EXPECT_FALSE(IsValidUserPassword("tab\there1"));
  EXPECT_FALSE(IsValidUserPassword("caf\xC3\xA9-latte"));
  EXPECT_TRUE(IsValidApPassword(""));
  EXPECT_TRUE(IsValidApPassword(std::string(63, 'p')));
  EXPECT_FALSE(IsValidApPassword(std::string(64, 'p')));
  EXPECT_TRUE(IsValidUserPassword(u"with space ~"));
  EXPECT_FALSE(IsValidUserPassword(u"1234567"));
  EXPECT_FALSE(IsValidUserPassword(std::u16string(33, u'a')));
  EXPECT_FALSE(IsValidUserPassword(u"\uFF41bcdefghi"));  // a full-width letter
}

// A password of 33 to 63 characters passes IsValidApPassword and still fails here, so neither
// check replaces the other.
TEST(DialogRulesTest, AnAccessPointPasswordMustFitTheDrivesThirtyTwoBytes) {
  EXPECT_TRUE(ApPasswordFitsDrive(""));
  EXPECT_TRUE(ApPasswordFitsDrive(std::string(32, 'p')));
  EXPECT_FALSE(ApPasswordFitsDrive(std::string(33, 'p')));
}

TEST(DialogRulesTest, CommentsAreCutToOneHundredTwentyUtf8BytesOnCharacterBoundaries) {
  struct Case {
    std::u16string text;
    std::size_t kept;  // UTF-16 code units
  };
  // The cut keeps whole characters from the front and stops at the first that does not fit. In the
  // fifth row 1 + 59 * 2 = 119 bytes are kept, since one more would make 121. In the last row the
  // surrogate would make 118 + 3 = 121, and the b after it goes too although it would fit.
  const Case cases[] = {
      {std::u16string(120, u'a'), 120},
      {std::u16string(121, u'a'), 120},
      {std::u16string(120, u'\u3042'), 40},                 // 3 bytes each
      {std::u16string(70, u'\u00E9'), 60},                  // 2 bytes each
      {u"a" + std::u16string(60, u'\u00E9'), 1 + 59},       // 121 bytes: the last one goes
      {std::u16string(118, u'a') + u"\U0001F600", 118},     // the pair would make 122: both units go
      {std::u16string(116, u'a') + u"\U0001F600b", 118},    // 120 bytes with the whole pair
      {std::u16string(118, u'a') + u"\xD800" + u"b", 118},  // a lone surrogate counts as U+FFFD
  };
  for (const Case& c : cases) {
    const std::u16string cut = LimitCommentBytes(c.text);
    EXPECT_EQ(cut.size(), c.kept) << c.text.size();
    EXPECT_EQ(cut, c.text.substr(0, c.kept));
  }
}

}  // namespace
}  // namespace rle
