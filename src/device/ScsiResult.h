#pragma once
#include <cstdint>

#include "device/SenseData.h"
#include "support/ResultCodes.h"

namespace rle {

inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;

// What one SCSI command brought back, each part in its own field rather than folded into one code.
struct ScsiResult {
  // False when the client refused the command (bad argument, drive not open): nothing was sent.
  bool sent = false;
  // The device-control call's own error (a system error code); 0 when it went through.
  ResultCode transport = kResultSuccess;
  std::uint8_t status = kScsiStatusGood;
  SenseData sense;  // the request's whole sense area, parsed
  std::uint32_t transferred = 0;

  bool Good() const { return sent && transport == kResultSuccess && status == kScsiStatusGood; }
};

}  // namespace rle
