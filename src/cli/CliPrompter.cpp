/*
 * Puts the questions and messages of the flows on the command line. Confirm settles a question by
 * --yes, by refusing when there is no terminal, or by reading a line; Inform picks the stream by
 * comparing the finished text with the catalogue.
 */
#include "cli/CliPrompter.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "app/LanguageCatalogue.h"

namespace rle::cli {
namespace {

// The cast to unsigned char matters: tolower is undefined for negative values. Only whole words
// count, so "YES" agrees, while an empty line or "yes please" does not.
bool IsYes(std::string answer) {
  std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
  return answer == "y" || answer == "yes" || answer == "ok";
}

}  // namespace

bool IsFailureText(std::string_view text) {
  static constexpr std::string_view kFailures[] = {
      "ID_FAIL_REGISTER_IC_CARD",
      "ID_FAIL_REGISTER_UPW",
      "ID_FAIL_REGISTER_AP",
      "ID_FAIL_DEREGISTER_IC_CARD",
      "ID_FAIL_DEREGISTER_UPW",
      "ID_FAIL_DEREGISTER_AP",
      "ID_FAIL_CLEAR_IC_CARDS",
      "ID_FAIL_CLEAR_UPW",
      "ID_FAIL_CLEAR_AP",
      "ID_FAIL_ENABLE_SECURITY",
      "ID_FAIL_DISABLE_SECURITY",
      "ID_FAIL_SET_COMMENT",
      "ID_FAIL_LOAD_IC_CARDS",
      "ID_CANT_DELETE_LAST_ITEM",
      "ID_FAIL_AP_PW_LOGIN",
      "ID_RTC_INVALID",
      "ID_AP_ALREADY_REGISTERED",
      "ID_AP_NOT_DETECTED",
      "ID_FAIL_WHILE_LOCK",
      "ID_FAIL_MPW_SET",
      "ID_FAIL_SAVE_FILE",
      "ID_FAIL_LOAD_UPW",
      "ID_FAIL_LOAD_AP",
      "ID_OUTCOME_UNKNOWN",
      "ID_KEY_KEPT_LOCK_NOT_BEGUN",
      "ID_LOCK_ENDED_KEYS_LEFT",
      "ID_HALF_KEYS_WITHOUT_LOCK",
      "ID_HALF_MASTER_WITHOUT_KEY",
      "ID_HALF_LOCK_WITHOUT_KEY",
      "ID_FAIL_DELETE_LOG",
      "ID_NOT_SUPPORT_LOG",
      "ID_CARD_DETECTION_NOT_STARTED",
      "ID_AP_SCAN_FAILED",
      "ID_UNLOCK_LEVEL_TOO_LOW",
      "ID_AP_LOGIN_TEST_NOT_RUN",
  };
  return std::any_of(std::begin(kFailures), std::end(kFailures), [text](std::string_view id) {
    const std::string failure = GetCatalogueText(id);
    // A sentence with values is known by its words before the first one.
    const std::size_t value = failure.find('%');
    // The check for value > 0 matters: a sentence that starts with its value has no words before
    // it, and an empty beginning would match every text. "Cannot save %1" would match "Cannot save
    // a.txt".
    if (value == std::string::npos) return failure == text;
    return value > 0 && text.starts_with(std::string_view(failure).substr(0, value));
  });
}

PromptAnswer CliPrompter::Confirm(std::string_view text) {
  if (assumeYes_) {
    out_ << text << '\n';
    return PromptAnswer::Ok;
  }
  if (!terminal_.Interactive()) {
    out_ << text << '\n';
    err_ << GetCatalogueText("ID_CLI_CONFIRM_NEEDS_YES") << '\n';
    declined_ = true;
    return PromptAnswer::Cancel;
  }
  out_ << text << " [y/N] " << std::flush;
  const std::optional<std::string> answer = terminal_.ReadLine();
  // No line at all, as at the end of input, counts as a no.
  if (answer && IsYes(*answer)) return PromptAnswer::Ok;
  declined_ = true;
  return PromptAnswer::Cancel;
}

void CliPrompter::Inform(std::string_view text) {
  // Counts messages only; questions shown by Confirm are left out.
  ++informed_;
  (IsFailureText(text) ? err_ : out_) << text << '\n';
}

}  // namespace rle::cli
