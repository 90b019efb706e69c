#pragma once
// The lock space of a test: lock files in the test's own folder where the system has them; on
// Windows, whose named mutexes are global to the machine (or Wine prefix), names held in this
// process alone, with the mutexes' rules (holding an existing name holds it as well), so tests that
// run side by side never meet.
#ifdef _WIN32
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/NamedLock.h"

namespace rle::testlocks {

class TestLockSpace final : public NamedLockSpace {
 public:
  explicit TestLockSpace(const std::filesystem::path&) {}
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
    Held(TestLockSpace& space, std::string name) : space(space), name(std::move(name)) {}
    ~Held() override {
      std::lock_guard lock(space.mutex_);
      --space.holders_[name];
    }
    TestLockSpace& space;
    std::string name;
  };
  std::mutex mutex_;
  std::map<std::string, int> holders_;
};

}  // namespace rle::testlocks
#else
#include "app/FileLockSpace.h"

namespace rle::testlocks {
using TestLockSpace = FileLockSpace;
}  // namespace rle::testlocks
#endif
