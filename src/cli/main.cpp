#include <iostream>

#include "cli/Cli.h"
#include "platform/SystemEnvironment.h"
#ifndef _WIN32
#include <csignal>
#endif

int main(int argc, char** argv) {
  rle::InstallSystemTraceSink();
#ifndef _WIN32
  // A reader that went away (`registerle keys | head -n1`) must not kill a command half way
  // through a change: the failed write is noticed at the end and reported with its exit code.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return rle::cli::RunCli(argc, argv, std::cin, std::cout, std::cerr);
}
