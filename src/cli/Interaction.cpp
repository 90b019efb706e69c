/*
 * Gathers what registering a key needs from the person: passwords, the choice of an access point,
 * and the progress of a card detection. PasswordSource reads and checks one password at a time;
 * the dialog and the chooser both borrow it. When something is missing or invalid, these methods
 * return nothing and leave the reason in problem_, which the caller reads once the flow has ended.
 * InputProblemText then turns that reason into catalogue text.
 */
#include "cli/Interaction.h"

#include <charconv>

#include "app/LanguageCatalogue.h"
#include "app/flows/DialogRules.h"

namespace rle::cli {

std::string InputProblemText(InputProblem problem, std::string_view subject) {
  switch (problem) {
    case InputProblem::PasswordNeeded: return GetCatalogueText("ID_CLI_PASSWORD_NEEDED");
    case InputProblem::PasswordMismatch: return GetCatalogueText("ID_CLI_PASSWORD_MISMATCH");
    case InputProblem::PasswordRules: return GetCatalogueText("ID_CLI_PASSWORD_RULES");
    case InputProblem::ApPasswordRules: return GetCatalogueText("ID_CLI_AP_PASSWORD_RULES");
    case InputProblem::ApPasswordTooLong: return GetCatalogueText("ID_AP_PW_TOO_LONG");
    case InputProblem::SsidNeeded: return GetCatalogueText("ID_CLI_SSID_NEEDED");
    case InputProblem::PasswordTooLong: return GetCatalogueText("ID_CLI_PASSWORD_TOO_LONG");
    case InputProblem::UnknownAccessPoint:
      return SayInCatalogue(Sentence{"ID_CLI_UNKNOWN_ACCESS_POINT", {Shown(subject)}});
    case InputProblem::None: break;
  }
  return {};
}

// May return nothing with problem_ still None, as when the terminal gives no secret; ReadValid
// then fills in PasswordNeeded.
std::optional<SecretString> PasswordSource::Read(std::string_view promptId) {
  // At a terminal the password is typed without echo, with or without --password-stdin.
  if (env_.options.passwordStdin && !env_.terminal.Interactive()) {
    bool tooLong = false;
    std::optional<SecretString> line = ReadSecretLine(env_.in, &tooLong);
    if (tooLong) problem_ = InputProblem::PasswordTooLong;
    return line;
  }
  if (!env_.terminal.Interactive()) {
    problem_ = InputProblem::PasswordNeeded;
    return std::nullopt;
  }
  env_.out << GetCatalogueText(promptId) << ": " << std::flush;
  return env_.terminal.ReadSecret();
}

std::optional<SecretString> PasswordSource::ReadValid(bool (*valid)(std::string_view), InputProblem invalid) {
  std::optional<SecretString> password = Read("ID_PASSWORD");
  if (!password) {
    // Read may have named a closer reason, such as PasswordTooLong, and that one must not be
    // overwritten.
    if (problem_ == InputProblem::None) problem_ = InputProblem::PasswordNeeded;
    return std::nullopt;
  }
  if (!valid(password->View())) {
    problem_ = invalid;
    return std::nullopt;
  }
  return password;
}

std::optional<SecretString> PasswordSource::NewUserPassword() {
  std::optional<SecretString> password = ReadValid(IsValidUserPassword, InputProblem::PasswordRules);
  // With --password-stdin a second read would ask for a further line, so the confirmation is left
  // out.
  if (!password || env_.options.passwordStdin) return password;
  const std::optional<SecretString> again = Read("ID_PASSWORD_CONF");
  // The repeat needs no rule check of its own, since it must equal a password that has passed.
  // Giving no repeat at all counts as a mismatch too.
  if (!again || again->View() != password->View()) {
    problem_ = InputProblem::PasswordMismatch;
    return std::nullopt;
  }
  return password;
}

std::optional<SecretString> PasswordSource::AccessPointPassword() {
  std::optional<SecretString> password = ReadValid(IsValidApPassword, InputProblem::ApPasswordRules);
  // The rules come first, so a password that breaks them is reported as such even if it is also
  // too long for the drive.
  if (password && !ApPasswordFitsDrive(password->View())) {
    problem_ = InputProblem::ApPasswordTooLong;
    return std::nullopt;
  }
  return password;
}

ResultCode CliUserPasswordDialog::Prepare(const KeyDialogContext& context) {
  if (context.session == nullptr) return kResultFailed;
  context_ = context;
  return kResultSuccess;
}

ModalResult CliUserPasswordDialog::ShowModal() {
  std::optional<SecretString> password = passwords_.NewUserPassword();
  if (!password) return ModalResult::Cancel;
  UserPasswordRequest request(std::move(*password), choice_);
  if (request.Prepare(context_) != kResultSuccess) return ModalResult::No;
  return request.ShowModal();
}

std::optional<std::size_t> CliApChooser::ChooseRow(const std::vector<ApScanRow>& rows) {
  // The dialog's list: number, registered mark, SSID, whether a password is needed.
  env_.out << "No.  " << GetCatalogueText("ID_REGISTERED") << "  " << GetCatalogueText("ID_SSID") << "  PW\n";
  for (const ApScanRow& row : rows)
    env_.out << row.number << "  " << (row.registered ? "X" : "-") << "  " << Shown(row.ssid) << "  "
             << (row.needsPassword ? GetCatalogueText("ID_NEED_APPW") : "") << '\n';

  std::string wanted;
  if (env_.options.ssid) {
    wanted = *env_.options.ssid;
  } else if (env_.terminal.Interactive()) {
    env_.out << GetCatalogueText("ID_CLI_CHOOSE_ACCESS_POINT") << std::flush;
    const std::optional<std::string> line = env_.terminal.ReadLine();
    if (!line) return std::nullopt;  // end of input: cancelled
    wanted = *line;
    int number = 0;
    const auto [end, error] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
    // Only a line that is a number to its last character picks by number: "12" does, "12ab" does
    // not. A number that is not in the list falls through to the SSID search, so a network named
    // "2024" can still be typed.
    if (error == std::errc() && end == wanted.data() + wanted.size()) {
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].number == number) return i;
    }
  } else {
    problem_ = InputProblem::SsidNeeded;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].ssid == wanted) return i;
  problem_ = InputProblem::UnknownAccessPoint;
  wanted_ = wanted;
  return std::nullopt;
}

// Nothing is returned both for a network that needs no password and for a failed entry; problem_
// tells the two apart. usePassword asks for one even where the row does not.
std::optional<SecretString> CliApChooser::Password(const ApScanRow& row) {
  if (!row.needsPassword && !env_.options.usePassword) return std::nullopt;
  std::optional<SecretString> password = passwords_.AccessPointPassword();
  if (!password) problem_ = passwords_.Problem();
  return password;
}

CliCardObserver::~CliCardObserver() { EndLine(); }

void CliCardObserver::EndLine() {
  if (lineOpen_) env_.out << '\n';
  lineOpen_ = false;
}

void CliCardObserver::OnCountdown(int secondsLeft) {
  if (secondsLeft == lastShown_) return;
  lastShown_ = secondsLeft;
  const std::string line =
      GetCatalogueText("ID_TIME_LEFT") + std::to_string(secondsLeft) + " " + GetCatalogueText("ID_SECOND");
  if (env_.terminal.OutputIsTerminal()) {
    // The carriage return redraws over the old line, and the four blanks wipe what is left when
    // the text gets shorter, as from 10 to 9.
    env_.out << '\r' << line << "    " << std::flush;
    lineOpen_ = true;
  } else if (secondsLeft % 10 == 0) {
    env_.out << line << '\n';
  }
}

void CliCardObserver::OnExplanation(std::string_view messageId) {
  // Leaves the redrawn countdown line first, or the message would be appended to it.
  EndLine();
  env_.out << GetCatalogueText(messageId) << '\n';
}

}  // namespace rle::cli
