/*
 * Turns start-up options into one device environment: a replayed trace, a virtual drive, an
 * environment the caller supplies or the machine's own, tried in that order. CheckSourceOptions
 * has to pass before Open, which does not test for clashing options and would let a replay win
 * over a virtual drive. Faults parsed while opening wait in the object until a selection hook or
 * ArmFaults injects them. Finish tells of trouble that shows only at the end of a run. A default
 * SourceProblem means success and tests false.
 */
#include "app/DriveSource.h"

#include "app/LanguageCatalogue.h"
#include "platform/SystemEnvironment.h"
#include "platform/virtual/VirtualBus.h"
#include "support/SecureRandom.h"
#include "support/Utf.h"
#include "trace/ReplayEnvironment.h"
#include "trace/TracingEnvironment.h"
#include "virtualdrive/FaultPlanText.h"
#include "virtualdrive/LogHistory.h"
#include "virtualdrive/VirtualDriveFactory.h"

namespace rle {
namespace {

std::string Shown(std::string_view text) { return EscapeForTerminal(text); }

// Goes through UTF-8 rather than the platform's narrow encoding. The view points into the local
// string, which lives until the escaped copy is made.
std::string ShownPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return Shown(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

SourceProblem Problem(SourceFailure failure, std::string id, std::vector<std::string> values = {}) {
  return {failure, SayInCatalogue(Sentence{std::move(id), std::move(values)})};
}

Clock& ClockOf(const DriveSourceOptions& options) { return options.clock != nullptr ? *options.clock : DefaultClock(); }

}  // namespace

DriveSource::DriveSource(DriveSourceOptions options) : options_(std::move(options)) {}

// Tracing is still on here only if Finish did not run, for instance after a failed Open; the log
// belongs to the process and would otherwise keep the file.
DriveSource::~DriveSource() {
  if (tracing_) trace::ProcessTraceLog()->DetachFile();
  // The next user of the file must not wait for a probe thread that has not yet let go of the drive.
  if (virtualDrive_) virtualDrive_->ReleaseStateFile();
}

SourceProblem CheckSourceOptions(const DriveSourceOptions& options) {
  const bool noDrive = options.virtualDrive.empty();
  // An option given with an empty value differs from one left out, hence the separate flag.
  if (options.virtualDriveGiven && noDrive)
    return Problem(SourceFailure::Usage, "ID_OPTION_NEEDS_FILE", {"virtual-drive"});
  if (!options.replayFile.empty() && !noDrive)
    return Problem(SourceFailure::Usage, "ID_OPTION_EXCLUDES", {"replay", "virtual-drive"});
  if (!options.virtualFaults.empty() && noDrive)
    return Problem(SourceFailure::Usage, "ID_OPTION_NEEDS_VIRTUAL_DRIVE", {"virtual-faults"});
  if (options.virtualLogDays > 0 && noDrive)
    return Problem(SourceFailure::Usage, "ID_OPTION_NEEDS_VIRTUAL_DRIVE", {"virtual-log-history"});
  // Zero seconds counts as a given option and only a negative number means none, unlike the log
  // days, where zero means none.
  if (options.virtualCardSeconds >= 0 && noDrive)
    return Problem(SourceFailure::Usage, "ID_OPTION_NEEDS_VIRTUAL_DRIVE", {"virtual-card"});
  return {};
}

SourceProblem DriveSource::StartVirtualDrive() {
  // Parsed before the drive is loaded, so a bad plan is refused before a state file is opened or
  // created.
  if (!options_.virtualFaults.empty()) {
    std::string error;
    const std::optional<vdrive::ArmedFaults> armed = vdrive::ParseFaultPlanText(options_.virtualFaults, error);
    if (!armed) return Problem(SourceFailure::Usage, "ID_BAD_FAULT_PLAN", {error});
    faults_ = armed->plan;
    faultsAtSelection_ = armed->atSelection;
  }
  vdrive::VirtualDriveOptions drive;
  drive.clock = &ClockOf(options_);
  vdrive::LoadedDrive loaded = vdrive::LoadOrCreateVirtualDrive(options_.virtualDrive, drive);
  if (!loaded.drive)
    return Problem(loaded.busy ? SourceFailure::Busy : SourceFailure::NoDrive, "ID_VIRTUAL_DRIVE_FAILED",
                   {Shown(loaded.error)});
  virtualDrive_ = loaded.drive;
  created_ = loaded.created;
  if (options_.virtualLogDays > 0)
    virtualDrive_->ReplaceLog(vdrive::PlausibleLogHistory(virtualDrive_->ClockSeconds(), options_.virtualLogDays));
  if (options_.virtualCardSeconds >= 0) {
    vdrive::WorldCard card;
    card.type = 1;
    // The card gets a new random id at each start.
    SecureRandomBytes(card.id);
    virtualDrive_->PlaceCard(card, static_cast<std::uint32_t>(options_.virtualCardSeconds) * 1000u);
  }
  bus_ = virt::VirtualBus::Create();
  // A path such as "work/office.json" gives "office"; one ending in a slash has no stem and falls
  // back to "demo".
  const std::string name = std::filesystem::path(options_.virtualDrive).stem().string();
  virtualDrivePath_ = vdrive::AttachToBus(*bus_, name.empty() ? "demo" : name, virtualDrive_);
  environment_ = bus_->Environment();
  return {};
}

SourceProblem DriveSource::StartReplay() {
  std::string error;
  replay_ = trace::Replay::Load(options_.replayFile, error);
  if (!replay_)
    return Problem(SourceFailure::Usage, "ID_REPLAY_UNUSABLE", {ShownPath(options_.replayFile), Shown(error)});
  environment_ = replay_->Environment();
  return {};
}

SourceProblem DriveSource::Open() {
  if (!options_.traceFile.empty()) {
    std::string error;
    if (!trace::ProcessTraceLog()->AttachFile(options_.traceFile, error))
      return Problem(SourceFailure::Error, "ID_TRACE_NOT_WRITTEN", {ShownPath(options_.traceFile), Shown(error)});
    // Set only after the file is attached, so a failed attach leads to no detach later.
    tracing_ = true;
  }
  if (!options_.replayFile.empty()) {
    if (SourceProblem failed = StartReplay()) return failed;
  } else if (!options_.virtualDrive.empty()) {
    if (SourceProblem failed = StartVirtualDrive()) return failed;
  } else if (options_.systemEnvironment) {
    environment_ = options_.systemEnvironment();
  } else if (HasSystemEnvironment()) {
    environment_ = MakeSystemEnvironment();
  } else {
    return Problem(SourceFailure::NoDrive, "ID_NO_DEVICE_LAYER");
  }
  // The process keeps its last exchanges for a bug report, and the trace file gets them as they come.
  environment_ = trace::TraceEnvironment(environment_, trace::ProcessTraceLog(), ClockOf(options_));
  return {};
}

// Does nothing without both a plan and a virtual drive. The plan is kept, so a later call injects
// it again.
void DriveSource::Arm() {
  if (faults_ && virtualDrive_) virtualDrive_->InjectFaults(*faults_);
}

// The plan's own flag decides whether this hook or AfterSelection arms it; ArmFaults ignores the
// flag.
void DriveSource::BeforeSelection() {
  if (faultsAtSelection_) Arm();
}

void DriveSource::AfterSelection() {
  if (!faultsAtSelection_) Arm();
}

void DriveSource::ArmFaults() { Arm(); }

std::vector<std::string> DriveSource::AccessProblems(const std::vector<DriveInfo>& rejected) const {
  if (!OnMachine()) return {};  // a virtual or replayed drive needs no rights
  if (options_.accessProblems) return options_.accessProblems(rejected);
  return SayEachInCatalogue(SystemAccessProblems(rejected));
}

std::string DriveSource::StoreProblem() const {
  if (!virtualDrive_) return {};
  const std::string problem = virtualDrive_->LastStoreError();
  return problem.empty() ? std::string() : SayInCatalogue(Sentence{"ID_STATE_NOT_SAVED", {Shown(problem)}});
}

// Each problem is passed to say, but only the first is returned: if the trace file fails and the
// replay also diverged, the caller gets the trace problem.
SourceProblem DriveSource::Finish(const std::function<void(const std::string&)>& say) {
  SourceProblem first;
  const auto note = [&](SourceProblem problem) {
    say(problem.sentence);
    if (!first) first = std::move(problem);
  };
  if (tracing_) {
    // Cleared before detaching, so neither the destructor nor a second call detaches again.
    tracing_ = false;
    if (!trace::ProcessTraceLog()->DetachFile())
      note(Problem(SourceFailure::Error, "ID_TRACE_NOT_WRITTEN", {ShownPath(options_.traceFile), "write error"}));
  }
  if (replay_ && !replay_->Divergence().empty())
    note(Problem(SourceFailure::DriveFailure, "ID_REPLAY_DIVERGED", {Shown(replay_->Divergence())}));
  return first;
}

}  // namespace rle
