#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/Prompter.h"
#include "app/flows/LockFlows.h"
#include "protocol/KTWSession.h"
#include "support/AtomicFile.h"

namespace rle {

// The log file's text: the UTF-8 byte order mark, then each line ended by CR LF.
std::string SecurityLogFileText(const std::vector<std::string>& lines);

struct SaveLogResult {
  enum class Status {
    Saved,           // the drive's log is in the file
    NoLog,           // the log could not be read or is not a valid image: nothing was written
    DriveNotOpened,  // nothing was written
    FileError,       // the file could not be written; an existing file is unchanged
  };
  Status status = Status::DriveNotOpened;
  std::size_t lines = 0;
  std::string error;                        // for FileError
  WriteStatus write = WriteStatus::Failed;  // for FileError: Exists and Refused are refusals, not faults
};

// Whether Save Log may run for the selected drive (null: none), and the alert line that says why
// not ("" when there is none to show).
struct SaveLogAvailability {
  bool enabled = false;
  std::string_view alertId;
};
SaveLogAvailability SaveLogState(const TKTWSession* session);

// Reads the drive's security log image: opens the drive, reads, closes. `image` holds whole records
// (a valid length) only when the status is Read.
struct ReadLogResult {
  enum class Status { Read, NoLog, DriveNotOpened };
  Status status = Status::DriveNotOpened;
  std::vector<std::uint8_t> image;
};
ReadLogResult ReadSecurityLog(TKTWSession& session);

// Save Log: reads the drive's security log and writes it to `path` through a temporary file in the
// same folder, so a failure never leaves a half-written file. A log that cannot be read leaves an
// existing file as it was. An existing file is replaced only when `replace`.
SaveLogResult SaveSecurityLog(TKTWSession& session, const std::filesystem::path& path, bool replace);

enum class DeleteLogResult { Deleted, Failed, DriveNotOpened };
// Sends the delete command on a handle opened for it.
DeleteLogResult DeleteSecurityLog(TKTWSession& session);

// Delete Log as the More page and the command line run it: the question, the delete command, and
// the result told (a drive that cannot be opened counts as a failure: the user asked for something).
// Refused without a session and for a drive without the log or locked, with the alert's text.
FlowOutcome DeleteSecurityLogFlow(TKTWSession* session, Prompter& prompter);

}  // namespace rle
