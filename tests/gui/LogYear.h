#pragma once
// A year of a drive's security log as its image: days of use, each a power-on, sometimes the clock
// set or a wrong password, then an unlock (mostly by card), more on weekdays than at weekends. The
// same seed gives the same log, so benchmarks and pictures are repeatable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace rle::guitest {

inline std::vector<std::uint8_t> YearOfLogImage(std::size_t records, std::int64_t firstDayUtc,
                                                unsigned seed = 20260301) {
  std::mt19937 random(seed);
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  std::vector<std::pair<std::int64_t, unsigned>> events;  // time, code
  const std::int64_t day = 86400;
  while (events.size() < records) {
    // A session on some day of the year: weekdays five times as likely.
    std::int64_t d = static_cast<std::int64_t>(random() % 365);
    const int weekday = static_cast<int>((firstDayUtc / day + d + 4) % 7);  // 0: Sunday
    if ((weekday == 0 || weekday == 6) && !chance(20)) d = (d + 2) % 365;
    std::int64_t t = firstDayUtc + d * day + (7 + static_cast<std::int64_t>(random() % 11)) * 3600 +
                     static_cast<std::int64_t>(random() % 3600);
    events.push_back({t, 0});                                            // powered on
    if (chance(8)) events.push_back({t += 5, 1});                        // clock set
    if (chance(10)) events.push_back({t += 20, chance(85) ? 8u : 12u});  // a wrong password
    const int how = static_cast<int>(random() % 100);
    const unsigned unlock = how < 58 ? 5 : how < 83 ? 9 : how < 96 ? 17 : 13;  // card, user, AP, USB
    if (unlock == 5) events.push_back({t += 3, 2});                            // the card is detected first
    if (unlock == 17) events.push_back({t += 3, 14});
    events.push_back({t += 4, unlock});
    if (chance(2)) events.push_back({t += 600, chance(50) ? 3u : 10u});  // a key registered
    if (chance(1)) events.push_back({t += 60, chance(50) ? 4u : 11u});   // a key deleted
  }
  events.resize(records);
  std::sort(events.begin(), events.end());
  std::vector<std::uint8_t> image(records * 16, 0);
  for (std::size_t i = 0; i < records; ++i) {
    image[i * 16] = static_cast<std::uint8_t>(events[i].second << 1);
    for (int b = 0; b < 8; ++b)
      image[i * 16 + 1 + static_cast<std::size_t>(b)] =
          static_cast<std::uint8_t>(static_cast<std::uint64_t>(events[i].first) >> (8 * b));
  }
  return image;
}

}  // namespace rle::guitest
