#pragma once
#include <cstdint>
#include <vector>

#include "virtualdrive/DriveState.h"

namespace rle::vdrive {

// A plausible history of the drive's security log: `days` days ending at `endSeconds`, of people
// using it on workdays (and now and then at weekends): power-on, an unlock by NFC card, user
// password or access point, sometimes a wrong password first, the clock set now and then, keys
// registered and deleted. The same seed gives the same history. At most kLogCapacity events, the
// newest kept, in time order.
std::vector<LogEvent> PlausibleLogHistory(std::int64_t endSeconds, int days, std::uint32_t seed = 1);

}  // namespace rle::vdrive
