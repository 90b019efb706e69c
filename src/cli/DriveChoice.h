#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DriveSource.h"
#include "app/flows/DriveService.h"
#include "cli/Cli.h"
#include "cli/Command.h"

namespace rle::cli {

// The drive source the options and the context describe.
DriveSourceOptions SourceOptions(const CliOptions& options, const CliContext& context, Clock& clock);
// The command line's exit code for a failure of the drive source.
int ExitCodeOf(SourceFailure failure);

// The drives a command runs against: those of the drive source (the machine's, a virtual drive or a
// replayed trace), the detection over them, and the one --drive (or being the only one) selects.
class DriveChoice {
 public:
  DriveChoice(CommandEnv& env, CliContext& context);
  DriveChoice(const DriveChoice&) = delete;
  DriveChoice& operator=(const DriveChoice&) = delete;

  // Sets up the drives and detects them; an exit code when that fails, else 0.
  int Detect();
  const Detection& Detected() const { return detection_; }
  // For the diagnosis, which reads the served drives' sessions.
  Detection& DetectedDrives() { return detection_; }
  std::shared_ptr<DevicePlatform> Platform() const { return source_.Environment().platform; }
  // Arms the --virtual-faults plan now (the diagnosis's reads are its commands).
  void ArmFaults() { source_.ArmFaults(); }
  // Drives that look like ours could not be used for lack of rights; the reasons have been said.
  bool AccessDenied();

  // Picks the drive and reads it as selection does; an exit code when there is none, else 0.
  int Select(SelectedDrive& drive);
  // Whether the drive Select would pick is one of the direct family, which is not served (it has
  // no vendor commands) but is the drive the user means: --drive names it, or it is the only one.
  bool PicksDirectFamilyDrive() const;

  // A change the virtual drive could not keep in its state file is named with the file and the
  // reason (the drive itself only reports a failed command).
  void ReportStoreProblem();

  // Ends the run's trace file and says where a replay left its trace; the command's exit code, or
  // the drive failure a left replay makes of success.
  int Finish(int code);

 private:
  // The exit code of a failure, after saying it.
  int Refuse(const SourceProblem& problem);
  bool Matches(const DriveInfo& drive, const std::string& wanted) const;
  int NotFound(int otherwise);

  CommandEnv& env_;
  DriveSource source_;
  Detection detection_;
  bool accessChecked_ = false;
  bool accessDenied_ = false;
};

}  // namespace rle::cli
