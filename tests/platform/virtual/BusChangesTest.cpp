#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "platform/virtual/BusChanges.h"

namespace rle::testing {
namespace {

using Change = DriveChangeSource::Change;

// The window's change monitor does this: the first delivery waits (for the UI thread, which waits for
// the drive's worker) while that worker detaches the drive and raises again. Holding a lock across the
// first delivery made the second one wait for it forever.
TEST(BusChanges, DeliveryMayWaitForARaiseOnAnotherThread) {
  virt::BusChanges changes;
  std::latch removalHeard(1);
  std::atomic<int> arrivals = 0;
  changes.Subscribe([&](Change change, const std::u16string&) {
    if (change == Change::Removal) {
      removalHeard.count_down();
      return;
    }
    ++arrivals;
    std::jthread worker([&] { changes.Raise(Change::Removal, u"b"); });
    removalHeard.wait();
  });
  changes.Raise(Change::Arrival, u"a");
  EXPECT_EQ(arrivals.load(), 1);
}

TEST(BusChanges, UnsubscribeWaitsForADeliveryOnAnotherThread) {
  virt::BusChanges changes;
  std::latch entered(1);
  std::latch release(1);
  std::atomic<bool> finished = false;
  std::atomic<int> calls = 0;
  const int token = changes.Subscribe([&](Change, const std::u16string&) {
    ++calls;
    entered.count_down();
    release.wait();
    finished = true;
  });
  std::jthread raiser([&] { changes.Raise(Change::Arrival, u"a"); });
  entered.wait();
  std::atomic<bool> returnedEarly = false;
  std::jthread leaver([&] {
    changes.Unsubscribe(token);
    returnedEarly = !finished.load();
  });
  release.count_down();
  leaver.join();
  raiser.join();
  EXPECT_FALSE(returnedEarly.load());
  changes.Raise(Change::Removal, u"a");
  EXPECT_EQ(calls.load(), 1);
}

// Unsubscribing a listener from inside another one's delivery: the listener still to come in the
// same raise is skipped, and the call does not wait for the delivery it runs in.
TEST(BusChanges, UnsubscribeInsideADeliverySkipsTheRest) {
  virt::BusChanges changes;
  int later = 0;
  int second = 0;
  changes.Subscribe([&](Change, const std::u16string&) { changes.Unsubscribe(second); });
  second = changes.Subscribe([&](Change, const std::u16string&) { ++later; });
  changes.Raise(Change::Arrival, u"a");
  EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace rle::testing
