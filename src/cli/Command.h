#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingIni.h"
#include "app/flows/DriveService.h"
#include "app/flows/KeyKind.h"
#include "cli/Cli.h"
#include "cli/CliPrompter.h"
#include "cli/Terminal.h"
#include "support/AtomicFile.h"

namespace rle::cli {

// Everything the command line was given.
struct CliOptions {
  // Global.
  std::string drive;
  std::string virtualDrive;
  bool virtualDriveGiven = false;  // --virtual-drive was given, even without a file name
  int virtualCardSeconds = -1;     // -1: no card is laid on the virtual drive
  std::string virtualFaults;       // a fault plan for the virtual drive (docs/virtual-drive-faults.md)
  int virtualLogDays = 0;          // > 0: the virtual drive's log becomes this many days of history
  bool json = false;
  bool yes = false;
  std::string language;
  std::string settings;
  std::string traceFile;   // --trace: every exchange with the drives is written there
  std::string replayFile;  // --replay: a trace stands in for the drives
  // drives
  bool all = false;
  // add, delete, clear
  std::string kind;
  int slot = 0;  // 1..20; 0 when not given
  std::optional<std::string> comment;
  int days = 0;
  bool daysGiven = false;
  bool autoReset = false;
  bool readOnly = false;
  bool admin = false;
  bool noAdmin = false;
  bool passwordStdin = false;
  bool usePassword = false;
  std::optional<std::string> ssid;
  // comment, log
  std::string commentText;
  std::string logFile;
  std::vector<std::string> logKinds;  // log show --kind: power, clock, nfc, ...
  std::string logSince;               // log show --since, --until: local date or date and time
  std::string logUntil;
  std::string logFormat = "text";  // log save --format: text, csv, json
  std::string reportFile;          // report: the file to write
  std::string reportTrace;         // report --with-trace: a trace recorded before, instead of this run's
  bool force = false;              // log save: replace an existing file
};

// What every command works with.
struct CommandEnv {
  CliOptions& options;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  Terminal& terminal;
  Clock& clock;
  CliPrompter& prompter;
  TSettingIni settings;
};

// The selected drive, once its tables and state have been read.
struct SelectedDrive {
  TKTWSession* session = nullptr;
  DriveSelection selection;
};

// "card", "password", "ap" (also "all" for clear).
std::optional<KeyKind> ParseKind(const std::string& word);

// Commands that need no drive selection.
int RunDrivesCommand(CommandEnv& env, const Detection& detection, bool accessDenied);

// Commands on the selected drive.
int RunStatusCommand(CommandEnv& env, SelectedDrive& drive);
int RunKeysCommand(CommandEnv& env, SelectedDrive& drive);
int RunAddCommand(CommandEnv& env, SelectedDrive& drive);
int RunDeleteCommand(CommandEnv& env, SelectedDrive& drive);
int RunClearCommand(CommandEnv& env, SelectedDrive& drive);
int RunCommentShowCommand(CommandEnv& env, SelectedDrive& drive);
int RunCommentSetCommand(CommandEnv& env, SelectedDrive& drive);
int RunLogShowCommand(CommandEnv& env, SelectedDrive& drive);
int RunLogSaveCommand(CommandEnv& env, SelectedDrive& drive);
int RunLogDeleteCommand(CommandEnv& env, SelectedDrive& drive);

// Refuses (exit code) when the drive's alert state hides what a command needs; 0 otherwise.
int RefuseOnAlert(CommandEnv& env, const SelectedDrive& drive);
// An existing file is replaced only when --force says so or a person at the terminal agrees
// (`replace`). The question comes before the work; without a yes the writer itself refuses a name
// that is taken when the file is written.
int MayWriteFile(CommandEnv& env, const std::string& file, bool& replace);
// The message and exit code of a file the writer did not write: 4 for a name that is taken or a
// link it refused, 0 when it was written.
int FileNotWritten(CommandEnv& env, const std::string& file, WriteStatus status);

}  // namespace rle::cli
