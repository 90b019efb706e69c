#pragma once

namespace rle::cli {

// The command line's exit codes (documented in docs/cli.md; scripts rely on them).
enum ExitCode : int {
  kExitSuccess = 0,
  kExitError = 1,         // anything else: a file that cannot be written, an unexpected error
  kExitUsage = 2,         // the command line or its input breaks the rules
  kExitNoDrive = 3,       // no supported drive, or not the one asked for
  kExitRefused = 4,       // not confirmed, or the drive's state or the rules forbid it
  kExitDriveFailure = 5,  // the drive did not do what was asked
  kExitPermission = 6,    // this process may not send the drive's commands
  kExitBusy = 7,  // another instance of this tool or a sibling tool is running, or the tool's lock cannot be used
  kExitTableUnread = 8,     // a key table could not be read: counts and lists would be wrong
  kExitOutcomeUnknown = 9,  // the drive stopped answering half way: what it holds is not known
  kExitOutput = 10,         // standard output could not be written (a full disk, a closed pipe)
};

}  // namespace rle::cli
