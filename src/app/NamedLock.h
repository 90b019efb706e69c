#pragma once
#include <memory>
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
};

// The system's lock space for this platform.
NamedLockSpace& DefaultLockSpace();

}  // namespace rle
