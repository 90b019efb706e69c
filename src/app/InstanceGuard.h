#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "app/NamedLock.h"
#include "app/Prompter.h"

namespace rle {

// Keeps one program file from running twice: holds the name made from the program file's name
// (without folder and extension) while the program runs.
class TDoubleStartingGuard {
 public:
  // The system's lock space and this program file's name.
  TDoubleStartingGuard();
  TDoubleStartingGuard(NamedLockSpace& space, std::string programName);
  TDoubleStartingGuard(const TDoubleStartingGuard&) = delete;
  TDoubleStartingGuard& operator=(const TDoubleStartingGuard&) = delete;

  // False when another process holds the name. True otherwise, also when the name could not be
  // held (the program then runs unguarded, as it would without the guard).
  bool TryAcquire();
  // Lets the name go; nothing when none is held.
  void Release();
  bool Holds() const { return lock_ != nullptr; }
  const std::string& Name() const { return name_; }

 private:
  NamedLockSpace* space_;
  std::string name_;
  std::unique_ptr<NamedLock> lock_;
};

// The process-wide guard, released at process exit if Release did not run.
TDoubleStartingGuard& ProcessStartingGuard();

// Held by this tool while its main window exists, under whatever file name it runs.
inline constexpr std::string_view kToolLockName = "RegisterLE_Mutex";

struct SiblingTool {
  std::string_view lockName;
  std::string_view messageId;
};
// The sibling tools whose presence stops this one, in the order they are reported.
inline constexpr SiblingTool kSiblingTools[] = {
    {"Setting_Mutex", "ID_CANNOT_RUN_WITH_SETTING"},
    {"Register_Mutex", "ID_CANNOT_RUN_WITH_REG"},
    {"BulkRegister_Mutex", "ID_CANNOT_RUN_WITH_BULKREG"},
};

// "Application is already running." and "Multiple instances cannot be launched." on two lines.
std::string DoubleStartMessage();

// Program entry before any window: loads the catalogue, chooses the language from the locale and
// takes the guard. False when this program file already runs; the user has been told.
bool PrepareProgramStart(TDoubleStartingGuard& guard, Prompter& prompter);
bool PrepareProgramStart(TDoubleStartingGuard& guard, Prompter& prompter, std::string_view localeName);

struct ConcurrentToolsResult {
  // Another instance of this tool or a sibling tool runs: the program must end.
  bool mustTerminate = false;
  // This tool's own name, held until the main window closes (null when the program must end).
  std::unique_ptr<NamedLock> toolLock;
};

// The first step of the main window's creation: one message for each finding, this tool's own
// name first, then the siblings in the order of kSiblingTools. A tool name that cannot be held
// (lost to a start at the same instant, or a lock file that is not usable) also ends the program.
ConcurrentToolsResult CheckConcurrentTools(Prompter& prompter);
ConcurrentToolsResult CheckConcurrentTools(Prompter& prompter, NamedLockSpace& space);

}  // namespace rle
