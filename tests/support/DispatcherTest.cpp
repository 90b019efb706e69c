/*
 * Checks how work is handed from other threads to the one that owns a dispatcher. A worker's
 * request is queued and the worker blocks until the owning thread serves it, while a request made
 * on the owning thread runs at once. The thread that constructs a LoopDispatcher owns it until
 * another one binds itself.
 */
#include "support/LoopDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/UiDispatcher.h"

namespace rle {
namespace {

TEST(LoopDispatcher, WorkerRequestRunsOnUiThreadAndBlocksUntilDone) {
  LoopDispatcher ui;
  const auto uiId = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> workerReturned{false};
  bool ranBeforeReturn = false;
  std::thread worker([&] {
    ui.RunOnUiThread([&] { ranOn = std::this_thread::get_id(); });
    // Evaluated right after the call returns, so it is true only if the request had already run by
    // then.
    ranBeforeReturn = ranOn == uiId;
    workerReturned = true;
    // The flag changes outside any request, so the serving loop is woken to test its condition
    // again.
    ui.Wake();
  });
  ui.ServeUntil([&] { return workerReturned.load(); });
  worker.join();
  EXPECT_EQ(ranOn, uiId);
  EXPECT_TRUE(ranBeforeReturn);
}

TEST(LoopDispatcher, ExceptionReachesTheCaller) {
  LoopDispatcher ui;
  std::atomic<bool> caught{false};
  std::thread worker([&] {
    try {
      // Thrown on the UI thread but caught here on the worker, while the serving loop carries on.
      ui.RunOnUiThread([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    ui.Wake();
  });
  ui.ServeUntil([&] { return caught.load(); });
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(LoopDispatcher, OnUiThreadRunsAtOnceAndOffItOnlyWhenServed) {
  LoopDispatcher ui;
  int ran = 0;
  ui.RunOnUiThread([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ui.Pending(), 0u);

  std::thread worker([&] { ui.RunOnUiThread([&] { ++ran; }); });
  // Ensures that the request is queued before the count is checked; the worker stays blocked until
  // ProcessPending runs it.
  ui.WaitForPending(1);
  EXPECT_EQ(ran, 1);  // queued, not run
  EXPECT_EQ(ui.ProcessPending(), 1u);
  worker.join();
  EXPECT_EQ(ran, 2);
}

TEST(LoopDispatcher, ServingOffTheUiThreadIsRefused) {
  LoopDispatcher ui;
  bool refused = false;
  std::thread other([&] {
    try {
      // The condition is true from the start, so a normal call would return at once; the exception
      // can only come from the thread check.
      ui.ServeUntil([] { return true; });
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  other.join();
  EXPECT_TRUE(refused);
}

TEST(LoopDispatcher, BindToCurrentThreadMovesTheUiThread) {
  LoopDispatcher ui;
  bool uiThere = false;
  std::thread other([&] {
    // Binding from the other thread also takes the role away from the thread that constructed the
    // dispatcher.
    ui.BindToCurrentThread();
    uiThere = ui.IsUiThread();
  });
  other.join();
  EXPECT_TRUE(uiThere);
  EXPECT_FALSE(ui.IsUiThread());
}

TEST(DefaultUiDispatcher, BuiltInBelongsToTheMainThreadAndCanBeReplaced) {
  bool uiOnWorker = true;
  // Asked on a worker first, so that first use off the main thread does not make that worker the
  // UI thread.
  std::thread worker([&] { uiOnWorker = DefaultUiDispatcher().IsUiThread(); });
  worker.join();
  EXPECT_FALSE(uiOnWorker);
  EXPECT_TRUE(DefaultUiDispatcher().IsUiThread());  // gtest runs tests on the main thread

  LoopDispatcher mine;
  {
    ScopedDefaultUiDispatcher scope(mine);
    EXPECT_EQ(&DefaultUiDispatcher(), static_cast<UiDispatcher*>(&mine));
  }
  EXPECT_NE(&DefaultUiDispatcher(), static_cast<UiDispatcher*>(&mine));
}

}  // namespace
}  // namespace rle
