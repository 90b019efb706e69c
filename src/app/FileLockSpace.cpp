#include "app/FileLockSpace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace rle {
namespace {

// Open file description locks: released when the holder's descriptor closes or the holder dies,
// and testable with F_OFD_GETLK without taking anything, so a look at a name never gets in the
// way of a process that is holding it at that instant.
class FileLock : public NamedLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

struct flock WholeFile(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return range;
}

std::string Reason(int error) { return std::generic_category().message(error); }

// Opens an existing lock file; only regular files count (a planted FIFO, device or folder does
// not, and a link is never followed). On failure `problem` names what was found.
int OpenLockFile(const std::filesystem::path& path, int flags, std::string& problem) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP)
      problem = "is a symbolic link";
    else if (error == EISDIR)
      problem = "is a folder";
    else
      problem = Reason(error);
    errno = error;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    problem = S_ISDIR(info.st_mode) ? "is a folder" : "is not a regular file";
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Opens the lock file for writing (a write lock needs it), creating it when missing. Creation
// uses O_EXCL so that a sticky shared folder with protected_regular set still lets us open a
// file another user created.
int OpenOrCreateLockFile(const std::filesystem::path& path, mode_t mode, std::string& problem) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = OpenLockFile(path, O_RDWR, problem);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = OpenLockFile(path, O_RDWR | O_CREAT | O_EXCL, problem);
    if (fd >= 0) {
      ::fchmod(fd, mode);  // not the umask's: in the shared folder every user must open it for writing
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool Sticky(const struct stat& info) { return (info.st_mode & S_ISVTX) != 0; }

// The shared folder serves every user, so only root may own it: a folder made by another user
// could be emptied or replaced by that user. Only root creates it; the others use it when it is
// there and sound, and their private folder otherwise.
bool PrepareShared(const std::filesystem::path& path) {
  if (::geteuid() == 0) {
    if (::mkdir(path.c_str(), 01777) == 0)
      ::chmod(path.c_str(), 01777);  // the umask must not take the other users' rights away
    else if (errno != EEXIST)
      return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) return false;
  // Without the sticky bit anybody could remove a lock file that someone holds.
  if ((info.st_mode & (S_IWOTH | S_IWGRP)) != 0 && !Sticky(info)) return false;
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

FileLockSpace::FileLockSpace(std::filesystem::path directory) : directory_(std::move(directory)) {
  struct stat info {};
  if (!directory_.empty() && ::stat(directory_.c_str(), &info) == 0) shared_ = (info.st_mode & S_IWOTH) != 0;
}

bool FileLockSpace::IsPresent(std::string_view name) {
  if (directory_.empty()) return false;
  std::string ignored;
  const int fd = OpenLockFile(directory_ / LockFileName(name), O_RDONLY, ignored);
  if (fd < 0) return false;
  struct flock range = WholeFile(F_WRLCK);
  const bool present = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  ::close(fd);
  return present;
}

std::unique_ptr<NamedLock> FileLockSpace::Hold(std::string_view name) {
  problem_.clear();
  if (directory_.empty()) {
    problem_ = "No folder for the tool's lock files could be used, so this tool cannot make sure it runs alone.";
    return nullptr;
  }
  const std::filesystem::path path = directory_ / LockFileName(name);
  std::string why;
  const int fd = OpenOrCreateLockFile(path, shared_ ? 0666 : 0600, why);
  if (fd < 0) {
    problem_ = "Cannot use the lock file " + path.string() + ": " + why +
               ". Remove it, or ask the administrator to; the tool does not run without its lock.";
    return nullptr;
  }
  struct flock range = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    const int error = errno;
    ::close(fd);
    if (error != EAGAIN && error != EACCES) problem_ = "Cannot lock " + path.string() + ": " + Reason(error) + ".";
    return nullptr;
  }
  return std::make_unique<FileLock>(fd);
}

}  // namespace rle
