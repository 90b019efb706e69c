#include "virtualdrive/LogHistory.h"

#include <random>

namespace rle::vdrive {

namespace {

constexpr std::int64_t kDay = 86400;

class History {
 public:
  History(std::int64_t start, std::uint32_t seed) : rng_(seed), now_(start) {}

  // A whole number in [0, n): mt19937's output is the same everywhere, unlike the distributions.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  bool Chance(std::uint32_t percent) { return Below(100) < percent; }

  void At(std::int64_t time) { now_ = time; }
  void Add(LogCode code, std::int64_t gapSeconds = 0) {
    now_ += gapSeconds;
    events_.push_back({static_cast<std::uint8_t>(code), now_});
  }
  std::vector<LogEvent>& Events() { return events_; }

 private:
  std::mt19937 rng_;
  std::int64_t now_;
  std::vector<LogEvent> events_;
};

// One time the drive is plugged in and opened.
void Session(History& h) {
  h.Add(LogCode::PowerOn);
  const std::uint32_t how = h.Below(100);
  if (how < 55) {
    if (h.Chance(4)) h.Add(LogCode::NfcDetect, 3 + h.Below(10));  // a card the drive does not know
    h.Add(LogCode::NfcDetect, 4 + h.Below(20));
    h.Add(LogCode::NfcUnlock, 1);
  } else if (how < 85) {
    while (h.Chance(12)) h.Add(LogCode::UserPwInput, 8 + h.Below(30));  // mistyped
    h.Add(LogCode::UserUnlock, 10 + h.Below(40));
  } else if (how < 97) {
    h.Add(LogCode::WifiApDetect, 6 + h.Below(30));
    h.Add(LogCode::WifiApUnlock, 2 + h.Below(5));
  } else {
    h.Add(LogCode::UsbPwInput, 15 + h.Below(40));
    h.Add(LogCode::UsbUnlock, 5 + h.Below(20));
  }
}

}  // namespace

std::vector<LogEvent> PlausibleLogHistory(std::int64_t endSeconds, int days, std::uint32_t seed) {
  if (days <= 0) return {};
  const std::int64_t firstDay = (endSeconds / kDay - days + 1) * kDay;
  History h(firstDay + 9 * 3600, seed);
  // The drive is set up: clock, keys, the lock.
  h.Add(LogCode::PowerOn);
  h.Add(LogCode::SetRtc, 20);
  h.Add(LogCode::UserRegister, 90);
  h.Add(LogCode::EnableLock, 2);
  h.Add(LogCode::NfcDetect, 40);
  h.Add(LogCode::NfcRegister, 1);
  h.Add(LogCode::NfcDetect, 30);
  h.Add(LogCode::NfcRegister, 1);
  h.Add(LogCode::WifiApRegister, 120);
  // Keys are replaced now and then, at the first session after they are due.
  bool cardDue = false, accessPointDue = false, passwordDue = false, clockDue = false;
  for (int d = 1; d < days; ++d) {
    cardDue = cardDue || d % 97 == 0;
    accessPointDue = accessPointDue || d % 151 == 0;
    passwordDue = passwordDue || d % 200 == 0;
    clockDue = clockDue || d % 30 == 0;
    const std::int64_t day = firstDay + d * kDay;
    const bool weekend = (day / kDay + 4) % 7 >= 5;  // 1970-01-01 was a Thursday
    int sessions = weekend ? (h.Chance(25) ? 1 : 0) : static_cast<int>(h.Below(4));
    if (!weekend && h.Chance(10)) sessions = 0;  // a day away
    std::int64_t next = day + 7 * 3600 + h.Below(3 * 3600);
    for (int s = 0; s < sessions; ++s) {
      h.At(next);
      Session(h);
      if (clockDue) h.Add(LogCode::SetRtc, 15);
      if (cardDue) {  // a lost card replaced
        h.Add(LogCode::NfcRemove, 60);
        h.Add(LogCode::NfcDetect, 40);
        h.Add(LogCode::NfcRegister, 1);
      }
      if (accessPointDue) {  // a new access point
        h.Add(LogCode::WifiApRemove, 60);
        h.Add(LogCode::WifiApRegister, 50);
      }
      if (passwordDue) {
        h.Add(LogCode::UserRemove, 60);
        h.Add(LogCode::UserRegister, 30);
      }
      cardDue = accessPointDue = passwordDue = clockDue = false;
      next += 2 * 3600 + h.Below(3 * 3600);
    }
  }
  std::vector<LogEvent>& events = h.Events();
  while (!events.empty() && events.back().time > endSeconds) events.pop_back();
  if (events.size() > kLogCapacity)
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kLogCapacity));
  return std::move(events);
}

}  // namespace rle::vdrive
