/*
 * Connects the diagnosis to the real machine: each probe is a lambda that gathers facts when
 * called and hands them to the judging functions, and Diagnose receives the full set. On Linux the
 * system probe fills a SystemFacts that the drive probe reads through a shared pointer, so the
 * system probe has to run first. The detection probe is added last, by DiagnoseThisMachine, which
 * also owns its result.
 */
#include "app/diagnosis/MachineDiagnosis.h"

#include <filesystem>
#include <fstream>
#include <memory>

#ifdef __linux__
#include <unistd.h>

#include "app/FileLockSpace.h"
#include "app/diagnosis/LinuxFindings.h"
#elif defined(_WIN32)
#include "app/diagnosis/WindowsFindings.h"
#endif

namespace rle::diagnosis {

std::vector<ProcessInfo> LockHolders(NamedLockSpace& space, std::string_view lockName) {
  std::vector<ProcessInfo> out;
#ifdef __linux__
  // Lock files are held open by their holders: a process's descriptor links name the file. Only the
  // processes this user may look into can be named.
  const auto* files = dynamic_cast<FileLockSpace*>(&space);
  // A space that is not kept in files, or has no directory, gives an empty list, the same answer
  // as a lock nobody holds.
  if (files == nullptr || files->Directory().empty()) return out;
  std::error_code error;
  const std::filesystem::path lockFile = files->Directory() / LockFileName(lockName);
  // The descriptor links name resolved paths, so the lock's own path is resolved too before
  // comparing. This fails when the lock file does not exist, and then there is no holder to name.
  const auto wanted = std::filesystem::canonical(lockFile, error);
  if (error) return out;
  const int self = static_cast<int>(::getpid());
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    // Only all-digit entries of /proc are processes; names such as "self" are skipped, which also
    // keeps stoi from throwing on them.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (pid == self) continue;
    // A separate error code per process: one that has ended or may not be read gives an empty
    // walk, and the search goes on with the next.
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      if (std::filesystem::read_symlink(fd.path(), linkError) != wanted || linkError) continue;
      std::string command;
      std::getline(std::ifstream(process.path() / "comm"), command);
      out.push_back({pid, command});
      // One match is enough: a process with the file open twice is still listed once.
      break;
    }
  }
#else
  (void)space;
  (void)lockName;
#endif
  return out;
}

DiagnosisProbes MachineProbes(NamedLockSpace& space, const DeviceEnvironment& environment, bool ownMarkHeld) {
  DiagnosisProbes probes;
  // `space` is captured by reference, so the probes must not outlive it.
  probes.runningTools = [&space, ownMarkHeld] {
    return FindRunningTools(
        space, [&space](std::string_view name) { return LockHolders(space, name); }, ownMarkHeld);
  };
  const std::shared_ptr<DevicePlatform> platform = environment.platform;
  probes.vendorRead = [platform](const DriveInfo& drive) { return ReadThroughBridge(platform, drive); };
#ifdef __linux__
  const auto probe = std::make_shared<linuxdev::FactsProbe>(linuxdev::RealFactsProbe());
  const auto system = std::make_shared<linuxdev::SystemFacts>();
  probes.system = [probe, system] {
    *system = linuxdev::GatherSystemFacts(*probe);
    return JudgeSystem(*system);
  };
  probes.drive = [probe, system](const DriveInfo& drive) {
    const linuxdev::DiskFacts disk = linuxdev::GatherDiskFacts(drive, *probe);
    // The helper's route is judged only when this process would need it: as root, or with the
    // capability itself, the direct access check runs even if the helper is installed.
    const bool helper = system->helperExists && !system->root && !system->processRawio;
    const linuxdev::DriveAccess access =
        helper ? linuxdev::CheckHelperAccess(drive, linuxdev::RealHelperOpen(system->helperPath), system->helperPath,
                                             system->user)
               : linuxdev::CheckDriveAccess(drive, probe->access);
    return JudgeDisk(drive, disk, *system, access);
  };
#elif defined(_WIN32)
  probes.system = [] { return WindowsSystemFindings(); };
  probes.drive = [](const DriveInfo& drive) { return WindowsDiskFindings(drive); };
#endif
  return probes;
}

Diagnosis DiagnoseThisMachine(NamedLockSpace& space, bool ownMarkHeld) {
  const DeviceEnvironment& environment = CurrentDeviceEnvironment();
  DiagnosisProbes probes = MachineProbes(space, environment, ownMarkHeld);
  auto detection = std::make_shared<Detection>();
  // The lambda holds a copy of the environment and shares the Detection, so the raw pointer it
  // returns stays valid while `probes` lives. An exception during detection becomes a null
  // pointer.
  probes.detect = [detection, environment]() -> Detection* {
    try {
      *detection = EnumerateAndDetectDrives(environment);
    } catch (const std::exception&) {
      return nullptr;
    }
    return detection.get();
  };
  return Diagnose(probes);
}

}  // namespace rle::diagnosis
