/*
 * Answers the SCSI pass-through request and two small queries, for the adapter address and the
 * disk number. Pass-through validates the caller's header, lends the target spans over the CDB and
 * the data area, then writes status, sense and byte counts back into the same buffer. The two
 * queries ignore the input and build their answer from what the target reports about itself.
 */
#include <algorithm>
#include <cstring>

#include "device/IoRequests.h"
#include "platform/stack/RequestHandlers.h"

namespace rle::stack::detail {

ResultCode ScsiPassThrough(CommandTarget& target, Request& request) {
  if (request.inLength < sizeof(io::ScsiPassThrough) || request.outLength < sizeof(io::ScsiPassThrough))
    return win_error::kInvalidParameter;
  std::uint8_t* bytes = request.bytes.data();
  auto header = io::Load<io::ScsiPassThrough>(bytes);
  // The CDB must have 1 to 16 bytes. The command only views `header.Cdb`, so `header` has to
  // outlive the ExecuteScsi call.
  if (header.Length != sizeof(io::ScsiPassThrough) || header.CdbLength == 0 || header.CdbLength > 16)
    return win_error::kInvalidParameter;
  if (header.DataIn > io::kScsiDataUnspecified) return win_error::kInvalidParameter;

  const std::uint32_t length = header.DataTransferLength;
  DataDirection direction = DataDirection::None;
  // A zero length means no data whatever DataIn says, and the unspecified direction is handled as
  // a read.
  if (length > 0) direction = header.DataIn == io::kScsiDataOut ? DataDirection::Out : DataDirection::In;
  // Data going out must be in the input, data coming in must fit the output.
  const std::uint32_t dataLimit = direction == DataDirection::Out ? request.inLength : request.outLength;
  if (length > 0 && !Request::Inside(header.DataBufferOffset, length, dataLimit)) return win_error::kInvalidParameter;
  if (header.SenseInfoLength > 0 && !Request::Inside(header.SenseInfoOffset, header.SenseInfoLength, request.outLength))
    return win_error::kInvalidParameter;

  ScsiCommand command;
  command.cdb = std::span<const std::uint8_t>(header.Cdb, header.CdbLength);
  command.direction = direction;
  if (length > 0) command.data = request.bytes.subspan(header.DataBufferOffset, length);
  command.timeoutSeconds = header.TimeOutValue;
  const ScsiOutcome outcome = target.ExecuteScsi(command);
  if (outcome.transportError != kResultSuccess) return outcome.transportError;

  const std::uint32_t transferred = std::min(outcome.transferred, length);
  std::uint8_t senseLength = 0;
  // A nonzero SCSI status does not fail the call; the caller finds it in ScsiStatus. Sense is cut
  // to the smallest of the device's count, the 32-byte array and the caller's room: 18 bytes from
  // the device with room for 24 copies 18.
  if (outcome.status != 0) {
    senseLength = std::min<std::uint8_t>(std::min<std::uint8_t>(outcome.senseLength, 32), header.SenseInfoLength);
    std::memcpy(bytes + header.SenseInfoOffset, outcome.sense.data(), senseLength);
  }
  header.ScsiStatus = outcome.status;
  header.SenseInfoLength = senseLength;
  header.DataTransferLength = transferred;
  io::Store(bytes, header);

  // The reply ends at the furthest part written. Sense of 18 bytes at offset 60 ends at 78 and 512
  // bytes read at offset 100 end at 612, so 612 is returned.
  std::uint64_t end = sizeof(io::ScsiPassThrough);
  if (senseLength > 0) end = std::max<std::uint64_t>(end, header.SenseInfoOffset + senseLength);
  if (direction == DataDirection::In) end = std::max<std::uint64_t>(end, header.DataBufferOffset + transferred);
  request.returned = static_cast<std::uint32_t>(end);
  return kResultSuccess;
}

ResultCode ScsiGetAddress(CommandTarget& target, Request& request) {
  if (request.outLength < sizeof(io::ScsiAddress)) return win_error::kInsufficientBuffer;
  io::ScsiAddress address{};
  address.Length = sizeof address;
  address.PortNumber = target.PortNumber();
  io::Store(request.bytes.data(), address);
  request.returned = sizeof address;
  return kResultSuccess;
}

ResultCode GetDeviceNumber(CommandTarget& target, Request& request) {
  if (request.outLength < sizeof(io::StorageDeviceNumber)) return win_error::kInsufficientBuffer;
  const std::int32_t number = target.DiskNumber();
  // Tested before the conversion to unsigned, which would turn -1 into disk 4294967295.
  if (number < 0) return win_error::kNotSupported;
  io::StorageDeviceNumber answer{io::kFileDeviceDisk, static_cast<std::uint32_t>(number), 0};
  io::Store(request.bytes.data(), answer);
  request.returned = sizeof answer;
  return kResultSuccess;
}

}  // namespace rle::stack::detail
