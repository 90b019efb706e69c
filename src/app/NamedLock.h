#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace rle {

// A name held by this process; other processes see it until the object is destroyed
// (or the process ends).
class NamedLock {
 public:
  virtual ~NamedLock() = default;
};

// Names visible to every process of the machine, used only to mark presence: nobody waits on them.
// Windows: named mutexes in the global namespace. Linux: lock files held with flock.
class NamedLockSpace {
 public:
  virtual ~NamedLockSpace() = default;
  // True when some process (this one included) holds the name.
  virtual bool IsPresent(std::string_view name) = 0;
  // Holds the name. On Windows an existing name is opened and held as well; with lock files
  // nullptr when another holder has it. nullptr also when the name cannot be held at all.
  virtual std::unique_ptr<NamedLock> Hold(std::string_view name) = 0;
  // Why the last Hold that returned nullptr could not hold its name at all (a lock file that is
  // not ours to use, no folder for lock files); empty when another holder simply had it.
  virtual std::string HoldProblem() const { return {}; }
};

// The system's lock space for this platform.
NamedLockSpace& DefaultLockSpace();

}  // namespace rle
