#include "support/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rle {
namespace {

#ifdef _WIN32

bool WriteAndReplace(const std::filesystem::path& path, const std::filesystem::path& temporary, std::string_view bytes,
                     std::string& error) {
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create " + temporary.filename().string();
    return false;
  }
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < bytes.size()) {
    DWORD chunk = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
    ok = WriteFile(file, bytes.data() + written, want, &chunk, nullptr) != 0;
    written += chunk;
  }
  ok = ok && FlushFileBuffers(file) != 0;
  CloseHandle(file);
  if (ok) ok = MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    DeleteFileW(temporary.c_str());
    error = "cannot write " + path.filename().string();
  }
  return ok;
}

#else

std::string ErrorText(const char* what, int error) {
  return std::string(what) + ": " + std::generic_category().message(error);
}

// Makes the rename itself durable; where a folder cannot be synced the rename stands as it is.
void SyncDirectoryOf(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAndReplace(const std::filesystem::path& path, const std::filesystem::path& temporary, std::string_view bytes,
                     std::string& error) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = ErrorText("cannot create the temporary file", errno);
    return false;
  }
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    error = ErrorText("cannot write the file", failure);
    return false;
  }
  SyncDirectoryOf(path);
  return true;
}

#endif

// A name in the target's folder that no other writer picks at the same time.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& path, unsigned attempt) {
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(pid) + "-" + std::to_string(attempt);
  return temporary;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
  if (path.empty() || !path.has_filename()) {
    error = "no file name";
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "is a folder";
    return false;
  }
  constexpr unsigned kAttempts = 16;
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const std::filesystem::path temporary = TemporaryNameFor(path, attempt);
    if (std::filesystem::exists(temporary, ec)) continue;
    return WriteAndReplace(path, temporary, bytes, error);
  }
  error = "no free temporary file name";
  return false;
}

}  // namespace rle
