/*
 * Decides what the key dialogs accept and turns a user's choice into registration arguments,
 * without touching the drive or keeping state. CheckKeyChoice names the first rule a choice
 * breaks; DeriveRegistration refuses nothing and just converts, so a choice has to pass the first
 * before it goes to the second. Both settle an offered Admin box through AdminTicked, which keeps
 * the check and the registered level in step. The other functions test passwords and cut edit text
 * to a byte limit.
 */
#include "app/flows/DialogRules.h"

#include <algorithm>

#include "protocol/records/KeyRecords.h"

namespace rle {
namespace {

// The bytes of multi-byte UTF-8 characters fail whether char is signed or not. Empty text passes,
// so a minimum length needs its own test.
bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

bool AdminTicked(const KeyDialogContext& context, std::optional<bool> wanted) {
  if (context.firstKey) return true;
  if (context.sessionLevel == 1) return false;
  return wanted.value_or(true);
}

KeyChoiceError CheckKeyChoice(const KeyDialogContext& context, const KeyOptionChoice& choice) {
  if (choice.comment.size() > kMaxKeyCommentBytes) return KeyChoiceError::CommentTooLong;
  if (choice.days < 0 || choice.days > kMaxEffectiveDays) return KeyChoiceError::DaysOutOfRange;
  if (choice.effectiveDays) {
    if (!context.flags.ShowEffectiveDays) return KeyChoiceError::EffectiveDaysHidden;
    if (!context.clockValid) return KeyChoiceError::ClockInvalid;
    if (choice.days == 0) return KeyChoiceError::ZeroDays;
  }
  if (choice.autoReset && (!choice.effectiveDays || choice.days == 0)) return KeyChoiceError::AutoResetWithoutDays;
  if (choice.readOnly && !context.flags.ShowReadOnly) return KeyChoiceError::ReadOnlyHidden;
  if (choice.admin.has_value()) {
    if (!context.flags.ShowAdmin) return KeyChoiceError::AdminHidden;
    // AdminTicked gives the state the box would really take. Clearing it for the first key comes
    // back true, hence AdminRequired; ticking it at session level 1 comes back false, hence
    // AdminUnavailable.
    if (AdminTicked(context, choice.admin) != *choice.admin)
      return *choice.admin ? KeyChoiceError::AdminUnavailable : KeyChoiceError::AdminRequired;
  }
  return KeyChoiceError::None;
}

RegistrationArguments DeriveRegistration(const KeyDialogContext& context, const KeyOptionChoice& choice) {
  RegistrationArguments arguments;
  arguments.comment = choice.comment;
  arguments.seconds = static_cast<std::uint64_t>(ClampEffectiveDays(choice.days)) * kSecondsPerDay;
  arguments.options.autoErase = choice.effectiveDays;
  arguments.options.autoReset = choice.autoReset;
  arguments.options.readOnly = choice.readOnly;
  const bool admin = !context.flags.ShowAdmin || AdminTicked(context, choice.admin);
  arguments.options.level = admin ? kAdminKeyLevel : kOrdinaryKeyLevel;
  return arguments;
}

std::string RegistrationQuestion(const KeyDialogContext& context, const RegistrationArguments& arguments) {
  return context.registrationQuestion ? context.registrationQuestion(arguments) : std::string();
}

// Clamps before narrowing, so 5000000000 becomes 1096 instead of being cut to some other int.
int ClampEffectiveDays(long long days) { return static_cast<int>(std::clamp<long long>(days, 0, kMaxEffectiveDays)); }

bool IsValidUserPassword(std::string_view password) {
  return password.size() >= kMinUserPasswordLength && password.size() <= kMaxUserPasswordLength &&
         IsPrintableAscii(password);
}

bool IsValidUserPassword(std::u16string_view password) {
  return password.size() >= kMinUserPasswordLength && password.size() <= kMaxUserPasswordLength &&
         std::all_of(password.begin(), password.end(), [](char16_t c) { return c >= 0x20 && c <= 0x7E; });
}

bool ApPasswordFitsDrive(std::string_view ansiPassword) { return ansiPassword.size() <= kMaxApPasswordBytes; }

std::u16string LimitUtf8Bytes(std::u16string_view text, std::size_t limit) {
  std::size_t bytes = 0;
  std::size_t keep = 0;
  while (keep < text.size()) {
    const char16_t c = text[keep];
    std::size_t units = 1;
    std::size_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;  // a lone surrogate becomes U+FFFD, 3 bytes
    if (c >= 0xD800 && c <= 0xDBFF && keep + 1 < text.size() && text[keep + 1] >= 0xDC00 && text[keep + 1] <= 0xDFFF) {
      units = 2;
      size = 4;
    }
    // Stops at the first character that does not fit, so the result is a prefix: with a limit of
    // 5, "a" (1), "é" (2) and "€" (3) would need 6, and "aé" stays.
    if (bytes + size > limit) break;
    bytes += size;
    keep += units;
  }
  return std::u16string(text.substr(0, keep));
}

// Empty text passes, and so do 33 to 63 characters, which ApPasswordFitsDrive then refuses.
bool IsValidApPassword(std::string_view password) {
  return password.size() <= kMaxApPasswordLength && IsPrintableAscii(password);
}

}  // namespace rle
