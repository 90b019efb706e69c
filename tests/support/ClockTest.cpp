/*
 * Checks that the fake clock moves by itself in Auto mode and only through Advance in Manual mode,
 * and that a scoped default is undone.
 */
#include "support/Clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace rle {
namespace {

TEST(FakeClock, AutoModeAdvancesOnSleep) {
  FakeClock clock;
  const auto start = clock.TickMs();
  clock.SleepMs(5);
  clock.SleepMs(300);
  EXPECT_EQ(clock.TickMs() - start, 305u);
  EXPECT_EQ(clock.TotalSlept(), 305u);
}

TEST(FakeClock, ManualModeSleepEndsWhenTimeReachesDeadline) {
  FakeClock clock(FakeClock::Mode::Manual);
  bool woke = false;
  std::thread sleeper([&] {
    clock.SleepMs(200);
    woke = true;
  });
  // Without this wait, time could advance before the sleep begins, and its deadline would then lie
  // later than the test expects.
  clock.WaitForSleepers(1);
  clock.Advance(199);
  EXPECT_EQ(clock.Sleepers(), 1u);
  clock.Advance(1);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(DefaultClock, ScopedOverrideRestores) {
  FakeClock fake(FakeClock::Mode::Auto, 42);
  {
    ScopedDefaultClock scope(fake);
    EXPECT_EQ(DefaultClock().TickMs(), 42u);
  }
  EXPECT_NE(&DefaultClock(), static_cast<Clock*>(&fake));
}

}  // namespace
}  // namespace rle
