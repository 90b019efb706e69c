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

// /run/lock/registerle (shared, mode 1777, made and owned by root), then $XDG_RUNTIME_DIR/registerle, then
// /tmp/registerle-<uid> (both private, mode 0700).
std::vector<LockDirectoryCandidate> DefaultLockDirectories(const EnvironmentReader& environment);

// The first candidate that can be used, created when missing; empty when none can.
// A shared folder must be a real folder owned by root that we may write, sticky when others may
// write it; only root creates it. A private one must be a real folder of our own that nobody
// else may enter. A folder planted by another user is passed over.
std::filesystem::path PrepareLockDirectory(const std::vector<LockDirectoryCandidate>& candidates);

// File name for a lock name: anything but letters, digits, '_', '-' and '.' becomes '_', and a
// leading '.' too, so no name can leave the folder or hide in it.
std::string LockFileName(std::string_view name);

// Lock files held with open file description locks: the kernel releases a lock when its holder
// ends, however it ends, and a test for presence takes nothing. Files are left in place; presence
// is the lock, not the file. Links, folders, FIFOs and other things planted at a lock file's name
// are never used: Hold refuses them and says why (HoldProblem).
class FileLockSpace : public NamedLockSpace {
 public:
  // An empty directory gives a space where nothing is present and nothing can be held.
  explicit FileLockSpace(std::filesystem::path directory);

  const std::filesystem::path& Directory() const { return directory_; }
  bool IsPresent(std::string_view name) override;
  std::unique_ptr<NamedLock> Hold(std::string_view name) override;
  std::string HoldProblem() const override { return problem_; }

 private:
  std::filesystem::path directory_;
  bool shared_ = false;  // others may write the folder: lock files must be writable by all
  std::string problem_;
};

}  // namespace rle
