#pragma once
#include <cstdint>

namespace rle {

// Every drive and protocol operation answers with one of these; anything else is a
// Windows-style system error code (see the constants below for the ones we produce).
using ResultCode = std::uint32_t;

inline constexpr ResultCode kResultSuccess = 0;
// Bad argument, drive not open, refused, or the route is not available for this drive.
inline constexpr ResultCode kResultFailed = 1;
// Codes 1..15 after a SCSI command: the sense key of a fixed-format CHECK CONDITION.
inline constexpr ResultCode kSenseKeyMax = 15;
// CHECK CONDITION with non-fixed sense after an ATA PASS-THROUGH CDB; acceptable when the client allows it.
inline constexpr ResultCode ATA_CHECK_CONDITION = 20000;
inline constexpr ResultCode kResultVendorTimeout = 30002;
inline constexpr ResultCode kResultVendorInvalidReply = 30003;

// Windows system error codes that our own platform layers report (same numbers as on Windows).
namespace win_error {
inline constexpr ResultCode kFileNotFound = 2;
inline constexpr ResultCode kPathNotFound = 3;
inline constexpr ResultCode kAccessDenied = 5;
inline constexpr ResultCode kInvalidHandle = 6;
inline constexpr ResultCode kNotEnoughMemory = 8;
inline constexpr ResultCode kNotReady = 21;
inline constexpr ResultCode kCrc = 23;
inline constexpr ResultCode kGenFailure = 31;
inline constexpr ResultCode kNotSupported = 50;
inline constexpr ResultCode kInvalidParameter = 87;
inline constexpr ResultCode kInsufficientBuffer = 122;
inline constexpr ResultCode kSemTimeout = 121;
inline constexpr ResultCode kIoDevice = 1117;
inline constexpr ResultCode kDeviceNotConnected = 1167;
inline constexpr ResultCode kNoSuchDevice = 433;
}  // namespace win_error

}  // namespace rle
