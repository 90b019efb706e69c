/*
 * Turns the arguments into one command run and one exit code. The CLI11 grammar writes what was
 * given into a CliOptions and remembers which subcommand was parsed. RunParsed then reads the
 * settings, checks the options that choose the source of the drives, and either runs diagnose or
 * report straight away or passes the check for running tools, detects the drives and runs the
 * chosen command. The steps on the drives hand back 0 to go on and any other value as the exit
 * code to stop with. Once the command line has been parsed or rejected, the code passes through
 * FinishOutput, which checks that the output was really written.
 */
#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>

#include "app/InstanceGuard.h"
#include "app/LanguageCatalogue.h"
#include "app/ProgramStart.h"
#include "app/log/SecurityLogModel.h"
#include "cli/CliPrompter.h"
#include "cli/Command.h"
#include "cli/DiagnoseCommand.h"
#include "cli/DriveChoice.h"
#include "cli/ExitCodes.h"
#include "cli/Terminal.h"

namespace rle::cli {
namespace {

// A --since or --until value: a local date, or a date and time.
CLI::Validator LogBound(bool upper) {
  // CLI11 takes an empty string from a validator as a pass and any other text as the error to
  // print. `upper` is captured by value because the validator lives on in the option after this
  // call has returned. The text is only checked and not converted, so the option stores what was
  // typed.
  return CLI::Validator(
      [upper](std::string& text) -> std::string {
        return ParseLogBound(text, upper) ? std::string() : "not a date yyyy-mm-dd or yyyy-mm-ddThh:mm[:ss]: " + text;
      },
      "DATE");
}

// The command line's grammar; what was given lands in `options`.
struct Grammar {
  CLI::App app{"Manages the security lock of QV-DKL secure drives: unlock keys, SSD comment, security log.",
               "registerle"};
  // `app` owns the subcommands and options; these pointers are only kept to ask parsed() or
  // count() after the parse, and must not be deleted.
  CLI::App* drives = nullptr;
  CLI::App* status = nullptr;
  CLI::App* keys = nullptr;
  CLI::App* add = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* clear = nullptr;
  CLI::App* commentShow = nullptr;
  CLI::App* commentSet = nullptr;
  CLI::App* logShow = nullptr;
  CLI::App* logSave = nullptr;
  CLI::App* logDelete = nullptr;
  CLI::App* diagnose = nullptr;
  CLI::App* report = nullptr;
  // Kept because RunParsed asks its count() whether --days was given at all.
  CLI::Option* days = nullptr;

  CLI::Option* virtualDriveOption = nullptr;

  // Binds options to fields of `o` by reference: `o` must outlive the grammar, and the fields are
  // written when app.parse runs, not here.
  explicit Grammar(CliOptions& o) {
    // CLI11 reports --version, like --help, by throwing from parse; RunCli's handler prints the
    // text and ends with success.
    app.set_version_flag("--version", "registerle 0.1.0");
    // Exactly one command per run. Without one, parse throws RequiredError, which RunCli also uses
    // to spot a mistyped command name.
    app.require_subcommand(1);
    // Global options are taken after the subcommand too (`registerle keys --json`); every
    // subcommand made below inherits this.
    app.fallthrough();
    app.add_option("--drive", o.drive, "The drive: disk number, device path or drive letter (default: the only one)");
    // Kept for two uses: --replay names it as its opposite below, and RunParsed counts it to learn
    // whether it was given.
    virtualDriveOption =
        app.add_option("--virtual-drive", o.virtualDrive,
                       "Use the virtual drive kept in FILE (a fresh unlocked demo drive when FILE does not exist)")
            ->type_name("FILE");
    // Range includes both ends: 0 and 3600 pass, while 3601 fails the parse and ends in
    // kExitUsage.
    app.add_option("--virtual-card", o.virtualCardSeconds,
                   "Lay a new NFC card on the virtual drive SECONDS after the start (for add card)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0, 3600));
    app.add_option(
           "--virtual-faults", o.virtualFaults,
           "Arm faults on the virtual drive for this run, e.g. remove,after=1 (see docs/virtual-drive-faults.md)")
        ->type_name("PLAN");
    app.add_option("--virtual-log-history", o.virtualLogDays,
                   "Replace the virtual drive's security log with DAYS days of plausible use, ending now")
        ->type_name("DAYS")
        ->check(CLI::Range(1, 3660));
    app.add_option("--trace", o.traceFile,
                   "Record every exchange with the drives in FILE, a new file (see docs/trace.md)")
        ->type_name("FILE");
    // CLI11 applies the exclusion in both directions, so the two options are refused together in
    // either order.
    app.add_option("--replay", o.replayFile, "Play the trace in FILE back as the drives (see docs/trace.md)")
        ->type_name("FILE")
        ->excludes(virtualDriveOption);
    app.add_flag("--json", o.json, "Machine-readable output for drives, status, keys and log show");
    app.add_flag("--yes", o.yes, "Answer every confirmation with OK");
    // The match is exact, letter case included: JA passes and ja is refused.
    app.add_option("--lang", o.language, "Language of the messages")->check(CLI::IsMember({"EN", "JA"}));
    app.add_option("--settings", o.settings,
                   "A setting.ini that may hide more than the installed one (beside the program, else "
                   "/etc/registerle/setting.ini)")
        ->type_name("FILE");

    drives = app.add_subcommand("drives", "List the supported drives");
    drives->add_flag("--all", o.all, "Also list every other disk and why it is not served");
    status = app.add_subcommand("status", "Show the selected drive's state");
    keys = app.add_subcommand("keys", "List the registered unlock keys");

    add = app.add_subcommand("add", "Register an unlock key");
    // add, delete and clear all store their kind in the same field. They cannot overwrite each
    // other, since one run takes a single command.
    add->add_option("kind", o.kind, "card, password or ap")
        ->required()
        ->check(CLI::IsMember({"card", "password", "ap"}));
    add->add_option("--slot", o.slot, "Slot 1..20 (default: the first free one)")->check(CLI::Range(1, 20));
    add->add_option("--comment", o.comment, "Comment stored with the key (at most 120 bytes of UTF-8)");
    // Has no range check in the parser, unlike --slot: a number outside 1..1096 gets through the
    // parse and reaches the add command.
    days = add->add_option("--days", o.days, "Effective days: the key stops working after 1..1096 days");
    add->add_flag("--auto-reset", o.autoReset, "Restart the effective days at each unlock (needs --days)");
    add->add_flag("--read-only", o.readOnly, "Unlock read-only (when setting.ini offers it)");
    add->add_flag("--admin", o.admin, "Administrator key (when setting.ini offers the choice)");
    // CLI11 looks "--admin" up by name at this moment, so that flag must be added first; otherwise
    // building the grammar throws.
    add->add_flag("--no-admin", o.noAdmin, "Ordinary key (when setting.ini offers the choice)")->excludes("--admin");
    add->add_flag("--password-stdin", o.passwordStdin, "Read the password from one line of standard input");
    add->add_option("--ssid", o.ssid, "ap: the access point to register");
    add->add_flag("--use-password", o.usePassword, "ap: test and store a password for an open access point");

    remove = app.add_subcommand("delete", "Delete one unlock key");
    remove->add_option("kind", o.kind, "card, password or ap")
        ->required()
        ->check(CLI::IsMember({"card", "password", "ap"}));
    // Required here though optional for add: a free slot can be picked for a new key, but which
    // key to delete has to be said.
    remove->add_option("--slot", o.slot, "Slot 1..20")->required()->check(CLI::Range(1, 20));

    clear = app.add_subcommand("clear", "Delete every key (all) or every key of one kind");
    clear->add_option("kind", o.kind, "all, card, password or ap")
        ->required()
        ->check(CLI::IsMember({"all", "card", "password", "ap"}));

    // A local is enough for the parent, as only its subcommands are asked parsed() later. It needs
    // one of them, so `registerle comment` alone fails the parse; `log` below works the same way.
    CLI::App* comment = app.add_subcommand("comment", "Show or set the SSD comment");
    comment->require_subcommand(1);
    commentShow = comment->add_subcommand("show", "Print the SSD comment");
    commentSet = comment->add_subcommand("set", "Write the SSD comment (at most 360 bytes of UTF-8)");
    commentSet->add_option("text", o.commentText, "The new comment")->required();

    CLI::App* log = app.add_subcommand("log", "The drive's security log");
    log->require_subcommand(1);
    logShow = log->add_subcommand("show", "Print the security log, oldest event first (--json: a document)");
    // One argument is split at the commas and each piece is checked by itself: power,nfc passes,
    // power,door fails. The names are the keys listed for LogEventKindKey, so a new kind needs its
    // key here as well.
    logShow
        ->add_option("--kind", o.logKinds, "Only these kinds: power, clock, nfc, user, usb, ap, lock, erase, unknown")
        ->delimiter(',')
        ->check(CLI::IsMember({"power", "clock", "nfc", "user", "usb", "ap", "lock", "erase", "unknown"}));
    // The checks of --since and --until differ only in the end of the day a bare date stands for.
    // Each looks at its own value, so the parser does not notice a start later than the end.
    logShow->add_option("--since", o.logSince, "From this local date or time on (yyyy-mm-dd[Thh:mm[:ss]], inclusive)")
        ->check(LogBound(false));
    logShow->add_option("--until", o.logUntil, "Up to this local date or time (a date: its whole day; inclusive)")
        ->check(LogBound(true));
    logSave = log->add_subcommand("save", "Save the security log: the log text file, CSV or a JSON document");
    logSave->add_option("file", o.logFile, "The file to write")->required();
    logSave->add_flag("--force", o.force, "Replace the file if it exists");
    logDelete =
        log->add_subcommand("delete", "Delete the security log in the drive (when setting.ini has DeleteLog=1)");
    logSave->add_option("--format", o.logFormat, "text (the log file, default), csv or json")
        ->check(CLI::IsMember({"text", "csv", "json"}));

    diagnose = app.add_subcommand("diagnose", "Why no drive is listed: every check, what it found and the fix");
    report = app.add_subcommand("report", "Write one file for a bug report: versions, disks, diagnosis, last trace");
    report->add_option("file", o.reportFile, "The file to write")->required();
    report->add_flag("--force", o.force, "Replace the file if it exists");
    report->add_option("--with-trace", o.reportTrace, "Put this trace (recorded with --trace) in the report");
  }
};

// The start-up guard's findings are refusals: they go to standard error.
class GuardMessages final : public Prompter {
 public:
  explicit GuardMessages(std::ostream& err) : err_(err) {}
  // Shows the question as a message and declines it without asking, so --yes, which acts in
  // CliPrompter, has no say in the start-up check.
  PromptAnswer Confirm(std::string_view text) override {
    Inform(text);
    return PromptAnswer::Cancel;
  }
  void Inform(std::string_view text) override { err_ << text << '\n'; }

 private:
  std::ostream& err_;
};

// Carries over only what the context can override. The user's own --settings and --lang are passed
// to ReadStartSettings as separate arguments.
ProgramStartOptions StartOptions(const CliContext& context) {
  ProgramStartOptions start;
  start.installedSettings = context.settingsPath;
  start.localeName = context.localeName;
  return start;
}

// Picks the command by the subcommand that was parsed; only one can be, so the order of the tests
// does not matter. A new command that works on a selected drive needs a line here besides its
// entry in Grammar, or it ends in kExitUsage. drives, diagnose and report have been dealt with
// before this point.
int RunDriveCommand(Grammar& grammar, CommandEnv& env, SelectedDrive& drive) {
  if (grammar.status->parsed()) return RunStatusCommand(env, drive);
  if (grammar.keys->parsed()) return RunKeysCommand(env, drive);
  if (grammar.add->parsed()) return RunAddCommand(env, drive);
  if (grammar.remove->parsed()) return RunDeleteCommand(env, drive);
  if (grammar.clear->parsed()) return RunClearCommand(env, drive);
  if (grammar.commentShow->parsed()) return RunCommentShowCommand(env, drive);
  if (grammar.commentSet->parsed()) return RunCommentSetCommand(env, drive);
  if (grammar.logShow->parsed()) return RunLogShowCommand(env, drive);
  if (grammar.logSave->parsed()) return RunLogSaveCommand(env, drive);
  if (grammar.logDelete->parsed()) return RunLogDeleteCommand(env, drive);
  return kExitUsage;
}

// Detection comes first because both the list and the choice build on it. `drives` leaves before
// Select, so it works with no drive or several attached, where there is no single drive to pick.
int RunOnDrives(Grammar& grammar, CommandEnv& env, DriveChoice& choice) {
  if (const int failed = choice.Detect()) return failed;
  if (grammar.drives->parsed()) return RunDrivesCommand(env, choice.Detected(), choice.AccessDenied());

  // A drive of the direct family keeps no log: say so rather than that it is not served.
  if ((grammar.logShow->parsed() || grammar.logSave->parsed()) && choice.PicksDirectFamilyDrive()) {
    env.err << GetCatalogueText("ID_NOT_SUPPORT_LOG") << '\n';
    return kExitDriveFailure;
  }
  SelectedDrive drive;
  if (const int failed = choice.Select(drive)) return failed;
  const int code = RunDriveCommand(grammar, env, drive);
  // Reached whether the command succeeded or failed, but not after a failed detection or
  // selection. The command's code is already fixed and is returned unchanged.
  choice.ReportStoreProblem();
  return code;
}

// The diagnosis (and the report) says running tools as findings rather than stopping at them.
int RunDiagnose(CliOptions& options, CliContext& context, const TSettingIni& settings, bool report) {
  // Created on each call but used only when the context brings no terminal. It stands before the
  // prompter, which keeps a reference to the terminal and so must be destroyed first.
  ProcessTerminal processTerminal(*context.in);
  Terminal& terminal = context.terminal != nullptr ? *context.terminal : processTerminal;
  CliPrompter prompter(*context.out, *context.err, terminal, options.yes);
  CommandEnv env{options,      *context.in, *context.out,
                 *context.err, terminal,    context.clock != nullptr ? *context.clock : DefaultClock(),
                 prompter,     settings};
  NamedLockSpace& space = context.lockSpace != nullptr ? *context.lockSpace : DefaultLockSpace();
  return report ? RunReportCommand(env, context, space) : RunDiagnoseCommand(env, context, space);
}

int RunParsed(Grammar& grammar, CliOptions& options, CliContext& context) {
  // The installed setting.ini is policy; --settings may only hide more.
  const StartSettings start = ReadStartSettings(StartOptions(context), options.settings, options.language);
  const TSettingIni& settings = start.settings;
  // The counts are read after the parse and turned into plain flags, so that the commands can tell
  // a given option from a default without knowing the grammar.
  options.daysGiven = grammar.days->count() > 0;
  options.virtualDriveGiven = grammar.virtualDriveOption->count() > 0;

  std::ostream& out = *context.out;
  std::ostream& err = *context.err;
  // The settings come first because every later step depends on them; a refusal stops diagnose and
  // report as well.
  if (!start.refusal.empty()) {
    err << start.refusal << '\n';
    return kExitUsage;
  }
  // Checked before the search for running tools and before any drive is detected, so a bad
  // combination of options costs nothing. The problem converts to true when there is one, and its
  // kind of failure decides the exit code.
  if (const SourceProblem problem = CheckSourceOptions(SourceOptions(options, context, DefaultClock()))) {
    err << problem.sentence << '\n';
    return ExitCodeOf(problem.failure);
  }
  // Leaves before the check for running tools, so both commands also work while another instance
  // is busy.
  if (grammar.diagnose->parsed() || grammar.report->parsed())
    return RunDiagnose(options, context, settings, grammar.report->parsed());
  // Only one tool of the family works on drives at a time: the tool's own name is held until the
  // command ends, and a running sibling (or another instance) stops the command before any drive is touched.
  GuardMessages guardMessages(err);
  const ConcurrentToolsResult tools =
      CheckConcurrentTools(guardMessages, context.lockSpace != nullptr ? *context.lockSpace : DefaultLockSpace());
  if (tools.mustTerminate) return kExitBusy;

  ProcessTerminal processTerminal(*context.in);
  Terminal& terminal = context.terminal != nullptr ? *context.terminal : processTerminal;
  CliPrompter prompter(out, err, terminal, options.yes);
  CommandEnv env{options,  *context.in, out, err, terminal, context.clock != nullptr ? *context.clock : DefaultClock(),
                 prompter, settings};

  DriveChoice choice(env, context);
  // RunOnDrives runs to its end before Finish is called, as its result is the argument. Finish
  // therefore sees the code of every way out, a failed detection included, and what it returns
  // becomes the exit code.
  return choice.Finish(RunOnDrives(grammar, env, choice));
}

// Arguments CLI11 left over when it asked for a subcommand: the first one is a command it does not know.
std::optional<std::string> UnknownCommand(const Grammar& grammar) {
  // Words that begin with a dash are unknown options, not commands: from --foo kyes the answer is
  // kyes. When nothing but options is left there is no command to name, and CLI11's own message is
  // used.
  for (const std::string& word : grammar.app.remaining())
    if (!word.empty() && word.front() != '-') return word;
  return std::nullopt;
}

// Whatever was printed must have arrived: a full disk or a closed pipe is an error of its own.
// It replaces only success, so that exit code 10 means the work was done and just its report is
// lost; a command that failed keeps its reason.
int FinishOutput(CliContext& context, int code) {
  // Buffered text can still fail to be written, so good() is only worth asking after the flush.
  context.out->flush();
  if (context.out->good()) return code;
  *context.err << GetCatalogueText("ID_CLI_OUTPUT_FAILED") << '\n';
  return code == kExitSuccess ? kExitOutput : code;
}

}  // namespace

// The in, out and err pointers of the context must be set, as they are used without a test; the
// terminal, clock and lock space may be null and are then replaced by the process's own.
int RunCli(int argc, const char* const* argv, CliContext& context) {
  // Before anything of the user's is read: the settings, the command line, the locale's language
  // only as far as choosing English or Japanese.
  if (const std::string refusal =
          RaisedStartRefusal("ID_RAISED_PRIVILEGES_CLI", context.secureStart, context.localeName);
      !refusal.empty()) {
    *context.err << refusal << '\n';
    // Returns without FinishOutput, as nothing has been written to standard output yet.
    return kExitRefused;
  }
  // The command line's own sentences come from the catalogue too, before the settings choose its language.
  LoadLanguageCatalogue();
  // Declared before the grammar, which holds references into it, and therefore destroyed after it.
  CliOptions options;
  Grammar grammar(options);
  int code = kExitSuccess;
  try {
    grammar.app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // A missing argument, such as `add` without its kind, is a RequiredError too. No stray word is
    // left over then, so `unknown` stays empty and CLI11 explains the error itself.
    const std::optional<std::string> unknown =
        dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ? UnknownCommand(grammar) : std::nullopt;
    if (unknown) {
      *context.err << SayInCatalogue(Sentence{"ID_CLI_UNKNOWN_COMMAND", {Shown(*unknown)}}) << '\n';
      code = kExitUsage;
    } else {
      // exit prints help and version to the output stream and returns 0 for them; real errors go
      // to the error stream. CLI11 has a separate number for each sort of error, and all of them
      // become kExitUsage here.
      code = grammar.app.exit(error, *context.out, *context.err) == 0 ? kExitSuccess : kExitUsage;
    }
    return FinishOutput(context, code);
  }
  try {
    code = RunParsed(grammar, options, context);
  } catch (const std::exception& error) {
    *context.err << "registerle: " << Shown(error.what()) << '\n';
    // What was printed before the exception is still flushed below; a failure there adds its
    // message but does not replace this code.
    code = kExitError;
  }
  return FinishOutput(context, code);
}

// Sets only the three streams and leaves the rest of the context at its defaults. The context is a
// local, which is enough because the command has ended when the call returns.
int RunCli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
  CliContext context;
  context.in = &in;
  context.out = &out;
  context.err = &err;
  return RunCli(argc, argv, context);
}

}  // namespace rle::cli
