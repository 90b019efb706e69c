#pragma once
#include <functional>

namespace rle {

// "Run this on the UI thread and wait." The Qt front end implements it with a queued invocation;
// tests and the command line use LoopDispatcher.
class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Runs `fn` on the UI thread and returns once it has returned. Called on the UI thread, runs at once.
  virtual void RunOnUiThread(const std::function<void()>& fn) = 0;
  virtual bool IsUiThread() const = 0;
  // A UI thread that must block calls this instead: it keeps serving RunOnUiThread requests
  // until `done` is true, so a worker waiting on the UI thread can never deadlock with it.
  virtual void ServeUntil(const std::function<bool()>& done) = 0;
  // Wakes a UI thread inside ServeUntil so it re-checks its condition.
  virtual void Wake() = 0;
};

// The dispatcher used where none is passed; installed by the front end at start. Until one is
// installed it is a LoopDispatcher whose UI thread is the process's main thread (the thread that
// ran static initialisation); nothing runs on it unless that thread serves it.
UiDispatcher& DefaultUiDispatcher();
void SetDefaultUiDispatcher(UiDispatcher* dispatcher);  // nullptr restores the built-in one

// Installs a dispatcher as the default for the lifetime of the guard.
class ScopedDefaultUiDispatcher {
 public:
  explicit ScopedDefaultUiDispatcher(UiDispatcher& dispatcher);
  ~ScopedDefaultUiDispatcher();
  ScopedDefaultUiDispatcher(const ScopedDefaultUiDispatcher&) = delete;
  ScopedDefaultUiDispatcher& operator=(const ScopedDefaultUiDispatcher&) = delete;

 private:
  UiDispatcher* previous_;
};

}  // namespace rle
