// The commands that read or write the drive as a whole: drives, status, keys, comment (the log: LogCommands.cpp).
#include <filesystem>
#include <ostream>
#include <system_error>

#include "app/LanguageCatalogue.h"
#include "app/flows/LockFlows.h"
#include "app/flows/SecurityLogFile.h"
#include "cli/Command.h"
#include "cli/ExitCodes.h"
#include "cli/Reports.h"
#include "protocol/DriveReplies.h"
#include "support/Utf.h"

namespace rle::cli {
namespace {

// The comment page is hidden in the lock states and when setting.ini turns it off.
int CommentAllowed(CommandEnv& env, const SelectedDrive& drive) {
  // The alert is checked before the setting, so a locked drive is named as the reason even when
  // the page is also turned off.
  if (const int refused = RefuseOnAlert(env, drive)) return refused;
  // Only an entry that is present and false hides the page; a setting.ini without the entry leaves
  // it available.
  if (env.settings.ssdComment.present && !env.settings.ssdComment.value) {
    env.err << SayInCatalogue(Sentence{"ID_CLI_PAGE_HIDDEN", {GetCatalogueText("ID_COMMENT_SSD")}}) << '\n';
    return kExitRefused;
  }
  return kExitSuccess;
}

// Drops every carriage return and keeps the line feeds: "a\r\nb" becomes "a\nb", and a lone one
// vanishes too, so "a\rb" becomes "ab".
std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

}  // namespace

int MayWriteFile(CommandEnv& env, const std::string& file, bool& replace) {
  std::error_code ec;
  replace = env.options.force;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as an
  // existing file. When the status cannot be read, exists gives false and the decision is left to
  // the writer. `replace` then stays false.
  if (replace || !std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return kExitSuccess;
  // Without a person at the terminal nothing is asked, and the taken name is refused with the
  // message below.
  if (env.terminal.Interactive()) {
    replace = env.prompter.Confirm(SayInCatalogue(Sentence{"ID_CLI_REPLACE_FILE_QUESTION", {Shown(file)}})) ==
              PromptAnswer::Ok;
    if (replace) return kExitSuccess;
    env.err << GetCatalogueText("ID_CLI_NOT_CONFIRMED") << '\n';
    return kExitRefused;
  }
  env.err << SayInCatalogue(Sentence{"ID_CLI_FILE_EXISTS", {Shown(file)}}) << '\n';
  return kExitRefused;
}

int FileNotWritten(CommandEnv& env, const std::string& file, WriteStatus status) {
  switch (status) {
    case WriteStatus::Written: return kExitSuccess;
    case WriteStatus::Exists:
      env.err << SayInCatalogue(Sentence{"ID_CLI_FILE_EXISTS", {Shown(file)}}) << '\n';
      return kExitRefused;
    case WriteStatus::Refused:
      env.err << SayInCatalogue(Sentence{"ID_FILE_LINK_REFUSED", {Shown(file)}}) << '\n';
      return kExitRefused;
    // Failed is the one status that gets no message here; the reason is known to the caller, and
    // RunReportCommand prints it itself.
    case WriteStatus::Failed: break;
  }
  return kExitError;
}

// The match is exact, so "Card" gives nullopt. So does "all", which the clear command has to
// handle before it relies on this result.
std::optional<KeyKind> ParseKind(const std::string& word) {
  if (word == "card") return KeyKind::Card;
  if (word == "password") return KeyKind::UserPassword;
  if (word == "ap") return KeyKind::AccessPoint;
  return std::nullopt;
}

int RefuseOnAlert(CommandEnv& env, const SelectedDrive& drive) {
  if (drive.selection.alert == DriveAlert::None) return kExitSuccess;
  env.err << GetCatalogueText(AlertMessageId(drive.selection.alert)) << '\n';
  return kExitRefused;
}

int RunDrivesCommand(CommandEnv& env, const Detection& detection, bool accessDenied) {
  const bool none = detection.drives.empty();
  if (env.options.json) {
    PrintJson(env.out, DrivesJson(detection, env.options.all));
  } else {
    PrintDrives(env.out, detection, env.options.all);
    // An empty list is still a listing; say why it is empty, unless the missing rights were already named.
    if (none && !accessDenied) env.err << NoSupportedDriveText() << '\n';
  }
  // Both conditions are needed: with one served drive in the list, denied access to another disk
  // still ends in success.
  return accessDenied && none ? kExitPermission : kExitSuccess;
}

// Unlike the other commands on a selected drive here, this one does not refuse on an alert, since
// the selection and its alert are handed to the printout. What could be read is printed first; the
// exit code then tells whether a table is missing.
int RunStatusCommand(CommandEnv& env, SelectedDrive& drive) {
  if (env.options.json)
    PrintJson(env.out, StatusJson(*drive.session, drive.selection, VisibilityOf(env.settings)));
  else
    PrintStatus(env.out, *drive.session, drive.selection, VisibilityOf(env.settings));
  // A locked drive's tables are not read on purpose; any other table that did not come in is a failure.
  if (drive.selection.alert != DriveAlert::Locked && !drive.selection.TablesRead()) return kExitTableUnread;
  return kExitSuccess;
}

int RunKeysCommand(CommandEnv& env, SelectedDrive& drive) {
  // Checked before the tables, because a locked drive's tables are left unread and would otherwise
  // end as kExitTableUnread. In contrast to status, nothing is printed when a table is missing, so
  // a partial list cannot pass for the whole.
  if (const int refused = RefuseOnAlert(env, drive)) return refused;
  if (!drive.selection.TablesRead()) return kExitTableUnread;  // selection has said which table failed
  if (env.options.json)
    PrintJson(env.out, KeysJson(*drive.session, VisibilityOf(env.settings)));
  else
    PrintKeys(env.out, *drive.session, VisibilityOf(env.settings));
  return kExitSuccess;
}

int RunCommentShowCommand(CommandEnv& env, SelectedDrive& drive) {
  if (const int refused = CommentAllowed(env, drive)) return refused;
  // No value means the comment was not read. An empty comment is a value: it prints an empty line
  // and succeeds.
  if (!drive.selection.comment) {
    env.err << GetCatalogueText("ID_CLI_DRIVE_NOT_OPENED") << '\n';
    return kExitDriveFailure;
  }
  env.out << Shown(WithoutCarriageReturns(*drive.selection.comment), true) << '\n';
  return kExitSuccess;
}

int RunCommentSetCommand(CommandEnv& env, SelectedDrive& drive) {
  if (const int refused = CommentAllowed(env, drive)) return refused;
  if (!IsValidUtf8(env.options.commentText)) {
    env.err << GetCatalogueText("ID_CLI_COMMENT_NOT_UTF8") << '\n';
    return kExitUsage;
  }
  // The limit counts bytes, not characters, and text of exactly that size passes. A kana takes
  // three bytes in UTF-8, so Japanese text reaches the limit with a third as many characters as
  // ASCII.
  if (env.options.commentText.size() > field::kSsdComment) {
    env.err << GetCatalogueText("ID_CLI_SSD_COMMENT_TOO_LONG") << '\n';
    return kExitUsage;
  }
  PrompterDeletionConfirmer confirmer(env.prompter);
  TLockFlows flows(drive.session, env.prompter, confirmer, KeyOptionFlagsFromSettings(env.settings),
                   drive.selection.clockValid);
  // Unknown keeps its own exit code, so a caller can tell a write whose result is not known from
  // one that failed.
  switch (flows.WriteSsdComment(env.options.commentText)) {
    case FlowOutcome::Done: return kExitSuccess;
    case FlowOutcome::Unknown: return kExitOutcomeUnknown;
    default: return kExitDriveFailure;
  }
}

int RunLogDeleteCommand(CommandEnv& env, SelectedDrive& drive) {
  if (const int refused = RefuseOnAlert(env, drive)) return refused;
  // The setting is checked before the flow starts, so nobody is asked to confirm a deletion that
  // is turned off.
  if (!DeleteLogShown(env.settings)) {
    env.err << GetCatalogueText("ID_CLI_DELETE_LOG_OFF") << '\n';
    return kExitRefused;
  }
  switch (DeleteSecurityLogFlow(drive.session, env.prompter)) {
    case FlowOutcome::Done: return kExitSuccess;
    case FlowOutcome::Cancelled:
      // A cancelled flow ends as refused either way; the message is added only when the prompter
      // reports that the question was declined.
      if (env.prompter.Declined()) env.err << GetCatalogueText("ID_CLI_NOT_CONFIRMED") << '\n';
      return kExitRefused;
    case FlowOutcome::Refused: return kExitRefused;
    default: return kExitDriveFailure;
  }
}

}  // namespace rle::cli
