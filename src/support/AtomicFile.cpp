#include "support/AtomicFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#include <windows.h>
#else
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rle {
namespace {

[[maybe_unused]] std::string ErrorText(const char* what, int error) {
  return std::string(what) + ": " + std::generic_category().message(error);
}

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

unsigned long ProcessId() { return GetCurrentProcessId(); }

#else

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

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
                     mode_t mode, std::string& error) {
  // 0600 from the first byte: the content may be a secret until the final mode is set.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = ErrorText("cannot create the temporary file", errno);
    return false;
  }
  bool ok = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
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
    error = ErrorText("cannot write the file", failure == 0 ? EIO : failure);
    return false;
  }
  SyncDirectoryOf(path);
  return true;
}

// Read, not set and reset: umask(2) would change it for every thread for a moment.
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  unsigned mask = 022;
  if (status != nullptr) {
    char line[128];
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
  }
  return static_cast<mode_t>(mask & 0777);
}

#endif

// The temporaries of one target share a short prefix made from its name, so a name of up to 255
// bytes still leaves room, and leftovers can be found again.
std::string TemporaryPrefixOf(const std::filesystem::path& path) {
  std::uint32_t hash = 2166136261u;  // FNV-1a of the file name
  for (const char c : path.filename().string()) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, ".rle%08x-", hash);
  return text;
}

std::filesystem::path TemporaryNameFor(const std::filesystem::path& path, unsigned attempt) {
  return path.parent_path() /
         (TemporaryPrefixOf(path) + std::to_string(ProcessId()) + "-" + std::to_string(attempt) + ".tmp");
}

#ifndef _WIN32
// Temporaries of this target left by a writer that no longer runs (killed between create and
// rename). Only our own regular files are touched.
void RemoveStaleTemporaries(const std::filesystem::path& path) {
  const std::string prefix = TemporaryPrefixOf(path);
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, prefix.size()) != prefix || name.size() < prefix.size() + 4 ||
        name.substr(name.size() - 4) != ".tmp")
      continue;
    const long pid = std::strtol(std::string(name.substr(prefix.size())).c_str(), nullptr, 10);
    if (pid <= 0 || static_cast<unsigned long>(pid) == ProcessId()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::filesystem::path stale = parent / std::string(name);
    struct stat info {};
    if (::lstat(stale.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
      ::unlink(stale.c_str());
  }
  ::closedir(dir);
}
#endif

}  // namespace

std::string AtomicTemporaryPrefix(const std::filesystem::path& path) { return TemporaryPrefixOf(path); }

std::filesystem::path ResolveWriteTarget(const std::filesystem::path& path, std::string& error) {
#ifdef _WIN32
  (void)error;
  return path;
#else
  std::filesystem::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) {
      error = "cannot read the link " + current.string() + ": " + ec.message();
      return {};
    }
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  error = "too many levels of symbolic links";
  return {};
#endif
}

bool WriteFileAtomically(const std::filesystem::path& requested, std::string_view bytes, std::string& error,
                         const AtomicWriteOptions& options) {
  if (requested.empty() || !requested.has_filename()) {
    error = "no file name";
    return false;
  }
  const std::filesystem::path path = ResolveWriteTarget(requested, error);
  if (path.empty()) return false;
#ifdef _WIN32
  (void)options;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "is a folder";
    return false;
  }
#else
  mode_t mode = options.secret ? 0600 : (0666 & ~CurrentUmask());
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      error = "is a folder";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      error = "is not a regular file";
      return false;
    }
    // root may write anything; a file that nobody may write was made read-only on purpose.
    if ((info.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
      error = "is read-only";
      return false;
    }
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    error = ErrorText("cannot look at the file", errno);
    return false;
  }
  RemoveStaleTemporaries(path);
#endif
  constexpr unsigned kAttempts = 16;
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const std::filesystem::path temporary = TemporaryNameFor(path, attempt);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(temporary, ec))) continue;
#ifdef _WIN32
    return WriteAndReplace(path, temporary, bytes, error);
#else
    return WriteAndReplace(path, temporary, bytes, mode, error);
#endif
  }
  error = "no free temporary file name";
  return false;
}

ReadFileStatus ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& bytes,
                               std::string& error) {
  bytes.clear();
#ifdef _WIN32
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ReadFileStatus::Missing;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "is not a regular file";
    return ReadFileStatus::Failed;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return ReadFileStatus::Failed;
  }
  bytes.resize(maxBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
#else
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ReadFileStatus::Missing;
    error = std::generic_category().message(errno);
    return ReadFileStatus::Failed;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = S_ISDIR(info.st_mode) ? "is a folder" : "is not a regular file";
    return ReadFileStatus::Failed;
  }
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    ::close(fd);
    error = "is larger than " + std::to_string(maxBytes) + " bytes";
    return ReadFileStatus::Failed;
  }
  // Room for the size the file claims (pseudo-files claim 0) and one byte more, grown while it lasts.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, maxBytes)) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > maxBytes) break;
      bytes.resize(std::min(maxBytes + 1, std::max<std::size_t>(4096, 2 * have)));
    }
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::generic_category().message(errno);
      ::close(fd);
      bytes.clear();
      return ReadFileStatus::Failed;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(have);
#endif
  if (bytes.size() > maxBytes) {  // grew while we read it
    bytes.clear();
    error = "is larger than " + std::to_string(maxBytes) + " bytes";
    return ReadFileStatus::Failed;
  }
  return ReadFileStatus::Read;
}

}  // namespace rle
