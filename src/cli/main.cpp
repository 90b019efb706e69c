#include <iostream>

#include "cli/Cli.h"
#ifdef _WIN32
#include "platform/windows/WinDeviceEnvironment.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  rle::windows::InstallDebuggerTraceSink();
#endif
  return rle::cli::RunCli(argc, argv, std::cin, std::cout, std::cerr);
}
