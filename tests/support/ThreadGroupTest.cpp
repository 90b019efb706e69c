/*
 * Checks thread groups and the thread class under them, with the test's own thread acting as the
 * UI thread. Workers are added to a group, which starts them and gives each a slot; their end
 * handlers and Synchronize calls run on the UI thread, so a test has to serve the dispatcher while
 * it waits. Gates hold threads running for as long as a test needs them, and a census shows when
 * self-deleting ones are gone.
 */
#include "support/ThreadGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/LoopDispatcher.h"
#include "support/Thread.h"

namespace rle {
namespace {

// Runs until the test opens it.
class GateThread : public TThread {
 public:
  explicit GateThread(UiDispatcher& ui) : TThread(ui) {}
  // Open must come first, because Execute waits for the gate alone and would otherwise never end.
  // The wait belongs in this destructor, since the mutex and condition that Execute uses are
  // destroyed right after it.
  ~GateThread() override {
    Open();
    TerminateAndWait();
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 protected:
  // The predicate also covers a gate opened before its thread started: the wait then returns at
  // once.
  void Execute() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Counts how many of its kind were destroyed, so self-freeing can be observed without sleeping.
struct Census {
  std::mutex mutex;
  std::condition_variable changed;
  int destroyed = 0;
  std::vector<std::thread::id> synchronizedOn;
  void WaitForDestroyed(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return destroyed >= n; });
  }
};

// Does a piece of UI work through Synchronize and ends.
class CountedThread : public TThread {
 public:
  CountedThread(UiDispatcher& ui, Census& census) : TThread(ui), census_(census) {}
  ~CountedThread() override {
    // Notifying under the lock keeps the waiter from leaving, and perhaps destroying the census,
    // before notify_all has returned.
    std::lock_guard lock(census_.mutex);
    ++census_.destroyed;
    census_.changed.notify_all();
  }

 protected:
  void Execute() override {
    // The list is filled without a lock, which relies on Synchronize running these callbacks on
    // the UI thread, one after another.
    Synchronize([this] { census_.synchronizedOn.push_back(std::this_thread::get_id()); });
  }

 private:
  Census& census_;
};

// Waits for its own group, the way a wait thread owns the workers it starts.
class WaiterThread : public TThread {
 public:
  explicit WaiterThread(UiDispatcher& ui) : TThread(ui), group(ThreadGroup::kMaxCapacity, ui) {}
  // Execute uses the group, a member of this class, so the thread has to be over before the
  // members are destroyed.
  ~WaiterThread() override { TerminateAndWait(); }
  ThreadGroup group;

 protected:
  void Execute() override { group.Wait(); }
};

class ThreadGroupTest : public ::testing::Test {
 protected:
  std::vector<std::unique_ptr<GateThread>> MakeGates(int n) {
    std::vector<std::unique_ptr<GateThread>> gates;
    for (int i = 0; i < n; ++i) gates.push_back(std::make_unique<GateThread>(ui_));
    return gates;
  }
  LoopDispatcher ui_;
};

TEST_F(ThreadGroupTest, MembersTakeTheLowestFreeSlot) {
  ThreadGroup group(4, ui_);
  group.SetFreeOnTerminate(false);
  auto gates = MakeGates(4);
  EXPECT_EQ(group.Add(gates[0].get()), 0);
  EXPECT_EQ(group.Add(gates[1].get()), 1);
  EXPECT_EQ(group.Add(gates[2].get()), 2);
  EXPECT_EQ(group.SlotBits(), 0b111u);

  gates[1]->Open();
  // A finished member leaves the group only through work done on the UI thread, so the test serves
  // the dispatcher until the count drops from 3 to 2. Slot 1 is then free (0b101), and the next
  // Add takes it, not slot 3.
  ui_.ServeUntil([&] { return group.MemberCount() == 2; });
  EXPECT_EQ(group.SlotBits(), 0b101u);
  EXPECT_EQ(group.SlotOf(gates[1].get()), ThreadGroup::kNoSlot);

  EXPECT_EQ(group.Add(gates[3].get()), 1);
  EXPECT_EQ(group.SlotOf(gates[3].get()), 1);
  for (auto& gate : gates) gate->Open();
  group.Wait();
  EXPECT_EQ(group.SlotBits(), 0u);
  EXPECT_EQ(group.MemberCount(), 0u);
}

TEST_F(ThreadGroupTest, FullGroupLeavesTheNextThreadUnstarted) {
  // Slots are bits of a 64-bit mask, so a requested capacity of 100 is reduced to 64.
  EXPECT_EQ(ThreadGroup(100, ui_).Capacity(), 64u);

  ThreadGroup group(ThreadGroup::kMaxCapacity, ui_);
  group.SetFreeOnTerminate(false);
  auto gates = MakeGates(65);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(group.Add(gates[i].get()), i);
  EXPECT_EQ(group.SlotBits(), ~std::uint64_t{0});
  EXPECT_EQ(group.Add(gates[64].get()), ThreadGroup::kNoSlot);
  EXPECT_FALSE(gates[64]->Started());
  EXPECT_EQ(group.Add(gates[0].get()), ThreadGroup::kNoSlot);  // already a member
  EXPECT_EQ(group.Add(nullptr), ThreadGroup::kNoSlot);

  for (auto& gate : gates) gate->Open();
  group.Wait();
  EXPECT_EQ(group.MemberCount(), 0u);
}

TEST_F(ThreadGroupTest, WaitOnEmptyGroupReturnsAtOnce) {
  ThreadGroup group(ThreadGroup::kMaxCapacity, ui_);
  group.Wait();  // UI thread
  // The join blocks the UI thread without serving it, so this passes only if waiting on an empty
  // group needs nothing from that thread.
  std::thread other([&] { group.Wait(); });
  other.join();
}

TEST_F(ThreadGroupTest, FreeOnTerminateMembersDeleteThemselves) {
  Census census;
  ThreadGroup group(ThreadGroup::kMaxCapacity, ui_);
  ASSERT_TRUE(group.FreeOnTerminate());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(group.Add(new CountedThread(ui_, census)), i);
  group.Wait();
  // Wait covers the members' work, but their deletion may come later. The census lives on this
  // stack and must outlast their destructors.
  census.WaitForDestroyed(3);
  EXPECT_EQ(census.synchronizedOn.size(), 3u);
}

TEST_F(ThreadGroupTest, UiThreadWaitingForAWaiterKeepsServingItsMembers) {
  Census census;
  WaiterThread waiter(ui_);
  // The members are added before the waiter starts, since its Wait would return at once on an
  // empty group.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(waiter.group.Add(new CountedThread(ui_, census)), i);
  waiter.Start();
  waiter.WaitFor();  // members need the UI thread for Synchronize and for their end handler
  EXPECT_EQ(waiter.group.MemberCount(), 0u);
  census.WaitForDestroyed(8);
  EXPECT_EQ(census.synchronizedOn, std::vector<std::thread::id>(8, std::this_thread::get_id()));
}

class ScriptedThread : public TThread {
 public:
  using TThread::TThread;
  // Must be set before Start: Execute calls it without a check, and an empty function throws.
  std::function<void(ScriptedThread&)> body;

 protected:
  void Execute() override { body(*this); }
};

TEST_F(ThreadGroupTest, ThreadEndsWithOnTerminateOnUiThreadAndKeepsItsException) {
  ScriptedThread thread(ui_);
  thread.body = [](ScriptedThread&) { throw std::runtime_error("worker failed"); };
  std::thread::id endedOn;
  thread.SetOnTerminate([&](TThread&) { endedOn = std::this_thread::get_id(); });
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(endedOn, std::this_thread::get_id());
  EXPECT_TRUE(thread.Finished());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

TEST_F(ThreadGroupTest, WaitingForAThreadFromItsOwnSynchronizeIsRefused) {
  ScriptedThread thread(ui_);
  bool refused = false;
  thread.body = [&](ScriptedThread& self) {
    self.Synchronize([&] {
      try {
        // The thread is blocked until this callback returns, so waiting here for the thread to end
        // would be a deadlock. WaitFor throws a logic_error instead.
        self.WaitFor();
      } catch (const std::logic_error&) {
        refused = true;
      }
    });
  };
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace rle
