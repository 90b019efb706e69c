#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/NamedLock.h"
#include "app/Environment.h"

namespace rle {

// A folder that may hold the lock files. A shared one serves every user of the machine; a
// private one only its owner (the fallback when the shared one cannot be written).
struct LockDirectoryCandidate {
  std::filesystem::path path;
  bool shared = false;
};

// /run/lock/registerle (shared, mode 1777), then $XDG_RUNTIME_DIR/registerle, then
// /tmp/registerle-<uid> (both private, mode 0700).
std::vector<LockDirectoryCandidate> DefaultLockDirectories(const EnvironmentReader& environment);

// The first candidate that can be used, created when missing; empty when none can.
// A shared folder must be a real folder we may write, sticky when everybody may write it;
// a private one a real folder of our own that nobody else may enter.
std::filesystem::path PrepareLockDirectory(const std::vector<LockDirectoryCandidate>& candidates);

// File name for a lock name: anything but letters, digits, '_', '-' and '.' becomes '_', and a
// leading '.' too, so no name can leave the folder or hide in it.
std::string LockFileName(std::string_view name);

// Lock files held with flock: the kernel releases a lock when its holder ends, however it ends.
// Files are left in place; presence is the lock, not the file.
class FileLockSpace : public NamedLockSpace {
 public:
  // An empty directory gives a space where nothing is present and nothing can be held.
  explicit FileLockSpace(std::filesystem::path directory);

  const std::filesystem::path& Directory() const { return directory_; }
  bool IsPresent(std::string_view name) override;
  std::unique_ptr<NamedLock> Hold(std::string_view name) override;

 private:
  std::filesystem::path directory_;
};

}  // namespace rle
