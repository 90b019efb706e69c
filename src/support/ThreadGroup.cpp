/*
 * Records each running thread in a map from thread to slot number, beside a 64-bit mask of the
 * slots in use; both change together under one mutex. Add registers a thread and then starts it,
 * MemberEnded removes it when its end handler runs, and Wait returns once the map is empty. Calls
 * into the thread and the dispatcher are made with the mutex released.
 */
#include "support/ThreadGroup.h"

#include <algorithm>

namespace rle {

ThreadGroup::ThreadGroup(unsigned capacity, UiDispatcher& dispatcher)
    : capacity_(std::min(capacity, kMaxCapacity)), dispatcher_(&dispatcher) {}

ThreadGroup::~ThreadGroup() { Wait(); }

int ThreadGroup::Add(TThread* thread) {
  if (!thread || thread->Started()) return kNoSlot;
  unsigned slot = 0;
  bool freeOnTerminate;
  {
    std::lock_guard lock(mutex_);
    // With fewer members than capacity_, which is at most 64, a zero bit exists, so the search
    // below ends by slot 63. With slots 0 and 2 taken (binary 101) it gives slot 1.
    if (members_.size() >= capacity_) return kNoSlot;
    while (slotBits_ & (std::uint64_t{1} << slot)) ++slot;
    slotBits_ |= std::uint64_t{1} << slot;
    members_[thread] = slot;
    freeOnTerminate = freeOnTerminate_;
  }
  thread->SetFreeOnTerminate(freeOnTerminate);
  thread->SetOnTerminate([this](TThread& member) { MemberEnded(member); });
  try {
    thread->Start();
  } catch (...) {
    // No thread could be created: the slot was never used and the thread stays the caller's.
    thread->SetOnTerminate(nullptr);
    std::lock_guard lock(mutex_);
    slotBits_ &= ~(std::uint64_t{1} << slot);
    members_.erase(thread);
    return kNoSlot;
  }
  return static_cast<int>(slot);
}

void ThreadGroup::MemberEnded(TThread& member) {
  // Copied first: once the lock is released with the map empty, a waiter may return and destroy
  // the group, so no member may be read after that point.
  UiDispatcher* dispatcher = dispatcher_;
  {
    std::lock_guard lock(mutex_);
    auto it = members_.find(&member);
    if (it == members_.end()) return;
    slotBits_ &= ~(std::uint64_t{1} << it->second);
    members_.erase(it);
    if (members_.empty()) allDone_.notify_all();
  }
  dispatcher->Wake();
}

void ThreadGroup::Wait() {
  if (dispatcher_->IsUiThread()) {
    dispatcher_->ServeUntil([this] {
      std::lock_guard lock(mutex_);
      return members_.empty();
    });
    return;
  }
  std::unique_lock lock(mutex_);
  allDone_.wait(lock, [this] { return members_.empty(); });
}

void ThreadGroup::SetFreeOnTerminate(bool value) {
  std::lock_guard lock(mutex_);
  freeOnTerminate_ = value;
}

bool ThreadGroup::FreeOnTerminate() const {
  std::lock_guard lock(mutex_);
  return freeOnTerminate_;
}

std::uint64_t ThreadGroup::SlotBits() const {
  std::lock_guard lock(mutex_);
  return slotBits_;
}

std::size_t ThreadGroup::MemberCount() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

int ThreadGroup::SlotOf(const TThread* thread) const {
  std::lock_guard lock(mutex_);
  auto it = members_.find(thread);
  return it == members_.end() ? kNoSlot : static_cast<int>(it->second);
}

}  // namespace rle
