/*
 * Carries one SCSI command to the device through the SG_IO ioctl and turns the finished header
 * into an outcome. RunSgIo keeps the request in place as a local, since the header points into it,
 * and takes it through building, the ioctl and the triage in that order. The triage stops at the
 * first layer that reports an error, so SCSI status and sense are filled in only when the earlier
 * checks have passed. Failures are traced after they are judged, without changing the outcome.
 */
#include "platform/linux/SgIo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/linux/ErrorMapping.h"
#include "device/SenseData.h"
#include "support/DebugTrace.h"

namespace rle::linuxdev {

bool BuildSgIoRequest(const stack::ScsiCommand& command, SgIoRequest& request) {
  if (command.cdb.empty() || command.cdb.size() > request.cdb.size()) return false;
  std::memcpy(request.cdb.data(), command.cdb.data(), command.cdb.size());
  sg_io_hdr_t& h = request.header;
  // Clears values left from an earlier use, so fields not set below, such as dxferp without data,
  // are zero.
  h = sg_io_hdr_t{};
  h.interface_id = 'S';
  h.cmd_len = static_cast<unsigned char>(command.cdb.size());
  h.cmdp = request.cdb.data();
  h.mx_sb_len = kSgSenseLength;
  h.sbp = request.sense.data();
  h.timeout = CommandTimeoutMs(command.timeoutSeconds);
  // A direction without a buffer, or a buffer without a direction, is sent as no transfer.
  const bool hasData = command.direction != DataDirection::None && !command.data.empty();
  if (!hasData) {
    h.dxfer_direction = SG_DXFER_NONE;
  } else {
    h.dxfer_direction = command.direction == DataDirection::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    h.dxfer_len = static_cast<unsigned int>(command.data.size());
    h.dxferp = command.data.data();
  }
  return true;
}

stack::ScsiOutcome TriageSgIo(int ioctlResult, const SgIoRequest& request) {
  stack::ScsiOutcome out;
  const sg_io_hdr_t& h = request.header;
  if (ioctlResult < 0) {
    out.transportError = ErrorFromIoctlErrno(-ioctlResult);
    return out;
  }
  if (ResultCode code = ErrorFromHostStatus(h.host_status)) {
    out.transportError = code;
    return out;
  }
  if (ResultCode code = ErrorFromDriverStatus(h.driver_status)) {
    out.transportError = code;
    return out;
  }
  // Capped so that the copy below stays inside the request's 32-byte array even if a larger length
  // is reported.
  const auto senseLength = static_cast<std::uint8_t>(std::min<unsigned>(h.sb_len_wr, kSgSenseLength));
  if (ResultCode code = ErrorFromScsiStatus(h.status, senseLength)) {
    out.transportError = code;
    return out;
  }
  out.status = h.status;
  out.senseLength = senseLength;
  std::copy_n(request.sense.begin(), senseLength, out.sense.begin());
  // A residue outside [0, length] is nonsense from the driver; trust neither end of it.
  const unsigned length = h.dxfer_len;
  // For 512 bytes, a residue of 100 gives 412 transferred, 600 gives 0 and -5 gives 512.
  const int resid = h.resid;
  const unsigned shortBy = resid <= 0 ? 0u : std::min<unsigned>(static_cast<unsigned>(resid), length);
  out.transferred = length - shortBy;
  return out;
}

namespace {
// A transport error prints the raw codes of each layer, because the outcome holds only the mapped
// result; otherwise the SCSI status and the decoded sense are printed.
void TraceFailure(const SgIoRequest& request, int ioctlResult, const stack::ScsiOutcome& outcome) {
  if (!TraceEnabled()) return;
  const sg_io_hdr_t& h = request.header;
  char line[200];
  if (outcome.transportError != kResultSuccess) {
    std::snprintf(line, sizeof line, "SG_IO CDB %02X: error %u (errno %d, host %02X, driver %02X, status %02X)",
                  request.cdb[0], outcome.transportError, ioctlResult < 0 ? -ioctlResult : 0, h.host_status,
                  h.driver_status, h.status);
  } else {
    const std::size_t length = std::min<std::size_t>(outcome.senseLength, outcome.sense.size());
    const auto sense = ParseSense(std::span(outcome.sense.data(), length));
    std::snprintf(line, sizeof line, "SG_IO CDB %02X: status %02X, %s", request.cdb[0], outcome.status,
                  DescribeSense(sense).c_str());
  }
  Trace(line);
}
}  // namespace

stack::ScsiOutcome RunSgIo(const DeviceFile& file, const stack::ScsiCommand& command) {
  SgIoRequest request;
  if (!BuildSgIoRequest(command, request)) return stack::ScsiOutcome{win_error::kInvalidParameter, 0, {}, 0, 0};
  const int result = file.Sys().ioctl(file.Fd(), SG_IO, &request.header);
  stack::ScsiOutcome outcome = TriageSgIo(result, request);
  if (outcome.transportError != kResultSuccess || outcome.status != 0) TraceFailure(request, result, outcome);
  return outcome;
}

}  // namespace rle::linuxdev
