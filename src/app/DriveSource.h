#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveInfo.h"
#include "support/Clock.h"
#include "virtualdrive/VirtualDrive.h"

namespace rle::trace {
class Replay;
}
namespace rle::virt {
class VirtualBus;
}

namespace rle {

// Where the drives come from, as the program's options say.
struct DriveSourceOptions {
  std::string virtualDrive;          // --virtual-drive FILE (UTF-8)
  bool virtualDriveGiven = false;    // the option was given, even without a file name
  std::string virtualFaults;         // --virtual-faults PLAN (docs/virtual-drive-faults.md)
  int virtualLogDays = 0;            // > 0: the virtual drive's log becomes this many days of history
  int virtualCardSeconds = -1;       // >= 0: a new card is laid on the virtual drive after this long
  std::filesystem::path traceFile;   // --trace: every exchange is written there
  std::filesystem::path replayFile;  // --replay: a trace stands in for the drives
  Clock* clock = nullptr;            // null: DefaultClock()
  // The machine's drives when neither a virtual drive nor a replay is given; null: the system's.
  std::function<DeviceEnvironment()> systemEnvironment;
  // Why the machine's drives that look like ours could not be used; null: the system's word.
  std::function<std::vector<std::string>(const std::vector<DriveInfo>&)> accessProblems;
};

// What went wrong while setting up the drives; each program makes its own exit code of it.
enum class SourceFailure {
  None,
  Usage,         // options that do not fit together, a fault plan or trace that cannot be read
  NoDrive,       // no drive layer here, or a virtual drive file that cannot be used
  Busy,          // another process works on the virtual drive file
  Error,         // a trace file that cannot be written
  DriveFailure,  // the drives could not be listed, or a replay left its trace
};

// A failure and the sentence that says it, in the current language.
struct SourceProblem {
  SourceFailure failure = SourceFailure::None;
  std::string sentence;
  explicit operator bool() const { return failure != SourceFailure::None; }
};

// Options that need another one (a fault plan without a virtual drive); checked before anything is
// opened.
SourceProblem CheckSourceOptions(const DriveSourceOptions& options);

// The drive environment of a run, for both programs: the machine's drives, a virtual drive (with its
// faults, card and log history) or a replayed trace, every exchange kept by the process's trace log
// and written to the --trace file.
class DriveSource {
 public:
  explicit DriveSource(DriveSourceOptions options);
  ~DriveSource();
  DriveSource(const DriveSource&) = delete;
  DriveSource& operator=(const DriveSource&) = delete;

  // Opens the trace file and the drives. The environment is ready when no problem is returned.
  SourceProblem Open();
  const DeviceEnvironment& Environment() const { return environment_; }

  // The machine's own drives (not a virtual drive, not a replay).
  bool OnMachine() const { return !virtualDrive_ && !replay_; }
  // A fresh virtual drive was made because its file did not exist.
  bool CreatedVirtualDrive() const { return created_; }
  const std::shared_ptr<virt::VirtualBus>& Bus() const { return bus_; }
  const std::shared_ptr<vdrive::VirtualDrive>& VirtualDrive() const { return virtualDrive_; }
  const std::string& VirtualDrivePath() const { return virtualDrivePath_; }

  // The --virtual-faults plan is armed once: before the drive is selected when the plan says
  // at-selection, else once the selection is done (its command indices then count the work that
  // follows). ArmFaults arms it now, whatever the plan says.
  void BeforeSelection();
  void AfterSelection();
  void ArmFaults();

  // Why machine drives that look like ours could not be used, one text each; none on a virtual
  // drive or a replay.
  std::vector<std::string> AccessProblems(const std::vector<DriveInfo>& rejected) const;
  // A change the virtual drive could not keep in its state file, said with the reason; "" when none.
  std::string StoreProblem() const;

  // Ends the trace file and checks that a replay followed its trace: each problem is said through
  // `say`; the first one is returned.
  SourceProblem Finish(const std::function<void(const std::string&)>& say);

 private:
  SourceProblem StartVirtualDrive();
  SourceProblem StartReplay();
  void Arm();

  DriveSourceOptions options_;
  DeviceEnvironment environment_;
  std::shared_ptr<virt::VirtualBus> bus_;
  std::shared_ptr<vdrive::VirtualDrive> virtualDrive_;
  std::string virtualDrivePath_;
  bool created_ = false;
  std::optional<vdrive::FaultPlan> faults_;
  bool faultsAtSelection_ = false;
  std::shared_ptr<trace::Replay> replay_;
  bool tracing_ = false;
};

}  // namespace rle
