// The commands that register and delete unlock keys: add, delete, clear.
#include <atomic>
#include <csignal>
#include <ostream>

#include "app/LanguageCatalogue.h"
#include "app/flows/LockFlows.h"
#include "cli/Command.h"
#include "cli/ExitCodes.h"
#include "cli/Interaction.h"
#include "cli/Reports.h"
#include "support/Utf.h"

namespace rle::cli {
namespace {

// Ctrl-C during the card window asks the drive to end the detection rather than killing us with
// the drive's handle open.
std::atomic<bool> interruptRequested{false};
// Does nothing but set an atomic flag, because a signal handler may do very little; RunAddCommand
// hands the flag's address to the card request.
extern "C" void OnInterrupt(int) { interruptRequested.store(true); }

// Catches SIGINT for the lifetime of one object and then puts the former handler back. Copying is
// barred, since a second destructor would restore that handler too early.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared before the handler goes in: clearing afterwards could lose a Ctrl-C that arrives in
    // between, and a flag left set by an earlier use would look like a new request.
    interruptRequested.store(false);
    previous_ = std::signal(SIGINT, OnInterrupt);
  }
  ~InterruptGuard() { std::signal(SIGINT, previous_); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  void (*previous_)(int) = SIG_DFL;
};

// The callers declare the confirmer before the flows, so it is still alive if the flows hold on to
// it.
TLockFlows MakeFlows(CommandEnv& env, SelectedDrive& drive, DeletionConfirmer& confirmer) {
  return TLockFlows(drive.session, env.prompter, confirmer, KeyOptionFlagsFromSettings(env.settings),
                    drive.selection.clockValid);
}

// Refused and cancelled share one code, while an unknown outcome keeps its own so that a script
// does not take it for a plain failure.
int OutcomeExit(FlowOutcome outcome) {
  switch (outcome) {
    case FlowOutcome::Done: return kExitSuccess;
    case FlowOutcome::Cancelled:
    case FlowOutcome::Refused: return kExitRefused;
    case FlowOutcome::Unknown: return kExitOutcomeUnknown;
    case FlowOutcome::Failed: break;
  }
  return kExitDriveFailure;
}

// When neither admin flag is given, choice.admin keeps its default value; when both are, noAdmin
// wins because it is applied last.
KeyOptionChoice ChoiceFrom(const CliOptions& options) {
  KeyOptionChoice choice;
  choice.comment = options.comment.value_or("");
  choice.effectiveDays = options.daysGiven;
  choice.days = options.days;
  choice.autoReset = options.autoReset;
  choice.readOnly = options.readOnly;
  if (options.admin) choice.admin = true;
  if (options.noAdmin) choice.admin = false;
  return choice;
}

// The dialogs' rules, checked before anything is asked or sent. 0 when the choice may go ahead.
int CheckChoice(CommandEnv& env, KeyChoiceError error) {
  // ClockInvalid, AdminRequired and AdminUnavailable return kExitRefused; the other errors break
  // out to kExitUsage, since there the options themselves are at fault.
  switch (error) {
    case KeyChoiceError::None: return kExitSuccess;
    case KeyChoiceError::ClockInvalid: env.err << GetCatalogueText("ID_RTC_INVALID") << '\n'; return kExitRefused;
    case KeyChoiceError::AdminRequired:
      env.err << GetCatalogueText("ID_CLI_ADMIN_REQUIRED") << '\n';
      return kExitRefused;
    case KeyChoiceError::AdminUnavailable:
      env.err << GetCatalogueText("ID_CLI_ADMIN_UNAVAILABLE") << '\n';
      return kExitRefused;
    case KeyChoiceError::CommentTooLong: env.err << GetCatalogueText("ID_CLI_COMMENT_TOO_LONG") << '\n'; break;
    case KeyChoiceError::DaysOutOfRange: env.err << GetCatalogueText("ID_CLI_DAYS_OUT_OF_RANGE") << '\n'; break;
    case KeyChoiceError::ZeroDays: env.err << GetCatalogueText("ID_CLI_DAYS_OUT_OF_RANGE") << '\n'; break;
    case KeyChoiceError::EffectiveDaysHidden:
      env.err << GetCatalogueText("ID_CLI_EFFECTIVE_DAYS_HIDDEN") << '\n';
      break;
    case KeyChoiceError::AutoResetWithoutDays:
      env.err << GetCatalogueText("ID_CLI_AUTO_RESET_NEEDS_DAYS") << '\n';
      break;
    case KeyChoiceError::ReadOnlyHidden: env.err << GetCatalogueText("ID_CLI_READ_ONLY_HIDDEN") << '\n'; break;
    case KeyChoiceError::AdminHidden: env.err << GetCatalogueText("ID_CLI_ADMIN_HIDDEN") << '\n'; break;
  }
  return kExitUsage;
}

int RequestExit(RequestIssue issue) {
  switch (issue) {
    case RequestIssue::InvalidInput: return kExitUsage;
    case RequestIssue::DetectionError: return kExitDriveFailure;
    default: return kExitRefused;
  }
}

// The slot for a new key: --slot, or the first free one.
std::optional<int> NewKeySlot(CommandEnv& env, const SelectedDrive& drive, KeyKind kind, int& exitCode) {
  // Slots count from 1 on the command line and from 0 in the session, so --slot 3 becomes index 2;
  // 0 means that none was given. exitCode is written only when nothing is returned, so the caller
  // must look at it only then.
  if (env.options.slot != 0) {
    const int slot = env.options.slot - 1;
    if (IsSlotRegistered(*drive.session, kind, slot)) {
      env.err << SayInCatalogue(Sentence{"ID_CLI_SLOT_TAKEN", {KindName(kind), std::to_string(env.options.slot)}})
              << '\n';
      exitCode = kExitRefused;
      return std::nullopt;
    }
    return slot;
  }
  const std::optional<int> free = FirstFreeSlot(*drive.session, kind);
  if (!free) {
    env.err << SayInCatalogue(Sentence{"ID_CLI_NO_FREE_SLOT", {KindName(kind)}}) << '\n';
    exitCode = kExitRefused;
  }
  return free;
}

// Prechecks shared by add and delete; 0 when the command may go on.
int KeyCommandAllowed(CommandEnv& env, const SelectedDrive& drive, KeyKind kind, KeyChange change) {
  // Each check yields an exit code, and zero, which is kExitSuccess, lets the command go on. The
  // alert comes first, so a drive that is refused gets that message rather than one about a hidden
  // page.
  if (const int refused = RefuseOnAlert(env, drive)) return refused;
  if (!KindShown(env.settings, kind)) {
    env.err << SayInCatalogue(Sentence{"ID_CLI_PAGE_HIDDEN", {KindName(kind)}}) << '\n';
    return kExitRefused;
  }
  // Selection has said which table failed.
  if (!drive.selection.KeyChangeAllowed(change)) return kExitTableUnread;
  return kExitSuccess;
}

}  // namespace

int RunAddCommand(CommandEnv& env, SelectedDrive& drive) {
  // ParseKind's result is used unchecked here: the kind must have been validated before the
  // command runs.
  const KeyKind kind = *ParseKind(env.options.kind);
  if (const int stop = KeyCommandAllowed(env, drive, kind, KeyChange::Register)) return stop;
  int exitCode = kExitSuccess;
  const std::optional<int> slot = NewKeySlot(env, drive, kind, exitCode);
  if (!slot) return exitCode;

  PrompterDeletionConfirmer confirmer(env.prompter);
  TLockFlows flows = MakeFlows(env, drive, confirmer);
  const KeyOptionChoice choice = ChoiceFrom(env.options);
  if (!IsValidUtf8(choice.comment)) {
    env.err << GetCatalogueText("ID_CLI_COMMENT_NOT_UTF8") << '\n';
    return kExitUsage;
  }
  // Checked against the flows' own context for this slot, before the password prompt or the card
  // window, so a bad option is reported before the user has done anything.
  if (const int stop = CheckChoice(env, CheckKeyChoice(flows.DialogContext(*slot), choice))) return stop;

  PasswordSource passwords(env);
  FlowOutcome outcome = FlowOutcome::Failed;
  RequestIssue issue = RequestIssue::None;
  InputProblem problem = InputProblem::None;
  std::string wanted;
  // The count of messages shown so far. If it has not moved when the flow fails, nothing has told
  // the user why, and the kind's general failure text is printed below.
  const std::size_t informed = env.prompter.Informed();
  switch (kind) {
    case KeyKind::UserPassword: {
      CliUserPasswordDialog dialog(choice, passwords);
      outcome = flows.RegisterKey(kind, *slot, dialog);
      problem = passwords.Problem();
      break;
    }
    case KeyKind::Card: {
      // Declared first so that it is destroyed last: Ctrl-C stays caught until the request and the
      // observer are gone.
      InterruptGuard interrupt;
      CliCardObserver observer(env);
      CardRequest request(choice, observer, env.clock, &interruptRequested);
      outcome = flows.RegisterKey(kind, *slot, request);
      issue = request.Issue();
      break;
    }
    case KeyKind::AccessPoint: {
      CliApChooser chooser(env, passwords);
      AccessPointRequest request(choice, chooser, env.prompter);
      outcome = flows.RegisterKey(kind, *slot, request);
      issue = request.Issue();
      problem = chooser.Problem();
      wanted = chooser.Wanted();
      break;
    }
  }
  // An input problem outranks the flow's outcome: a missing password would otherwise come out as a
  // mere cancellation, with kExitRefused instead of kExitUsage.
  if (problem != InputProblem::None) {
    env.err << InputProblemText(problem, wanted) << '\n';
    return kExitUsage;
  }
  if (outcome == FlowOutcome::Cancelled) {
    if (env.prompter.Declined()) env.err << GetCatalogueText("ID_CLI_NOT_CONFIRMED") << '\n';
    // An issue is the more exact reason: a detection error becomes kExitDriveFailure even though
    // the flow calls itself cancelled.
    return issue == RequestIssue::None ? kExitRefused : RequestExit(issue);
  }
  // A dialog that could not even start says nothing in the window; here the failure is named.
  if (outcome == FlowOutcome::Failed && env.prompter.Informed() == informed)
    env.err << GetCatalogueText(TextsOf(kind).registerFailed) << '\n';
  return OutcomeExit(outcome);
}

int RunDeleteCommand(CommandEnv& env, SelectedDrive& drive) {
  const KeyKind kind = *ParseKind(env.options.kind);
  if (const int stop = KeyCommandAllowed(env, drive, kind, KeyChange::Delete)) return stop;
  // Deleting looks for no default slot as adding does, so --slot must be at least 1 here; 1
  // becomes index 0.
  const int slot = env.options.slot - 1;
  if (!IsSlotRegistered(*drive.session, kind, slot)) {
    env.err << SayInCatalogue(Sentence{"ID_CLI_SLOT_FREE", {KindName(kind), std::to_string(env.options.slot)}}) << '\n';
    return kExitRefused;
  }
  PrompterDeletionConfirmer confirmer(env.prompter);
  TLockFlows flows = MakeFlows(env, drive, confirmer);
  const FlowOutcome outcome = flows.DeleteKey(kind, slot);
  if (outcome == FlowOutcome::Cancelled && env.prompter.Declined())
    env.err << GetCatalogueText("ID_CLI_NOT_CONFIRMED") << '\n';
  return OutcomeExit(outcome);
}

int RunClearCommand(CommandEnv& env, SelectedDrive& drive) {
  // Another tool's lock still allows clearing (with its own rule); a locked drive does not.
  if (drive.selection.alert == DriveAlert::Locked) return RefuseOnAlert(env, drive);
  const std::optional<KeyKind> kind = ParseKind(env.options.kind);
  // A kind the policy hides is not the user's to clear (All Delete still ends the lock as in the window).
  if (kind && !KindShown(env.settings, *kind)) {
    env.err << SayInCatalogue(Sentence{"ID_CLI_PAGE_HIDDEN", {KindName(*kind)}}) << '\n';
    return kExitRefused;
  }
  if (!drive.selection.KeyChangeAllowed(kind ? KeyChange::Clear : KeyChange::AllDelete)) return kExitTableUnread;
  const int keys = kind ? KeyCountOf(*drive.session, *kind) : drive.session->KeyCount();
  // Nothing to delete counts as success, and the command ends before any question is asked.
  if (keys == 0) {
    env.out << GetCatalogueText("ID_CLI_NO_KEYS") << '\n';
    return kExitSuccess;
  }

  PrompterDeletionConfirmer confirmer(env.prompter);
  TLockFlows flows = MakeFlows(env, drive, confirmer);
  FlowOutcome outcome;
  // Only the single-kind branch asks its question here; ClearKind is not called until the answer
  // is Ok, and any other answer becomes Cancelled.
  if (!kind) {
    outcome = flows.AllDelete(true);
  } else if (env.prompter.Confirm(SayInCatalogue(Sentence{"ID_CLI_CLEAR_KIND_QUESTION", {KindName(*kind)}})) !=
             PromptAnswer::Ok) {
    outcome = FlowOutcome::Cancelled;
  } else {
    outcome = flows.ClearKind(*kind);
    // After ClearKind the report is made here, and only when the clearing succeeded; the AllDelete
    // branch makes no such call.
    if (outcome == FlowOutcome::Done) flows.ReportSecurityEnded();
  }
  if (outcome == FlowOutcome::Cancelled && env.prompter.Declined())
    env.err << GetCatalogueText("ID_CLI_NOT_CONFIRMED") << '\n';
  return OutcomeExit(outcome);
}

}  // namespace rle::cli
