#pragma once
// The window bed's lock space: lock files in the bed's own folder where the system has them; on
// Windows, whose named mutexes are global to the machine (or Wine prefix), names held in this
// process alone, so beds of tests that run side by side never meet.
#ifdef _WIN32
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/NamedLock.h"

namespace rle::guitest {

class BedLockSpace final : public NamedLockSpace {
 public:
  explicit BedLockSpace(const std::filesystem::path&) {}
  bool IsPresent(std::string_view name) override {
    std::lock_guard lock(mutex_);
    return holders_[std::string(name)] > 0;
  }
  std::unique_ptr<NamedLock> Hold(std::string_view name) override {
    std::lock_guard lock(mutex_);
    ++holders_[std::string(name)];
    return std::make_unique<Held>(*this, std::string(name));
  }

 private:
  struct Held final : NamedLock {
    Held(BedLockSpace& space, std::string name) : space(space), name(std::move(name)) {}
    ~Held() override {
      std::lock_guard lock(space.mutex_);
      --space.holders_[name];
    }
    BedLockSpace& space;
    std::string name;
  };
  std::mutex mutex_;
  std::map<std::string, int> holders_;
};

}  // namespace rle::guitest
#else
#include "app/FileLockSpace.h"

namespace rle::guitest {
using BedLockSpace = FileLockSpace;
}  // namespace rle::guitest
#endif
