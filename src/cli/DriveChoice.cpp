#include "cli/DriveChoice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <ostream>

#include "app/LanguageCatalogue.h"
#include "cli/CliTexts.h"
#include "cli/ExitCodes.h"
#include "platform/virtual/VirtualBus.h"
#include "support/SecureRandom.h"
#include "support/Utf.h"
#include "trace/ReplayEnvironment.h"
#include "trace/TracingEnvironment.h"
#include "virtualdrive/FaultPlanText.h"
#include "virtualdrive/LogHistory.h"
#include "virtualdrive/VirtualDriveFactory.h"

#ifdef __linux__
#include "platform/linux/DriveAccess.h"
#include "platform/linux/LinuxDeviceEnvironment.h"
#elif defined(_WIN32)
#include "platform/windows/AdminRights.h"
#include "platform/windows/WinDeviceEnvironment.h"
#endif

namespace rle::cli {
namespace {

bool SameLetter(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> DefaultAccessProblems(const std::vector<DriveInfo>& drives) {
#ifdef __linux__
  return SayEachInCatalogue(linuxdev::AccessProblemsOfSupportedModels(drives));
#elif defined(_WIN32)
  return SayEachInCatalogue(windows::AccessProblemsOfSupportedModels(drives, windows::RealDriveOpenProbe()));
#else
  (void)drives;
  return {};
#endif
}

}  // namespace

DriveChoice::~DriveChoice() {
  if (tracing_) trace::ProcessTraceLog()->DetachFile();
  // The next user of the file must not wait for a probe thread that has not yet let go of the drive.
  if (virtualDrive_) virtualDrive_->ReleaseStateFile();
}

int DriveChoice::StartVirtualDrive() {
  if (!env_.options.virtualFaults.empty()) {
    std::string error;
    const std::optional<vdrive::ArmedFaults> armed = vdrive::ParseFaultPlanText(env_.options.virtualFaults, error);
    if (!armed) {
      env_.err << Text(CliText::BadFaultPlan, error) << '\n';
      return kExitUsage;
    }
    faults_ = armed->plan;
    faultsAtSelection_ = armed->atSelection;
  }
  vdrive::VirtualDriveOptions options;
  options.clock = &env_.clock;
  vdrive::LoadedDrive loaded = vdrive::LoadOrCreateVirtualDrive(env_.options.virtualDrive, options);
  if (!loaded.drive) {
    env_.err << Text(CliText::VirtualDriveFailed, Shown(loaded.error)) << '\n';
    return loaded.busy ? kExitBusy : kExitNoDrive;
  }
  virtualDrive_ = loaded.drive;
  if (loaded.created) {
    env_.err << Text(CliText::VirtualDriveCreated, Shown(env_.options.virtualDrive)) << '\n';
  }
  if (env_.options.virtualLogDays > 0)
    virtualDrive_->ReplaceLog(vdrive::PlausibleLogHistory(virtualDrive_->ClockSeconds(), env_.options.virtualLogDays));
  if (env_.options.virtualCardSeconds >= 0) {
    vdrive::WorldCard card;
    card.type = 1;
    SecureRandomBytes(card.id);
    virtualDrive_->PlaceCard(card, static_cast<std::uint32_t>(env_.options.virtualCardSeconds) * 1000u);
  }
  bus_ = virt::VirtualBus::Create();
  const std::string name = std::filesystem::path(env_.options.virtualDrive).stem().string();
  vdrive::AttachToBus(*bus_, name.empty() ? "demo" : name, virtualDrive_);
  environment_ = bus_->Environment();
  return kExitSuccess;
}

int DriveChoice::StartReplay() {
  std::string error;
  replay_ = trace::Replay::Load(env_.options.replayFile, error);
  if (!replay_) {
    env_.err << Text(CliText::ReplayUnusable, Shown(env_.options.replayFile), Shown(error)) << '\n';
    return kExitUsage;
  }
  environment_ = replay_->Environment();
  return kExitSuccess;
}

int DriveChoice::Finish(int code) {
  if (tracing_) {
    tracing_ = false;
    if (!trace::ProcessTraceLog()->DetachFile()) {
      env_.err << Text(CliText::TraceNotWritten, Shown(env_.options.traceFile), "write error") << '\n';
      if (code == kExitSuccess) code = kExitError;
    }
  }
  if (replay_ && !replay_->Divergence().empty()) {
    env_.err << Text(CliText::ReplayDiverged, Shown(replay_->Divergence())) << '\n';
    if (code == kExitSuccess) code = kExitDriveFailure;
  }
  return code;
}

int DriveChoice::Detect() {
  if (!env_.options.traceFile.empty()) {
    std::string error;
    if (!trace::ProcessTraceLog()->AttachFile(env_.options.traceFile, error)) {
      env_.err << Text(CliText::TraceNotWritten, Shown(env_.options.traceFile), Shown(error)) << '\n';
      return kExitError;
    }
    tracing_ = true;
  }
  if (!env_.options.replayFile.empty()) {
    if (const int failed = StartReplay()) return failed;
  } else if (!env_.options.virtualDrive.empty()) {
    if (const int failed = StartVirtualDrive()) return failed;
  } else if (context_.systemEnvironment) {
    environment_ = context_.systemEnvironment();
  } else {
#ifdef __linux__
    environment_ = linuxdev::MakeLinuxDeviceEnvironment();
#elif defined(_WIN32)
    environment_ = windows::MakeWindowsDeviceEnvironment();
#else
    env_.err << Text(CliText::NoDeviceLayer) << '\n';
    return kExitNoDrive;
#endif
  }
  // The process keeps its last exchanges for a bug report, and the trace file gets them as they come.
  environment_ = trace::TraceEnvironment(environment_, trace::ProcessTraceLog(), env_.clock);
  try {
    detection_ = EnumerateAndDetectDrives(environment_);
  } catch (const std::exception& error) {
    env_.err << Text(CliText::DetectionFailed, error.what()) << '\n';
    return kExitDriveFailure;
  }
  return kExitSuccess;
}

bool DriveChoice::AccessDenied() {
  if (accessChecked_) return accessDenied_;
  accessChecked_ = true;
  if (virtualDrive_ || replay_) return false;  // a virtual or replayed drive needs no rights
  std::vector<DriveInfo> records;
  for (const DiskReport& disk : detection_.disks)
    if (disk.rejection != DriveRejection::None) records.push_back(disk.record);
  const std::vector<std::string> problems =
      context_.accessProblems ? context_.accessProblems(records) : DefaultAccessProblems(records);
  for (const std::string& problem : problems) env_.err << problem << '\n';
  accessDenied_ = !problems.empty();
  return accessDenied_;
}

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

int DriveChoice::NotFound(int otherwise) { return AccessDenied() ? kExitPermission : otherwise; }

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
        if (!Matches(disk.record, wanted)) continue;
        env_.err << Text(CliText::DiskNotServed, std::to_string(disk.record.DiskNumber), RejectionText(disk.rejection))
                 << '\n';
        return NotFound(kExitNoDrive);
      }
      env_.err << Text(CliText::NoSuchDrive, Shown(wanted)) << '\n';
      return NotFound(kExitNoDrive);
    }
  } else if (detection_.drives.size() == 1) {
    chosen = &detection_.drives.front();
  } else if (detection_.drives.empty()) {
    if (AccessDenied()) return kExitPermission;
    env_.err << NoSupportedDriveText() << '\n';
    return kExitNoDrive;
  } else {
    env_.err << Text(CliText::SeveralDrives) << '\n';
    for (const ServedDrive& served : detection_.drives)
      env_.err << "  " << Shown(DriveCaption(*served.record)) << '\n';
    return kExitNoDrive;
  }

  drive.session = chosen->session.get();
  if (faults_ && virtualDrive_ && faultsAtSelection_) virtualDrive_->InjectFaults(*faults_);
  drive.selection = SelectDrive(*drive.session, env_.prompter);
  // Counted from here, the plan's command indices are those of the command's own work.
  if (faults_ && virtualDrive_ && !faultsAtSelection_) virtualDrive_->InjectFaults(*faults_);
  if (!drive.selection.opened) {
    env_.err << Text(CliText::DriveNotOpened) << '\n';
    return kExitDriveFailure;
  }
  return kExitSuccess;
}

void DriveChoice::ArmFaults() {
  if (faults_ && virtualDrive_) virtualDrive_->InjectFaults(*faults_);
}

void DriveChoice::ReportStoreProblem() {
  if (!virtualDrive_) return;
  const std::string problem = virtualDrive_->LastStoreError();
  if (!problem.empty()) env_.err << Text(CliText::StateNotSaved, Shown(problem)) << '\n';
}

}  // namespace rle::cli
