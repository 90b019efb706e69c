#include <iostream>

#include "cli/Cli.h"
#ifdef _WIN32
#include "platform/windows/WinDeviceEnvironment.h"
#else
#include <csignal>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  rle::windows::InstallDebuggerTraceSink();
#else
  // A reader that went away (`registerle keys | head -n1`) must not kill a command half way
  // through a change: the failed write is noticed at the end and reported with its exit code.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return rle::cli::RunCli(argc, argv, std::cin, std::cout, std::cerr);
}
