#pragma once
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "support/UiDispatcher.h"

namespace rle {

// Worker thread base in the manner of a UI framework's thread class: created suspended, started
// with Start, asked to stop with Terminate (Execute polls Terminated), with an OnTerminate handler
// delivered on the UI thread and an optional free-on-terminate.
//
// Lifetime rules:
// - A derived class whose Execute uses the derived object's own members must call
//   TerminateAndWait() first thing in its destructor: by the time ~TThread runs they are gone.
// - With free-on-terminate set, the thread deletes itself (allocate it with new) once its
//   OnTerminate handler has run; after Start the creator must not touch it again.
// - Waiting (WaitFor, destruction) on the UI thread keeps serving the dispatcher, so Synchronize
//   and OnTerminate of the awaited thread cannot deadlock with the waiter.
class TThread {
 public:
  using TerminateHandler = std::function<void(TThread& sender)>;

  explicit TThread(UiDispatcher& dispatcher = DefaultUiDispatcher());
  // Terminates and waits for a thread that is still running.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs Execute on a new thread. Throws std::logic_error when already started, and what
  // std::thread throws when no thread can be created.
  void Start();
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  bool Started() const { return started_.load(); }
  // True once Execute has returned (OnTerminate may still be pending).
  bool Finished() const { return finished_.load(); }

  // Blocks until the thread has ended, OnTerminate included; returns at once if it never started.
  // Not for free-on-terminate threads. Throws std::logic_error when called from the thread itself
  // or from inside this thread's own Synchronize call (both would wait forever).
  void WaitFor();

  void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }
  bool FreeOnTerminate() const { return freeOnTerminate_; }
  // Set before Start.
  void SetOnTerminate(TerminateHandler handler) { onTerminate_ = std::move(handler); }

  // Runs `fn` on the UI thread and waits for it; exceptions from `fn` propagate.
  void Synchronize(const std::function<void()>& fn);

  // What escaped Execute, if anything; read it after the thread has ended.
  std::exception_ptr FatalException() const { return fatal_; }
  UiDispatcher& Dispatcher() const { return *dispatcher_; }

 protected:
  virtual void Execute() = 0;
  // For derived destructors: terminate and wait unless called on the thread itself.
  void TerminateAndWait();

 private:
  void Run();
  bool OnOwnThread() const;

  UiDispatcher* dispatcher_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> synchronizingOnUi_{0};
  bool freeOnTerminate_ = false;
  TerminateHandler onTerminate_;
  std::exception_ptr fatal_;
  mutable std::mutex mutex_;
  std::condition_variable endedChanged_;
  bool ended_ = false;
  std::mutex joinMutex_;
};

}  // namespace rle
