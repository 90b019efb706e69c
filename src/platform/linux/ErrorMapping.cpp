/*
 * Translates Linux failure values into result codes, with one stateless function for each layer at
 * which an open or a command can fail. The two errno functions have no success case, so they are
 * to be called only after a call has failed: 0 would come out as an error. In the status functions
 * success means that this layer raises no objection, not that the command worked, since sense data
 * or an NVMe status may still report a failure.
 */
#include "platform/linux/ErrorMapping.h"

#include <cerrno>

namespace rle::linuxdev {

namespace {
// Host adapter codes of the SCSI midlayer (DID_*).
enum HostStatus : std::uint16_t {
  // Host codes without a name here, such as 0x05, take the default branch of ErrorFromHostStatus
  // and become an I/O device error.
  kDidOk = 0x00,
  kDidNoConnect = 0x01,
  kDidBusBusy = 0x02,
  kDidTimeOut = 0x03,
  kDidBadTarget = 0x04,
  kDidParity = 0x06,
  kDidImmRetry = 0x0c,
  kDidRequeue = 0x0d,
  kDidTransportDisrupted = 0x0e,
  kDidTransportFailfast = 0x0f,
  kDidAllocFailure = 0x12,
  kDidMediumError = 0x13,
};

// Driver codes (DRIVER_*), low nibble; higher bits are obsolete suggestions.
enum DriverStatus : std::uint16_t {
  kDriverOk = 0,
  kDriverBusy = 1,
  kDriverMedia = 3,
  kDriverInvalid = 5,
  kDriverTimeout = 6,
  kDriverSense = 8,
};

// These are the status bytes as the device sends them, not the older Linux constants that are
// shifted right by one bit.
enum ScsiStatus : std::uint8_t {
  kGood = 0x00,
  kCheckCondition = 0x02,
  kConditionMet = 0x04,
  kBusy = 0x08,
  kIntermediate = 0x10,
  kIntermediateConditionMet = 0x14,
  kReservationConflict = 0x18,
  kCommandTerminated = 0x22,
  kTaskSetFull = 0x28,
};
}  // namespace

ResultCode ErrorFromOpenErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return win_error::kFileNotFound;
    case ENOTDIR: return win_error::kPathNotFound;
    case EACCES:
    case EPERM: return win_error::kAccessDenied;
    case EROFS: return win_extra::kWriteProtect;
    case ENOMEDIUM: return win_error::kNotReady;
    case EMFILE:
    case ENFILE: return win_extra::kTooManyOpenFiles;
    case ENOMEM: return win_error::kNotEnoughMemory;
    case EINVAL: return win_error::kInvalidParameter;
    case EBUSY: return win_extra::kBusy;
    case ENAMETOOLONG: return win_extra::kFilenameTooLong;
    case EIO: return win_error::kIoDevice;
    default: return win_error::kGenFailure;
  }
}

// The same errno can mean something else here than on open. ENODEV on open says there is no such
// disk, but on a node already open it says the disk has gone. The default differs too.
ResultCode ErrorFromIoctlErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return win_error::kAccessDenied;
    case ENODEV:
    case ENXIO: return win_error::kDeviceNotConnected;
    case ENOTTY:
    case EOPNOTSUPP:
    case ENOSYS: return win_error::kNotSupported;
    case EINVAL:
    case EFAULT:
    case EOVERFLOW: return win_error::kInvalidParameter;
    case ENOMEM: return win_error::kNotEnoughMemory;
    case ETIMEDOUT:
    case EINTR: return win_error::kSemTimeout;
    case EBUSY:
    case EAGAIN: return win_extra::kBusy;
    case ENOMEDIUM: return win_error::kNotReady;
    default: return win_error::kIoDevice;
  }
}

ResultCode ErrorFromHostStatus(std::uint16_t hostStatus) {
  switch (hostStatus) {
    case kDidOk: return kResultSuccess;
    case kDidNoConnect:
    case kDidBadTarget:
    case kDidTransportDisrupted:
    case kDidTransportFailfast: return win_error::kDeviceNotConnected;
    case kDidTimeOut: return win_error::kSemTimeout;
    case kDidBusBusy:
    case kDidImmRetry:
    case kDidRequeue: return win_extra::kBusy;
    case kDidParity:
    case kDidMediumError: return win_error::kCrc;
    case kDidAllocFailure: return win_error::kNotEnoughMemory;
    default: return win_error::kIoDevice;
  }
}

ResultCode ErrorFromDriverStatus(std::uint16_t driverStatus) {
  // Only the low nibble counts: 0x26 becomes 6, a timeout, and 0x28 becomes 8, which passes so
  // that the SCSI status can decide.
  switch (driverStatus & 0x0F) {
    case kDriverOk:
    case kDriverSense: return kResultSuccess;
    case kDriverTimeout: return win_error::kSemTimeout;
    case kDriverBusy: return win_extra::kBusy;
    case kDriverMedia: return win_error::kCrc;
    case kDriverInvalid: return win_error::kInvalidParameter;
    default: return win_error::kIoDevice;
  }
}

ResultCode ErrorFromScsiStatus(std::uint8_t status, std::uint8_t senseLength) {
  switch (status) {
    case kGood:
    case kConditionMet:
    case kIntermediate:
    case kIntermediateConditionMet: return kResultSuccess;
    case kCheckCondition:
    // With sense bytes the caller can read the reason itself, so status 0x02 with 18 of them
    // passes. With none it becomes an I/O device error.
    case kCommandTerminated: return senseLength > 0 ? kResultSuccess : win_error::kIoDevice;
    case kBusy:
    case kTaskSetFull:
    case kReservationConflict: return win_extra::kBusy;
    default: return win_error::kIoDevice;
  }
}

ResultCode ErrorFromNvmePathStatus(std::uint16_t status) {
  constexpr std::uint16_t kTypePath = 3;
  constexpr std::uint16_t kHostAborted = 0x71;
  // Bits 8 to 10 hold the status code type and the low byte the code. 0x371 gives type 3 and code
  // 0x71, a timeout; 0x370 gives device not connected; 0x002 has type 0 and passes. Higher flag
  // bits are masked off, so 0x4371 is treated like 0x371.
  if (((status >> 8) & 0x7) != kTypePath) return kResultSuccess;
  return (status & 0xFF) == kHostAborted ? win_error::kSemTimeout : win_error::kDeviceNotConnected;
}

}  // namespace rle::linuxdev
