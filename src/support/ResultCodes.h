#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace rle {

// Every drive and protocol operation answers with one of these: 0, one of the tool's own failures
// below, the sense key (1..15) of a fixed-format CHECK CONDITION, or a Windows-style system error
// code (see win_error). The three ranges share small numbers; where the parts matter the drive
// client hands up a ScsiResult instead.
using ResultCode = std::uint32_t;

// The tool's own failures, with the numbers they have always had.
enum class Failure : ResultCode {
  // Bad argument, drive not open, refused, or the route is not available for this drive.
  Refused = 1,
  // CHECK CONDITION with non-fixed sense after an ATA PASS-THROUGH CDB; acceptable when the client allows it.
  AtaCheckCondition = 20000,
  VendorTimeout = 30002,
  VendorInvalidReply = 30003,
  VendorChunkTooLong = 30004,
  VendorReplyOverflow = 30005,
};

constexpr ResultCode Code(Failure failure) { return static_cast<ResultCode>(failure); }
// The failure a code stands for, if it is one of ours (1 is read as Refused).
std::optional<Failure> AsFailure(ResultCode code);
// A short English text for log lines and messages ("the drive sent no reply in time").
std::string_view FailureText(Failure failure);

inline constexpr ResultCode kResultSuccess = 0;
inline constexpr ResultCode kResultFailed = Code(Failure::Refused);
// Codes 1..15 after a SCSI command: the sense key of a fixed-format CHECK CONDITION.
inline constexpr ResultCode kSenseKeyMax = 15;
inline constexpr ResultCode ATA_CHECK_CONDITION = Code(Failure::AtaCheckCondition);
inline constexpr ResultCode kResultVendorTimeout = Code(Failure::VendorTimeout);
inline constexpr ResultCode kResultVendorInvalidReply = Code(Failure::VendorInvalidReply);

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
