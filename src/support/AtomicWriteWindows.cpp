// The writer of the files the user asks for, on Windows: the name is looked at without following a
// reparse point, and the new content reaches it by one move of a finished temporary file.
#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "support/AtomicFile.h"

namespace rle {
namespace {

std::string SystemErrorText(const char* what, DWORD code) {
  return std::string(what) + ": error " + std::to_string(code);
}

// The entry at the name, judged before anything is written. Written means "go ahead".
WriteStatus JudgeExisting(const std::filesystem::path& path, const AtomicWriteOptions& options, std::string& error) {
  const HANDLE entry =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return WriteStatus::Written;
    error = SystemErrorText("cannot look at the file", code);
    return WriteStatus::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(entry, &info) != 0;
  const DWORD type = GetFileType(entry);
  CloseHandle(entry);
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Whose it is cannot be told as simply as on POSIX: no link or junction is ever replaced.
    error = "is a link or another reparse point";
    return WriteStatus::Refused;
  }
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "is a folder";
    return WriteStatus::Failed;
  }
  if (!known || type != FILE_TYPE_DISK) {
    error = "is not a regular file";
    return WriteStatus::Failed;
  }
  if (!options.replace) {
    error = "it exists";
    return WriteStatus::Exists;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    error = "is read-only";
    return WriteStatus::Failed;
  }
  return WriteStatus::Written;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD chunk = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
    if (WriteFile(file, bytes.data() + written, want, &chunk, nullptr) == 0 || chunk == 0) return false;
    written += chunk;
  }
  return true;
}

}  // namespace

WriteStatus WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error,
                                const AtomicWriteOptions& options) {
  if (path.empty() || !path.has_filename() || path.filename() == "." || path.filename() == "..") {
    error = "no file name";
    return WriteStatus::Failed;
  }
  if (const WriteStatus judged = JudgeExisting(path, options, error); judged != WriteStatus::Written) return judged;

  const std::string prefix = AtomicTemporaryPrefix(path);
  std::filesystem::path temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary =
        path.parent_path() / (prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp");
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemErrorText("cannot create the temporary file", GetLastError());
    return WriteStatus::Failed;
  }
  bool ok = WriteAll(file, bytes) && FlushFileBuffers(file) != 0;
  DWORD failure = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (ok && options.beforePublish) options.beforePublish();
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken: check and write in one.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (options.replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (ok && MoveFileExW(temporary.c_str(), path.c_str(), flags) == 0) {
    ok = false;
    failure = GetLastError();
  }
  if (ok) return WriteStatus::Written;
  DeleteFileW(temporary.c_str());
  if (!options.replace && (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS)) {
    error = "it exists";
    return WriteStatus::Exists;
  }
  error = SystemErrorText("cannot write the file", failure);
  return WriteStatus::Failed;
}

int CreateNewFile(const std::filesystem::path& path, std::string& error) {
  // CREATE_NEW underneath: a name that exists, a link included, is never opened.
  const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) error = std::generic_category().message(errno);
  return fd;
}

}  // namespace rle
