#include "app/FileLockSpace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rle {
namespace {

class FileLock : public NamedLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Opens an existing lock file; only regular files count (a planted FIFO or device does not).
int OpenLockFile(const std::filesystem::path& path, int extraFlags = 0) {
  const int fd = ::open(path.c_str(), kOpenFlags | extraFlags, 0644);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Opens the lock file, creating it when missing. Creation uses O_EXCL so that a sticky shared
// folder with protected_regular set still lets us open a file another user created.
int OpenOrCreateLockFile(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = OpenLockFile(path);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = OpenLockFile(path, O_CREAT | O_EXCL);
    if (fd >= 0) {
      ::fchmod(fd, 0644);  // other users must be able to open it to test and hold the name
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool PrepareShared(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 01777) == 0) {
    ::chmod(path.c_str(), 01777);  // the umask must not take the other users' rights away
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // Without the sticky bit anybody could remove a lock file that someone holds.
  if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) return false;
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool PreparePrivate(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::vector<LockDirectoryCandidate> DefaultLockDirectories(const EnvironmentReader& environment) {
  std::vector<LockDirectoryCandidate> candidates{{"/run/lock/registerle", true}};
  if (const auto runtime = environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    candidates.push_back({std::filesystem::path(*runtime) / "registerle", false});
  }
  candidates.push_back({"/tmp/registerle-" + std::to_string(::geteuid()), false});
  return candidates;
}

std::filesystem::path PrepareLockDirectory(const std::vector<LockDirectoryCandidate>& candidates) {
  for (const auto& candidate : candidates) {
    if (candidate.shared ? PrepareShared(candidate.path) : PreparePrivate(candidate.path)) return candidate.path;
  }
  return {};
}

std::string LockFileName(std::string_view name) {
  constexpr std::size_t kMaxNameBytes = 200;  // well under the usual 255-byte file name limit
  std::string file;
  for (const char c : name.substr(0, kMaxNameBytes)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || (c == '.' && !file.empty());
    file += plain ? c : '_';
  }
  if (file.empty()) file.push_back('_');
  file += ".lock";
  return file;
}

FileLockSpace::FileLockSpace(std::filesystem::path directory) : directory_(std::move(directory)) {}

bool FileLockSpace::IsPresent(std::string_view name) {
  if (directory_.empty()) return false;
  const int fd = OpenLockFile(directory_ / LockFileName(name));
  if (fd < 0) return false;
  // A holder keeps an exclusive lock, so even a shared one is refused while it runs.
  const bool present = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return present;
}

std::unique_ptr<NamedLock> FileLockSpace::Hold(std::string_view name) {
  if (directory_.empty()) return nullptr;
  const int fd = OpenOrCreateLockFile(directory_ / LockFileName(name));
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileLock>(fd);
}

}  // namespace rle
