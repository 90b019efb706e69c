#pragma once
#include <cstdint>
#include <vector>

#include "device/DevicePlatform.h"
#include "protocol/KTWSession.h"
#include "support/ResultCodes.h"

namespace rle {

// Reads the drive's security log (command 0x42, kind 1, 10000 ms per reply chunk) on a handle the
// caller opened with the session's OpenDrive, and decompresses it. On success (the session's
// Succeeded) `image` receives the decompressed records; feed it to DecodeSecurityLog, which yields
// no lines for an image whose length is 0 or not a multiple of 16. An image that decodes to more
// than 81920 bytes is corrupt and gives 1. `image` is untouched on failure.
ResultCode ReadSecurityLogImage(TKTWSession& session, DriveHandle* slot, std::vector<std::uint8_t>& image);

}  // namespace rle
