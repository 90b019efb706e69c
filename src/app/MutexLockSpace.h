#pragma once
#include "app/NamedLock.h"

namespace rle {

// Named mutexes in the global (all sessions) namespace: "Global\" followed by the name.
class MutexLockSpace : public NamedLockSpace {
 public:
  bool IsPresent(std::string_view name) override;
  std::unique_ptr<NamedLock> Hold(std::string_view name) override;
};

}  // namespace rle
