#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rle {

// Every wait in the program goes through a Clock, so tests can run timeouts and retries instantly.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick where callers truncate it.
  virtual std::uint64_t TickMs() const = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
};

class SteadyClock final : public Clock {
 public:
  std::uint64_t TickMs() const override;
  void SleepMs(std::uint32_t ms) override;
};

// Test clock. In auto mode a sleep advances time at once (single-threaded retry loops). In manual
// mode a sleep blocks until the test advances time past its deadline (threads that race on time).
class FakeClock final : public Clock {
 public:
  enum class Mode { Auto, Manual };
  explicit FakeClock(Mode mode = Mode::Auto, std::uint64_t startMs = 1000);

  std::uint64_t TickMs() const override;
  void SleepMs(std::uint32_t ms) override;

  void Advance(std::uint64_t ms);
  std::size_t Sleepers() const;
  // Blocks (in real time, on a condition variable) until at least `count` threads sleep.
  void WaitForSleepers(std::size_t count) const;
  std::uint64_t TotalSlept() const;

 private:
  Mode mode_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t now_;
  std::uint64_t slept_ = 0;
  std::size_t sleepers_ = 0;
};

// The clock used where none is passed explicitly; a SteadyClock unless a test installs another.
Clock& DefaultClock();
void SetDefaultClock(Clock* clock);  // nullptr restores the steady clock

// Installs a clock as the default for the lifetime of the guard.
class ScopedDefaultClock {
 public:
  explicit ScopedDefaultClock(Clock& clock);
  ~ScopedDefaultClock();
  ScopedDefaultClock(const ScopedDefaultClock&) = delete;
  ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace rle
