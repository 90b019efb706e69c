#pragma once
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/NamedLock.h"
#include "device/DevicePlatform.h"
#include "support/Clock.h"

namespace rle::cli {

class Terminal;

// What the command line runs against. Tests fill it in; main() uses the process's own.
struct CliContext {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  Terminal* terminal = nullptr;  // null: the process's terminal
  Clock* clock = nullptr;        // null: DefaultClock()
  // The machine's drives (used without --virtual-drive); null: the platform's own, if it has one.
  std::function<DeviceEnvironment()> systemEnvironment;
  // Access problems of the drives that look like ours but could not be used (one message each).
  std::function<std::vector<std::string>(const std::vector<DriveInfo>&)> accessProblems;
  std::optional<std::filesystem::path> settingsPath;  // default: setting.ini beside the program
  std::optional<std::string> localeName;              // default: the user's locale
  // Where this tool and its siblings mark that they run; null: the system's.
  NamedLockSpace* lockSpace = nullptr;
  // Whether the process was started with raised privileges; null: the kernel's word.
  std::function<bool()> secureStart;
};

// The whole command line: parses argv, runs the command, returns the exit code (ExitCodes.h).
int RunCli(int argc, const char* const* argv, CliContext& context);
int RunCli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace rle::cli
