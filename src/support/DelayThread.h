#pragma once
#include <cstdint>
#include <functional>

#include "support/Clock.h"
#include "support/Thread.h"
#include "support/UiDispatcher.h"

namespace rle {

// Waits DelayMs, then runs Callback(CallbackArg) on the UI thread unless it was terminated.
// The wait is not cut short by Terminate. Created suspended and not freed on termination: the
// creator sets Callback and CallbackArg, calls Start and later frees the task.
//
// Terminate, when called on the UI thread, also covers a callback request already on its way:
// the task gives it up. So once a task has been terminated (or freed) on the UI thread its
// callback can no longer run, and freeing it there never deadlocks.
class TDelayThread : public TThread {
 public:
  using CallbackFn = std::function<void(std::int32_t* arg)>;

  explicit TDelayThread(std::int32_t delayMs, Clock& clock = DefaultClock(),
                        UiDispatcher& dispatcher = DefaultUiDispatcher());
  // Terminates an unfinished task and waits for its thread (at most the rest of its delay).
  ~TDelayThread() override;

  const std::int32_t DelayMs;
  CallbackFn Callback;                  // set before Start
  std::int32_t* CallbackArg = nullptr;  // read and written on the UI thread only

 protected:
  void Execute() override;

 private:
  Clock& clock_;
};

}  // namespace rle
