#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "support/UiDispatcher.h"

namespace rle {

// A UI dispatcher without a window system: requests from other threads queue up and run when the
// UI thread serves them (ServeUntil, ProcessPending). Used by the command line and by tests.
// It must outlive every thread that may still call RunOnUiThread on it.
class LoopDispatcher final : public UiDispatcher {
 public:
  // The constructing thread is the UI thread until BindToCurrentThread moves it.
  LoopDispatcher();
  explicit LoopDispatcher(std::thread::id uiThread);
  LoopDispatcher(const LoopDispatcher&) = delete;
  LoopDispatcher& operator=(const LoopDispatcher&) = delete;

  void BindToCurrentThread();

  // From another thread: queues `fn` and blocks until the UI thread ran it; an exception thrown by
  // `fn` is rethrown here. On the UI thread: runs `fn` at once.
  void RunOnUiThread(const std::function<void()>& fn) override;
  bool IsUiThread() const override;
  // UI thread only (std::logic_error elsewhere). `done` is evaluated without any dispatcher lock,
  // after every served request and after every Wake.
  void ServeUntil(const std::function<bool()>& done) override;
  void Wake() override;

  // UI thread only: runs what is queued now and returns how many requests ran.
  std::size_t ProcessPending();
  std::size_t Pending() const;
  // Blocks until at least `count` requests are queued (tests use it to reach a known state).
  void WaitForPending(std::size_t count) const;

 private:
  struct Request {
    const std::function<void()>* fn;
    bool done = false;
    std::exception_ptr error;
  };
  void RequireUiThread(const char* what) const;
  void RunFront(std::unique_lock<std::mutex>& lock);

  std::atomic<std::thread::id> uiThread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Request*> queue_;
  std::uint64_t wakes_ = 0;
};

}  // namespace rle
