#pragma once
// POSIX test fixtures for files other users can reach: a shared sticky folder and links planted in
// it by another user.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rle::testing {

constexpr uid_t kNobody = 65534;

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// A fresh folder with `mode` (sticky and writable by all, as /tmp, unless told otherwise), removed
// with everything in it.
class SharedFolder {
 public:
  explicit SharedFolder(mode_t mode = 01777) {
    std::string pattern = (std::filesystem::temp_directory_path() / "rle-shared-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr && ::chmod(pattern.c_str(), mode) == 0) path_ = pattern;
  }
  ~SharedFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes the link `name` in `folder`, pointing at `target`, as the user `uid` would: a child drops to
// that user (root only) and makes it through a descriptor of the folder opened before, so the
// folders above need not let that user in. False when that cannot be done.
inline bool PlantLinkAs(uid_t uid, const std::filesystem::path& folder, const std::string& name,
                        const std::filesystem::path& target) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    const bool dropped = ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
    ::_exit(dropped && ::symlinkat(target.c_str(), dir, name.c_str()) == 0 ? 0 : 1);
  }
  ::close(dir);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  struct stat info {};
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::lstat((folder / name).c_str(), &info) == 0 &&
         info.st_uid == uid;
}

}  // namespace rle::testing
