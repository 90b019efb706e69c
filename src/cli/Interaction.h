#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/flows/KeyRequests.h"
#include "cli/Command.h"

namespace rle::cli {

// Why a key could not be collected from the person or the command line (exit code 2).
enum class InputProblem {
  None,
  PasswordNeeded,
  PasswordMismatch,
  PasswordRules,
  ApPasswordRules,
  ApPasswordTooLong,
  SsidNeeded,
  PasswordTooLong,
  UnknownAccessPoint,
};
// `subject`: the access point asked for, for UnknownAccessPoint.
std::string InputProblemText(InputProblem problem, std::string_view subject = {});

// Passwords from standard input (--password-stdin) or typed at the terminal without echo; never
// from the command line.
class PasswordSource {
 public:
  explicit PasswordSource(CommandEnv& env) : env_(env) {}
  // A user password: typed twice, or one line of standard input.
  std::optional<SecretString> NewUserPassword();
  // An access point's password: typed once, or one line of standard input.
  std::optional<SecretString> AccessPointPassword();
  InputProblem Problem() const { return problem_; }

 private:
  std::optional<SecretString> Read(std::string_view promptId);
  std::optional<SecretString> ReadValid(bool (*valid)(std::string_view), InputProblem invalid);
  CommandEnv& env_;
  InputProblem problem_ = InputProblem::None;
};

// The user password dialog of the command line: the password is asked for when the dialog is
// shown, after the first-key question, and registered by the flows' request.
class CliUserPasswordDialog final : public KeyDialog {
 public:
  CliUserPasswordDialog(KeyOptionChoice choice, PasswordSource& passwords)
      : choice_(std::move(choice)), passwords_(passwords) {}
  ResultCode Prepare(const KeyDialogContext& context) override;
  ModalResult ShowModal() override;
  const KeyOptionChoice* ChoiceUpFront() const override { return &choice_; }

 private:
  KeyOptionChoice choice_;
  PasswordSource& passwords_;
  KeyDialogContext context_;
};

// The access point list and choice: --ssid, or a number or SSID typed at the terminal.
class CliApChooser final : public ApChooser {
 public:
  CliApChooser(CommandEnv& env, PasswordSource& passwords) : env_(env), passwords_(passwords) {}
  std::optional<std::size_t> ChooseRow(const std::vector<ApScanRow>& rows) override;
  std::optional<SecretString> Password(const ApScanRow& row) override;
  InputProblem Problem() const { return problem_; }
  // What was asked for when it is not in the list.
  const std::string& Wanted() const { return wanted_; }

 private:
  CommandEnv& env_;
  PasswordSource& passwords_;
  InputProblem problem_ = InputProblem::None;
  std::string wanted_;
};

// The card dialog's countdown and status line: redrawn in place on a terminal, else every ten
// seconds on a line of its own.
class CliCardObserver final : public CardDetectionObserver {
 public:
  explicit CliCardObserver(CommandEnv& env) : env_(env) {}
  ~CliCardObserver() override;
  void OnCountdown(int secondsLeft) override;
  void OnExplanation(std::string_view messageId) override;

 private:
  void EndLine();
  CommandEnv& env_;
  bool lineOpen_ = false;
  int lastShown_ = -1;
};

}  // namespace rle::cli
