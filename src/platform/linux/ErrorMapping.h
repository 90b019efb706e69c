#pragma once
#include <cstdint>

#include "support/ResultCodes.h"

// How Linux failures become the Windows-style result codes the drive layer expects.
//
// Opening a device node (open(2) with O_RDONLY | O_NONBLOCK):
//   ENOENT, ENXIO, ENODEV  -> 2    file not found (the disk is gone or never was)
//   ENOTDIR                -> 3    path not found
//   EACCES, EPERM          -> 5    access denied (node not writable for this user)
//   EROFS                  -> 19   write protected
//   ENOMEDIUM              -> 21   not ready
//   EMFILE, ENFILE         -> 4    too many open files
//   ENOMEM                 -> 8    not enough memory
//   EINVAL                 -> 87   invalid parameter
//   EBUSY                  -> 170  busy
//   ENAMETOOLONG           -> 206  file name too long
//   EIO                    -> 1117 I/O device error
//   anything else          -> 31   general failure
//
// A pass-through ioctl (SG_IO, NVMe admin) on an open node, first by the ioctl's own errno:
//   EACCES, EPERM          -> 5    access denied (CAP_SYS_RAWIO or CAP_SYS_ADMIN missing, or the node
//                                  was opened without write access)
//   ENODEV, ENXIO          -> 1167 device not connected (unplugged while open)
//   ENOTTY, EOPNOTSUPP,
//   ENOSYS                 -> 50   not supported (the node has no such pass-through)
//   EINVAL, EFAULT,
//   EOVERFLOW              -> 87   invalid parameter (request the kernel refuses: CDB or length)
//   ENOMEM                 -> 8    not enough memory
//   ETIMEDOUT, EINTR       -> 121  timeout (the kernel cancelled the command)
//   EBUSY, EAGAIN          -> 170  busy
//   ENOMEDIUM              -> 21   not ready
//   EIO and anything else  -> 1117 I/O device error
// then, for SG_IO, by the host adapter status (sg_io_hdr.host_status):
//   NO_CONNECT, BAD_TARGET, TRANSPORT_DISRUPTED, TRANSPORT_FAILFAST -> 1167 device not connected
//   TIME_OUT               -> 121  timeout
//   BUS_BUSY, IMM_RETRY, REQUEUE -> 170 busy
//   PARITY, MEDIUM_ERROR   -> 23   data error
//   ALLOC_FAILURE          -> 8    not enough memory
//   any other non-zero     -> 1117 I/O device error
// then by the driver status (sg_io_hdr.driver_status; the SENSE flag only says sense is present):
//   TIMEOUT -> 121, BUSY -> 170, MEDIA -> 23, INVALID -> 87, any other non-zero -> 1117
// then by the SCSI status byte:
//   GOOD, CONDITION MET, INTERMEDIATE   -> the command completed; status handed on
//   CHECK CONDITION, COMMAND TERMINATED -> status and sense handed on (fixed or descriptor format as
//                                          the device sent them; the drive client reads the sense key
//                                          of fixed-format sense, or 20000 after ATA PASS-THROUGH);
//                                          without any sense data -> 1117, since the drive client
//                                          would otherwise read an empty sense as success
//   BUSY, TASK SET FULL, RESERVATION CONFLICT -> 170 busy
//   ACA ACTIVE, TASK ABORTED, anything else   -> 1117 I/O device error
// For NVMe, a completion status the kernel returns is handed on as the status field, except the
// host path statuses (status code type 3), which mean the command never completed on the device:
//   host aborted (0x371) -> 121 timeout; other path statuses -> 1167 device not connected.
namespace rle::linuxdev {

namespace win_extra {
inline constexpr ResultCode kTooManyOpenFiles = 4;
inline constexpr ResultCode kWriteProtect = 19;
inline constexpr ResultCode kBusy = 170;
inline constexpr ResultCode kFilenameTooLong = 206;
}  // namespace win_extra

ResultCode ErrorFromOpenErrno(int error);
ResultCode ErrorFromIoctlErrno(int error);
// 0 when the status is clean.
ResultCode ErrorFromHostStatus(std::uint16_t hostStatus);
ResultCode ErrorFromDriverStatus(std::uint16_t driverStatus);
// 0 when the command completed and its status and sense go up unchanged.
ResultCode ErrorFromScsiStatus(std::uint8_t status, std::uint8_t senseLength);
// 0 when the NVMe status goes up as the completion's status field.
ResultCode ErrorFromNvmePathStatus(std::uint16_t status);

}  // namespace rle::linuxdev
