#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/flows/KeyDialog.h"
#include "protocol/records/KeyFlags.h"

namespace rle {

inline constexpr int kMaxEffectiveDays = 1096;
inline constexpr std::size_t kMaxKeyCommentBytes = 120;
inline constexpr std::size_t kMinUserPasswordLength = 8;
inline constexpr std::size_t kMaxUserPasswordLength = 32;
inline constexpr std::size_t kMaxApPasswordLength = 63;
// What the drive's login test and its access point record carry of a password (ANSI bytes).
inline constexpr std::size_t kMaxApPasswordBytes = 32;

// The key options a user chose, before the dialog's rules turn them into registration arguments.
struct KeyOptionChoice {
  std::string comment;         // UTF-8
  bool effectiveDays = false;  // the key stops working after `days`
  int days = 0;
  bool autoReset = false;
  bool readOnly = false;
  std::optional<bool> admin;  // unset: as the dialog presets the Admin box
};

// Why a choice cannot be registered as it stands.
enum class KeyChoiceError {
  None,
  CommentTooLong,        // more than 120 UTF-8 bytes
  DaysOutOfRange,        // outside 0..1096
  ZeroDays,              // effective days without a number of days: OK stays disabled
  EffectiveDaysHidden,   // setting.ini does not offer effective days
  ClockInvalid,          // the drive's clock is not valid, so no effective days
  AutoResetWithoutDays,  // Auto Reset needs effective days
  ReadOnlyHidden,        // setting.ini does not offer Read Only
  AdminHidden,           // setting.ini does not offer Admin
  AdminRequired,         // the first key is always an administrator key
  AdminUnavailable,      // a drive unlocked at level 1 registers ordinary keys only
};
KeyChoiceError CheckKeyChoice(const KeyDialogContext& context, const KeyOptionChoice& choice);

// What the registration operation receives.
struct RegistrationArguments {
  std::string comment;
  std::uint64_t seconds = 0;
  KeyOptions options;
};
// The dialogs' OK step: seconds from whole days, level 7 unless Admin is offered and cleared.
RegistrationArguments DeriveRegistration(const KeyDialogContext& context, const KeyOptionChoice& choice);
// The key gets an effective period.
inline bool HasEffectivePeriod(const RegistrationArguments& arguments) {
  return arguments.options.autoErase && arguments.seconds > 0;
}
// The context's question before sending this registration ("" when there is none).
std::string RegistrationQuestion(const KeyDialogContext& context, const RegistrationArguments& arguments);
// Whether the Admin box ends up ticked.
bool AdminTicked(const KeyDialogContext& context, std::optional<bool> wanted);

// The days box keeps its value within 0..1096.
int ClampEffectiveDays(long long days);

// 8 to 32 characters, each printable ASCII (space and '~' included).
bool IsValidUserPassword(std::string_view password);
// The same rule on the UTF-16 text of a password box.
bool IsValidUserPassword(std::u16string_view password);
// What the access point password box takes: at most 63 printable ASCII characters.
bool IsValidApPassword(std::string_view password);
// A longer password would reach the drive cut short and always fail the login test, so it is
// refused before any command is sent.
bool ApPasswordFitsDrive(std::string_view ansiPassword);

// An edit's text cut back to at most `limit` UTF-8 bytes by dropping whole characters from its end:
// a surrogate pair goes as one, since half of one would be stored as "?".
std::u16string LimitUtf8Bytes(std::u16string_view text, std::size_t limit);
// A key comment edit's text cut back to at most 120 UTF-8 bytes.
inline std::u16string LimitCommentBytes(std::u16string_view text) { return LimitUtf8Bytes(text, kMaxKeyCommentBytes); }

}  // namespace rle
