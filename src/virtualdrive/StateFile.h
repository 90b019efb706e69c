#pragma once
#include <memory>
#include <string>

#include "support/InputBounds.h"  // kMaxStateFileBytes
#include "virtualdrive/DriveState.h"

namespace rle::vdrive {

// The drive's state as a JSON file. Loading never changes the file; a file that is damaged, of
// another format or of an unknown version, a field out of its range, or anything but a regular file
// gives an error text naming the field (never its value) and leaves `state` untouched. Fields this
// version does not know are kept in `state.unknownFields` and written back.
bool LoadStateFile(const std::string& path, DriveState& state, std::string& error);

// Replaces the file atomically (through a symbolic link, keeping the file's mode; new files 0600): a temporary file
// beside it is written, flushed to disk and renamed over it, so a crash leaves either the old or the new state.
bool SaveStateFile(const std::string& path, const DriveState& state, std::string& error);

// Held while a drive works on its state file: a second process is refused, as a real drive serves
// one host at a time. The lock lives in a small hidden file beside the (link-resolved) state file,
// because the state file itself is replaced on every change. Released when destroyed or when
// the process ends.
class StateFileLock {
 public:
  // nullptr with `error` set, and `busy` when another process holds it.
  static std::unique_ptr<StateFileLock> Acquire(const std::string& statePath, std::string& error, bool& busy);
  ~StateFileLock();
  StateFileLock(const StateFileLock&) = delete;
  StateFileLock& operator=(const StateFileLock&) = delete;

 private:
  explicit StateFileLock(int fd) : fd_(fd) {}
  int fd_;
};

// The JSON text of a state, and the reverse (for tests and tools that keep the state elsewhere).
std::string StateToJsonText(const DriveState& state);
bool StateFromJsonText(const std::string& text, DriveState& state, std::string& error);

}  // namespace rle::vdrive
