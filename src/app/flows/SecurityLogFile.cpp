/*
 * Turns the drive's security log into a text file: the image is read between one open and one
 * close of the drive, decoded into lines and handed to the atomic writer. A step runs only when
 * the one before it succeeded, so an image that could not be read never touches the target file.
 * Results start as not opened and change only once the drive has answered.
 */
#include "app/flows/SecurityLogFile.h"

#include "support/AtomicFile.h"
#include "protocol/SecurityLogReader.h"
#include "protocol/log/SecurityLog.h"

namespace rle {

std::string SecurityLogFileText(const std::vector<std::string>& lines) {
  std::string text = "\xEF\xBB\xBF";
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// A missing or unsupported drive gives no alert text; the other two refusals name one.
SaveLogAvailability SaveLogState(const TKTWSession* session) {
  if (session == nullptr || !session->Supported()) return {};
  if (!session->VendorCommandSet()) return {false, "ID_NOT_SUPPORT_LOG"};
  if (session->Locked()) return {false, "ID_FAIL_WHILE_LOCK"};
  return {true, {}};
}

ReadLogResult ReadSecurityLog(TKTWSession& session) {
  ReadLogResult result;
  DriveHandle handle = kInvalidDriveHandle;
  if (!session.Succeeded(session.OpenDrive(&handle))) return result;
  const bool read = session.Succeeded(ReadSecurityLogImage(session, &handle, result.image));
  // Closed before the result is judged, so a failed read does not leave the handle open.
  session.CloseDrive(&handle);
  if (!read || !IsValidSecurityLogLength(result.image.size())) {
    result.image.clear();
    result.status = ReadLogResult::Status::NoLog;
    return result;
  }
  result.status = ReadLogResult::Status::Read;
  return result;
}

SaveLogResult SaveSecurityLog(TKTWSession& session, const std::filesystem::path& path) {
  SaveLogResult result;
  const ReadLogResult read = ReadSecurityLog(session);
  if (read.status == ReadLogResult::Status::DriveNotOpened) return result;
  // A file without entries would pass for a log that has none.
  if (read.status == ReadLogResult::Status::NoLog) {
    result.status = SaveLogResult::Status::NoLog;
    return result;
  }
  const std::vector<std::string> lines = DecodeSecurityLog(read.image.data(), read.image.size());
  if (!WriteFileAtomically(path, SecurityLogFileText(lines), result.error)) {
    result.status = SaveLogResult::Status::FileError;
    return result;
  }
  result.status = SaveLogResult::Status::Saved;
  result.lines = lines.size();
  return result;
}

}  // namespace rle
