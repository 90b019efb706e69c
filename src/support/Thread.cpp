/*
 * Runs Execute on a worker thread and reports its end to the UI thread. Run calls Execute,
 * delivers the termination handler through Synchronize, then either deletes the object or sets
 * ended_ and wakes the waiters. WaitFor waits for ended_ first and joins afterwards, serving the
 * dispatcher meanwhile if it is on the UI thread.
 */
#include "support/Thread.h"

#include <stdexcept>

namespace rle {

TThread::TThread(UiDispatcher& dispatcher) : dispatcher_(&dispatcher) {}

TThread::~TThread() {
  if (!thread_.joinable()) return;
  // A thread cannot join itself, and destroying a joinable std::thread ends the process.
  if (OnOwnThread()) {
    thread_.detach();  // free-on-terminate: the thread is deleting itself on its way out
    return;
  }
  Terminate();
  WaitFor();
}

void TThread::Start() {
  if (started_.exchange(true)) throw std::logic_error("TThread::Start called twice");
  std::lock_guard lock(mutex_);  // Run waits for it, so thread_ is set before the thread uses it
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    // Thread creation failed, so Start may be tried again.
    started_.store(false);
    throw;
  }
}

bool TThread::OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

void TThread::Run() {
  { std::lock_guard lock(mutex_); }
  try {
    Execute();
  } catch (...) {
    // An exception leaving the thread function would call std::terminate, so it is kept for
    // FatalException.
    fatal_ = std::current_exception();
  }
  finished_.store(true);
  // Read before the handler runs, so a change made there has no effect.
  const bool freeSelf = freeOnTerminate_;
  if (onTerminate_) {
    try {
      Synchronize([this] { onTerminate_(*this); });
    } catch (...) {
      // A failing termination handler must not take the process down with it.
    }
  }
  if (freeSelf) {
    delete this;
    return;
  }
  UiDispatcher* dispatcher = dispatcher_;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    endedChanged_.notify_all();
  }
  // A UI thread inside ServeUntil sleeps on the dispatcher, not on endedChanged_, and needs this
  // to test ended_ again.
  dispatcher->Wake();
}

void TThread::WaitFor() {
  if (!started_.load()) return;
  if (OnOwnThread()) throw std::logic_error("TThread::WaitFor called by the thread itself");
  if (dispatcher_->IsUiThread()) {
    if (synchronizingOnUi_.load() > 0)
      throw std::logic_error("TThread::WaitFor called from inside the thread's own Synchronize");
    dispatcher_->ServeUntil([this] {
      std::lock_guard lock(mutex_);
      return ended_;
    });
  } else {
    std::unique_lock lock(mutex_);
    endedChanged_.wait(lock, [this] { return ended_; });
  }
  // Several threads may wait at once; the first joins and the others find nothing joinable.
  std::lock_guard lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void TThread::TerminateAndWait() {
  if (!started_.load() || OnOwnThread()) return;
  Terminate();
  WaitFor();
}

void TThread::Synchronize(const std::function<void()>& fn) {
  dispatcher_->RunOnUiThread([&] {
    // The destructor lowers the count even when fn throws.
    struct Mark {
      std::atomic<int>& depth;
      explicit Mark(std::atomic<int>& d) : depth(d) { ++depth; }
      ~Mark() { --depth; }
    } mark(synchronizingOnUi_);
    fn();
  });
}

}  // namespace rle
