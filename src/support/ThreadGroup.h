#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "support/Thread.h"
#include "support/UiDispatcher.h"

namespace rle {

// A set of worker threads, each started in a numbered slot, that one thread waits for until all
// have ended. Members report their end through their OnTerminate, which runs on the UI thread; a
// waiter on the UI thread therefore keeps serving the dispatcher while it waits.
class ThreadGroup {
 public:
  static constexpr unsigned kMaxCapacity = 64;
  static constexpr int kNoSlot = -1;

  // A capacity above 64 is taken as 64.
  explicit ThreadGroup(unsigned capacity = kMaxCapacity, UiDispatcher& dispatcher = DefaultUiDispatcher());
  // Waits for members that are still running: their end handler refers to the group.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts `thread` as a member in the lowest free slot and returns the slot. Returns kNoSlot and
  // leaves the thread unstarted (still the caller's) when the group is full, the thread is null or
  // already started. The member gets the group's free-on-terminate setting and the group's end
  // handler as its OnTerminate.
  int Add(TThread* thread);
  // Blocks until no member is left; returns at once for an empty group.
  void Wait();

  // Default true: members free themselves when they end.
  void SetFreeOnTerminate(bool value);
  bool FreeOnTerminate() const;

  unsigned Capacity() const { return capacity_; }
  std::uint64_t SlotBits() const;
  std::size_t MemberCount() const;
  // The member's slot, or kNoSlot when it is not (or no longer) a member.
  int SlotOf(const TThread* thread) const;

 private:
  void MemberEnded(TThread& member);

  const unsigned capacity_;
  UiDispatcher* dispatcher_;
  mutable std::mutex mutex_;
  std::condition_variable allDone_;
  bool freeOnTerminate_ = true;
  std::uint64_t slotBits_ = 0;
  std::map<const TThread*, unsigned> members_;
};

}  // namespace rle
