// The writer of the files the user asks for, on POSIX: the folder is opened once and every step
// works relative to it, so the last component of the name is never followed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AtomicFile.h"

namespace rle {
namespace {

std::string ErrorText(const char* what, int error) {
  return std::string(what) + ": " + std::generic_category().message(error);
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// O_RDONLY to sync it and list it; a folder the user may write but not read still works, unsynced.
int OpenFolder(const std::filesystem::path& folder, bool& readable) {
  const char* name = folder.empty() ? "." : folder.c_str();
  readable = true;
  const int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  readable = false;
  return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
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

// What the kernel's protected_symlinks rule would not follow: a link in a sticky folder that is not
// ours, when anyone may write the folder or the link's owner is not the folder's.
bool PlantedByAnother(const struct stat& folder, const struct stat& link) {
  if (link.st_uid == ::geteuid() || (folder.st_mode & S_ISVTX) == 0) return false;
  return (folder.st_mode & S_IWOTH) != 0 || link.st_uid != folder.st_uid;
}

std::string TemporaryName(const std::string& prefix, unsigned attempt) {
  return prefix + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// Temporaries of this target left by a writer that no longer runs (killed between create and
// rename). Only our own regular files are touched.
void RemoveStaleTemporaries(int folder, const std::string& prefix) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, prefix.size()) != prefix || name.size() < prefix.size() + 4 ||
        name.substr(name.size() - 4) != ".tmp")
      continue;
    const long pid = std::strtol(std::string(name.substr(prefix.size())).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid())
      ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

// The entry at the name, judged before anything is written. Written means "go ahead".
WriteStatus JudgeExisting(int folder, const std::string& name, const AtomicWriteOptions& options, mode_t& mode,
                          std::string& error) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return WriteStatus::Written;
    error = ErrorText("cannot look at the file", errno);
    return WriteStatus::Failed;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "is a folder";
    return WriteStatus::Failed;
  }
  if (S_ISLNK(info.st_mode)) {
    struct stat folderInfo {};
    if (::fstat(folder, &folderInfo) != 0 || PlantedByAnother(folderInfo, info)) {
      error = "is a link that another user made in a shared folder";
      return WriteStatus::Refused;
    }
  } else if (!S_ISREG(info.st_mode)) {
    error = "is not a regular file";
    return WriteStatus::Failed;
  }
  if (!options.replace) {
    error = "it exists";
    return WriteStatus::Exists;
  }
  if (S_ISREG(info.st_mode)) {
    // root may write anything; a file that nobody may write was made read-only on purpose.
    if ((info.st_mode & 0222) == 0 || ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) {
      error = "is read-only";
      return WriteStatus::Failed;
    }
    // The user's document keeps its permissions, never a set-user-ID, set-group-ID or sticky bit.
    if (!options.secret) mode = info.st_mode & 0777;
  }
  return WriteStatus::Written;
}

// A file without a name in the folder where the file system has them, else a named temporary.
int OpenTemporary(int folder, const std::string& prefix, std::string& named) {
  const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    named = TemporaryName(prefix, attempt);
    const int made = ::openat(folder, named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0 || errno != EEXIST) return made;
  }
  named.clear();
  errno = EEXIST;
  return -1;
}

// Gives an unnamed file the name; fails with EEXIST when the name is taken.
int LinkUnnamed(int fd, int folder, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return ::linkat(fd, "", folder, name, AT_EMPTY_PATH);  // without /proc: needs CAP_DAC_READ_SEARCH
}

// Moves the named temporary to the name, over what is there or only to a free name.
int Publish(int folder, const std::string& temporary, const std::string& name, bool replace) {
  if (replace) return ::renameat(folder, temporary.c_str(), folder, name.c_str());
  if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link takes the name only when it is free.
  if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) return -1;
  ::unlinkat(folder, temporary.c_str(), 0);
  return 0;
}

}  // namespace

WriteStatus WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error,
                                const AtomicWriteOptions& options) {
  if (path.empty() || !path.has_filename() || path.filename() == "." || path.filename() == "..") {
    error = "no file name";
    return WriteStatus::Failed;
  }
  bool readable = false;
  const Descriptor folder(OpenFolder(path.parent_path(), readable));
  if (folder.get() < 0) {
    error = ErrorText("cannot open the folder", errno);
    return WriteStatus::Failed;
  }
  const std::string name = path.filename().string();
  mode_t mode = options.secret ? 0600 : (0666 & ~CurrentUmask());
  if (const WriteStatus judged = JudgeExisting(folder.get(), name, options, mode, error);
      judged != WriteStatus::Written)
    return judged;

  const std::string prefix = AtomicTemporaryPrefix(path);
  if (readable) RemoveStaleTemporaries(folder.get(), prefix);
  std::string named;  // empty: the temporary has no name
  Descriptor file(OpenTemporary(folder.get(), prefix, named));
  if (file.get() < 0) {
    error = ErrorText("cannot create the temporary file", errno);
    return WriteStatus::Failed;
  }
  bool ok = WriteAll(file.get(), bytes) && ::fchmod(file.get(), mode) == 0 && ::fsync(file.get()) == 0;
  int failure = ok ? 0 : errno;
  if (ok && options.beforePublish) options.beforePublish();

  if (ok && named.empty() && options.replace) {
    // An unnamed file cannot be renamed: it gets a temporary name first.
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
      named = TemporaryName(prefix, attempt);
      if (LinkUnnamed(file.get(), folder.get(), named.c_str()) == 0) break;
      failure = errno;
      named.clear();
      if (failure != EEXIST) break;
    }
    ok = !named.empty();
  }
  if (ok) {
    const int published = named.empty() ? LinkUnnamed(file.get(), folder.get(), name.c_str())
                                        : Publish(folder.get(), named, name, options.replace);
    if (published != 0) {
      ok = false;
      failure = errno;
    } else {
      named.clear();
    }
  }
  file.Close();  // the content is synced: an error of close loses nothing
  if (!named.empty()) ::unlinkat(folder.get(), named.c_str(), 0);
  if (!ok) {
    if (failure == EEXIST && !options.replace) {
      error = "it exists";
      return WriteStatus::Exists;
    }
    error = ErrorText("cannot write the file", failure == 0 ? EIO : failure);
    return WriteStatus::Failed;
  }
  if (readable) (void)::fsync(folder.get());  // makes the new name itself durable
  return WriteStatus::Written;
}

int CreateNewFile(const std::filesystem::path& path, std::string& error) {
  bool readable = false;
  const Descriptor folder(OpenFolder(path.parent_path(), readable));
  if (folder.get() < 0 || !path.has_filename()) {
    error = folder.get() < 0 ? ErrorText("cannot open the folder", errno) : "no file name";
    return -1;
  }
  const int fd =
      ::openat(folder.get(), path.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) error = std::generic_category().message(errno);
  return fd;
}

}  // namespace rle
