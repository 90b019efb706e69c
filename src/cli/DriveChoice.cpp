/*
 * Takes a command from the drive source to one selected drive, and turns failures into a sentence
 * on `err` and an exit code. Detect opens the source and fills detection_, which Select,
 * AccessDenied and PicksDirectFamilyDrive read, so it has to run first. Select matches --drive
 * against the served drives, or takes the only one, and then reads it. Finish ends the source's
 * run and can turn a command's success into a failure.
 */
#include "cli/DriveChoice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <ostream>

#include "app/LanguageCatalogue.h"
#include "cli/ExitCodes.h"
#include "cli/Reports.h"
#include "cli/Terminal.h"
#include "support/Utf.h"

namespace rle::cli {
namespace {

// The sizes are compared first because std::equal would read past a shorter `b`. The casts are
// needed since toupper is undefined for a negative char, which a byte of UTF-8 text can be.
bool SameLetter(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

DriveSourceOptions SourceOptions(const CliOptions& options, const CliContext& context, Clock& clock) {
  DriveSourceOptions source;
  source.virtualDrive = options.virtualDrive;
  source.virtualDriveGiven = options.virtualDriveGiven;
  source.virtualFaults = options.virtualFaults;
  source.virtualLogDays = options.virtualLogDays;
  source.virtualCardSeconds = options.virtualCardSeconds;
  source.traceFile = options.traceFile;
  source.replayFile = options.replayFile;
  // Handed on by address: the clock has to outlive the source built from these options.
  source.clock = &clock;
  source.systemEnvironment = context.systemEnvironment;
  source.accessProblems = context.accessProblems;
  return source;
}

// None maps to success, which lets Finish pass a problem that is none straight through.
int ExitCodeOf(SourceFailure failure) {
  switch (failure) {
    case SourceFailure::None: return kExitSuccess;
    case SourceFailure::Usage: return kExitUsage;
    case SourceFailure::NoDrive: return kExitNoDrive;
    case SourceFailure::Busy: return kExitBusy;
    case SourceFailure::Error: return kExitError;
    case SourceFailure::DriveFailure: return kExitDriveFailure;
  }
  return kExitError;
}

DriveChoice::DriveChoice(CommandEnv& env, CliContext& context)
    : env_(env), source_(SourceOptions(env.options, context, env.clock)) {}

int DriveChoice::Refuse(const SourceProblem& problem) {
  env_.err << problem.sentence << '\n';
  return ExitCodeOf(problem.failure);
}

// The source is finished whatever `code` is, but its failure counts only after a success: a
// command that ended with kExitRefused keeps that code.
int DriveChoice::Finish(int code) {
  const SourceProblem problem = source_.Finish([this](const std::string& sentence) { env_.err << sentence << '\n'; });
  return code == kExitSuccess ? ExitCodeOf(problem.failure) : code;
}

int DriveChoice::Detect() {
  if (const SourceProblem problem = source_.Open()) return Refuse(problem);
  // Said on `err`, so that `out` holds only the command's own text or JSON.
  if (source_.CreatedVirtualDrive())
    env_.err << SayInCatalogue(Sentence{"ID_VIRTUAL_DRIVE_CREATED", {Shown(env_.options.virtualDrive)}}) << '\n';
  try {
    detection_ = EnumerateAndDetectDrives(source_.Environment());
  } catch (const std::exception& error) {
    // An exception from the enumeration ends here as a drive failure; the assignment did not
    // happen, so detection_ keeps what it held.
    env_.err << SayInCatalogue(Sentence{"ID_CLI_DETECTION_FAILED", {error.what()}}) << '\n';
    return kExitDriveFailure;
  }
  return kExitSuccess;
}

// The answer is kept after the first call, so the reasons are said once even when several steps of
// a run ask.
bool DriveChoice::AccessDenied() {
  if (accessChecked_) return accessDenied_;
  accessChecked_ = true;
  std::vector<DriveInfo> records;
  // Only disks that detection turned away are asked about; a served drive needs no explanation.
  for (const DiskReport& disk : detection_.disks)
    if (disk.rejection != DriveRejection::None) records.push_back(disk.record);
  const std::vector<std::string> problems = source_.AccessProblems(records);
  for (const std::string& problem : problems) env_.err << problem << '\n';
  accessDenied_ = !problems.empty();
  return accessDenied_;
}

// Tries a disk number, then the exact path, then the drive letter in either case. "2" is compared
// with disk numbers only, while "2x" is not used up by from_chars and goes on to the path. For a
// drive with the letter "D", both "d" and "d:" match.
bool DriveChoice::Matches(const DriveInfo& drive, const std::string& wanted) const {
  int number = -1;
  const auto [end, error] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
  if (error == std::errc() && end == wanted.data() + wanted.size()) return drive.DiskNumber == number;
  if (Utf16ToUtf8(drive.Path.View()) == wanted) return true;
  const std::string letter = FirstDriveLetter(drive);
  if (letter.empty()) return false;
  if (SameLetter(letter, wanted) || SameLetter(letter + ":", wanted)) return true;
  return letter == wanted;  // a mount point
}

// Missing rights take precedence over the caller's code, as they may be why the drive was not
// found.
int DriveChoice::NotFound(int otherwise) { return AccessDenied() ? kExitPermission : otherwise; }

// Follows Select's order: a served drive that fits the name wins, then the first disk that fits
// decides. Without a name there must be no served drive and exactly one direct disk; with two of
// them the choice is open and the answer is false.
bool DriveChoice::PicksDirectFamilyDrive() const {
  const std::string& wanted = env_.options.drive;
  const auto direct = [](const DiskReport& disk) { return disk.rejection == DriveRejection::NoVendorCommands; };
  if (!wanted.empty()) {
    for (const ServedDrive& served : detection_.drives)
      if (Matches(*served.record, wanted)) return false;
    for (const DiskReport& disk : detection_.disks)
      if (Matches(disk.record, wanted)) return direct(disk);
    return false;
  }
  if (!detection_.drives.empty()) return false;
  return std::count_if(detection_.disks.begin(), detection_.disks.end(), direct) == 1;
}

int DriveChoice::Select(SelectedDrive& drive) {
  ServedDrive* chosen = nullptr;
  const std::string& wanted = env_.options.drive;
  if (!wanted.empty()) {
    for (ServedDrive& served : detection_.drives)
      if (Matches(*served.record, wanted)) chosen = &served;
    if (chosen == nullptr) {
      for (const DiskReport& disk : detection_.disks) {
        // A disk that is there but not served gets its rejection as the reason; the "no such
        // drive" message is left for names that fit no disk.
        if (!Matches(disk.record, wanted)) continue;
        env_.err << SayInCatalogue(
                        Sentence{"ID_CLI_DISK_NOT_SERVED",
                                 {std::to_string(disk.record.DiskNumber), std::string(RejectionText(disk.rejection))}})
                 << '\n';
        return NotFound(kExitNoDrive);
      }
      env_.err << SayInCatalogue(Sentence{"ID_CLI_NO_SUCH_DRIVE", {Shown(wanted)}}) << '\n';
      return NotFound(kExitNoDrive);
    }
  } else if (detection_.drives.size() == 1) {
    chosen = &detection_.drives.front();
  } else if (detection_.drives.empty()) {
    // Asked first because AccessDenied has then named the reasons, and a request to connect the
    // SSD would mislead.
    if (AccessDenied()) return kExitPermission;
    env_.err << NoSupportedDriveText() << '\n';
    return kExitNoDrive;
  } else {
    env_.err << GetCatalogueText("ID_CLI_SEVERAL_DRIVES") << '\n';
    for (const ServedDrive& served : detection_.drives) env_.err << "  " << Shown(DriveCaption(*served.record)) << '\n';
    return kExitNoDrive;
  }

  // Borrowed: detection_ keeps the session, so `drive` must not be used after this object is gone
  // or detects again.
  drive.session = chosen->session.get();
  source_.BeforeSelection();
  drive.selection = SelectDrive(*drive.session, env_.prompter);
  // Counted from here, the plan's command indices are those of the command's own work.
  source_.AfterSelection();
  if (!drive.selection.opened) {
    env_.err << GetCatalogueText("ID_CLI_DRIVE_NOT_OPENED") << '\n';
    return kExitDriveFailure;
  }
  return kExitSuccess;
}

void DriveChoice::ReportStoreProblem() {
  if (const std::string problem = source_.StoreProblem(); !problem.empty()) env_.err << problem << '\n';
}

}  // namespace rle::cli
