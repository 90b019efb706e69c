#pragma once
#include <windows.h>

#include <string>

namespace rle::wintest {

inline constexpr char kHoldLockArgument[] = "--hold-lock";

// Helper side: holds the named lock, signals "<name>.ready", waits for "<name>.release".
int HoldLockUntilReleased(const char* name);

// Test side: this program started again as a helper that holds `name`; ended on destruction.
class LockHolder {
 public:
  explicit LockHolder(const std::string& name);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Holding() const { return holding_; }
  // Lets the helper release the lock and end; true when it ended by itself within a few seconds.
  bool Release();
  // Ends the helper without letting it release anything.
  void Kill();

 private:
  std::string name_;
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool holding_ = false;
};

}  // namespace rle::wintest
