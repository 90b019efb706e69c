/*
 * Lets other threads run functions on one UI thread through a queue of request pointers.
 * RunOnUiThread queues a request and sleeps; the UI thread takes requests oldest first in
 * ServeUntil or ProcessPending, records the outcome in the request and wakes the sleeper. mutex_
 * guards the queue and the wake counter. Callers, the serving loop and WaitForPending all sleep on
 * the same condition variable, hence notify_all.
 */
#include "support/LoopDispatcher.h"

#include <stdexcept>
#include <string>

namespace rle {

LoopDispatcher::LoopDispatcher() : uiThread_(std::this_thread::get_id()) {}

LoopDispatcher::LoopDispatcher(std::thread::id uiThread) : uiThread_(uiThread) {}

void LoopDispatcher::BindToCurrentThread() { uiThread_.store(std::this_thread::get_id()); }

bool LoopDispatcher::IsUiThread() const { return uiThread_.load() == std::this_thread::get_id(); }

void LoopDispatcher::RequireUiThread(const char* what) const {
  if (!IsUiThread()) throw std::logic_error(std::string("LoopDispatcher::") + what + " called off the UI thread");
}

void LoopDispatcher::RunOnUiThread(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return;
  }
  // The request lives on this stack frame, so the function must not return before done is set.
  Request request{&fn, false, nullptr};
  std::unique_lock lock(mutex_);
  queue_.push_back(&request);
  changed_.notify_all();
  changed_.wait(lock, [&] { return request.done; });
  if (request.error) std::rethrow_exception(request.error);
}

// Runs the oldest request with the lock released, so the request may itself queue, serve or wake.
void LoopDispatcher::RunFront(std::unique_lock<std::mutex>& lock) {
  Request* request = queue_.front();
  queue_.pop_front();
  lock.unlock();
  std::exception_ptr error;
  try {
    (*request->fn)();
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  // Written under the lock again; once it is released after done is set, the caller may return and
  // the request is gone.
  request->error = error;
  request->done = true;
  changed_.notify_all();
}

void LoopDispatcher::ServeUntil(const std::function<bool()>& done) {
  RequireUiThread("ServeUntil");
  for (;;) {
    std::uint64_t seenWakes;
    {
      std::lock_guard lock(mutex_);
      // Counted before done() is tested, so a Wake arriving between that test and the wait still
      // ends the wait.
      seenWakes = wakes_;
    }
    // Checked outside our lock: `done` usually takes the caller's own lock.
    if (done()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || wakes_ != seenWakes; });
    if (!queue_.empty()) RunFront(lock);
  }
}

void LoopDispatcher::Wake() {
  std::lock_guard lock(mutex_);
  ++wakes_;
  changed_.notify_all();
}

std::size_t LoopDispatcher::ProcessPending() {
  RequireUiThread("ProcessPending");
  std::unique_lock lock(mutex_);
  std::size_t ran = 0;
  // Requests that arrive while another runs are served in the same call.
  while (!queue_.empty()) {
    RunFront(lock);
    ++ran;
  }
  return ran;
}

std::size_t LoopDispatcher::Pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void LoopDispatcher::WaitForPending(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() >= count; });
}

}  // namespace rle
