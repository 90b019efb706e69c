/*
 * Supplies real time, a test time that moves only by sleeps or Advance, and the process-wide
 * default clock. One mutex guards the fake clock's counters, and one condition variable serves
 * both sleepers and WaitForSleepers.
 */
#include "support/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace rle {

std::uint64_t SteadyClock::TickMs() const {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

FakeClock::FakeClock(Mode mode, std::uint64_t startMs) : mode_(mode), now_(startMs) {}

std::uint64_t FakeClock::TickMs() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::SleepMs(std::uint32_t ms) {
  std::unique_lock lock(mutex_);
  slept_ += ms;
  if (mode_ == Mode::Auto) {
    now_ += ms;
    changed_.notify_all();
    return;
  }
  // From 1000, a sleep of 500 ends at 1500: Advance(200) leaves it blocked, a further Advance(300)
  // releases it. Deadline and sleeper count are set under one lock, so a test that returns from
  // WaitForSleepers can advance without missing this sleep.
  const std::uint64_t deadline = now_ + ms;
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
}

void FakeClock::Advance(std::uint64_t ms) {
  std::lock_guard lock(mutex_);
  now_ += ms;
  changed_.notify_all();
}

std::size_t FakeClock::Sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

void FakeClock::WaitForSleepers(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

std::uint64_t FakeClock::TotalSlept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

namespace {
SteadyClock& Steady() {
  static SteadyClock clock;
  return clock;
}
std::atomic<Clock*> g_default{nullptr};
}  // namespace

Clock& DefaultClock() {
  Clock* c = g_default.load();
  return c ? *c : Steady();
}

// The pointer is not owned: the clock must outlive its time as default.
void SetDefaultClock(Clock* clock) { g_default.store(clock); }

// Nested guards must end in reverse order, since each puts back the clock it found.
ScopedDefaultClock::ScopedDefaultClock(Clock& clock) : previous_(g_default.load()) { SetDefaultClock(&clock); }
ScopedDefaultClock::~ScopedDefaultClock() { SetDefaultClock(previous_); }

}  // namespace rle
