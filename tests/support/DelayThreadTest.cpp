/*
 * Follows a delayed task from its sleep on a worker thread to its callback on the UI thread, using
 * a manual clock and a dispatcher served by the test. The usual order is to start the task, wait
 * until it sleeps, advance the clock, then serve the dispatcher. Trace lines, callback ticks and
 * thread ids record what happened.
 */
#include "support/DelayThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Clock.h"
#include "support/DebugTrace.h"
#include "support/LoopDispatcher.h"

namespace rle {
namespace {

using Lines = std::vector<std::string>;

// The test thread is the UI thread; time only moves when the test says so.
class DelayThreadTest : public ::testing::Test {
 protected:
  DelayThreadTest() {
    // Lines may arrive from the task's thread while the test reads them, hence the mutex here and
    // in Traced.
    SetTraceSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // The sink captures this fixture, so it is removed before the members it writes to are
  // destroyed.
  ~DelayThreadTest() override { SetTraceSink(nullptr); }

  Lines Traced() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::unique_ptr<TDelayThread> StartTask(std::int32_t delayMs, bool withCallback = true) {
    auto task = std::make_unique<TDelayThread>(delayMs, clock_, ui_);
    if (withCallback) {
      // The callback and its argument are set before Start, since the new thread may use them from
      // then on.
      task->Callback = [this](std::int32_t* arg) {
        callTicks_.push_back(clock_.TickMs());
        callThreads_.push_back(std::this_thread::get_id());
        ++*arg;
      };
      task->CallbackArg = &arg_;
    }
    task->Start();
    return task;
  }

  // Starts at 1000, so a 200 ms delay ends at tick 1200, the number seen in the traces.
  FakeClock clock_{FakeClock::Mode::Manual, 1000};
  LoopDispatcher ui_;
  std::int32_t arg_ = 0;
  std::vector<std::uint64_t> callTicks_;
  std::vector<std::thread::id> callThreads_;

 private:
  std::mutex mutex_;
  Lines lines_;
};

TEST_F(DelayThreadTest, CallbackRunsOnUiThreadAfterTheDelay) {
  auto task = StartTask(200);
  clock_.WaitForSleepers(1);
  clock_.Advance(200);
  ui_.ServeUntil([&] { return arg_ == 1; });
  task->WaitFor();
  EXPECT_EQ(callTicks_, std::vector<std::uint64_t>{1200});
  EXPECT_EQ(callThreads_, std::vector{std::this_thread::get_id()});
  EXPECT_EQ(Traced(), Lines{"1200 Delay Task"});
}

TEST_F(DelayThreadTest, TerminatedTaskSleepsItsFullDelayAndNeverCallsBack) {
  auto task = StartTask(200);
  clock_.WaitForSleepers(1);
  // Terminate does not shorten the sleep: at 199 ms the task is still unfinished, and the last
  // millisecond ends it with a different trace line and no queued request.
  task->Terminate();
  clock_.Advance(199);
  EXPECT_FALSE(task->Finished());
  EXPECT_TRUE(Traced().empty());
  clock_.Advance(1);
  task->WaitFor();
  EXPECT_EQ(ui_.ProcessPending(), 0u);
  EXPECT_TRUE(callTicks_.empty());
  EXPECT_EQ(Traced(), Lines{"1200 Delay Task terminated"});
}

TEST_F(DelayThreadTest, TaskWithoutCallbackOnlyTraces) {
  auto task = StartTask(200, /*withCallback=*/false);
  clock_.WaitForSleepers(1);
  clock_.Advance(200);
  task->WaitFor();
  EXPECT_EQ(ui_.ProcessPending(), 0u);
  EXPECT_EQ(Traced(), Lines{"1200 Delay Task"});
}

TEST_F(DelayThreadTest, BurstOfTwoNotificationsEndsInOneCallback) {
  auto task = StartTask(200);
  clock_.WaitForSleepers(1);
  clock_.Advance(50);

  // Second notification 50 ms later: terminate and free the pending task, then start anew.
  task->Terminate();
  // The reset below blocks this thread until the task wakes, so another thread has to move the
  // time: 50 + 150 completes the 200 ms. The second task then starts at 1200 and calls back at
  // 1400.
  std::thread timePasses([&] { clock_.Advance(150); });
  task.reset();  // returns only once the first task woke at 200 ms
  timePasses.join();
  EXPECT_EQ(clock_.TickMs(), 1200u);
  task = StartTask(200);

  clock_.WaitForSleepers(1);
  clock_.Advance(200);
  ui_.ServeUntil([&] { return arg_ == 1; });
  task.reset();
  EXPECT_EQ(callTicks_, std::vector<std::uint64_t>{1400});
  EXPECT_EQ(Traced(), (Lines{"1200 Delay Task terminated", "1400 Delay Task"}));
}

TEST_F(DelayThreadTest, FreeingOnUiThreadWhileCallbackIsQueuedGivesItUp) {
  auto task = StartTask(200);
  clock_.WaitForSleepers(1);
  clock_.Advance(200);
  ui_.WaitForPending(1);  // the task now waits for the UI thread
  task.reset();           // must serve that request rather than deadlock
  // The trace line was already written when the task woke; just the queued callback is dropped.
  EXPECT_TRUE(callTicks_.empty());
  EXPECT_EQ(Traced(), Lines{"1200 Delay Task"});
}

TEST_F(DelayThreadTest, UnstartedTaskIsFreedAtOnce) {
  auto task = std::make_unique<TDelayThread>(200, clock_, ui_);
  // No thread was started, so there is no sleep to wait out and the clock need not move.
  task.reset();
  EXPECT_EQ(clock_.Sleepers(), 0u);
  EXPECT_TRUE(Traced().empty());
}

}  // namespace
}  // namespace rle
