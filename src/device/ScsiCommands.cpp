/*
 * Sends SCSI commands through the pass-through device control and turns the outcome into one
 * result code. SendSCSICommand packs header, sense area and data into a single buffer and reports
 * status, sense and transport error separately. ExecuteSCSICommand folds these into a code, logs a
 * bad status and uses up the AtaCheckPending flag. The named commands build a CDB and pass
 * LastSCSIStatus along, which keeps its old value when a command is refused unsent.
 */
#include <cstring>

#include "support/ByteOrder.h"
#include "support/SecureRandom.h"
#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "device/IoRequests.h"
#include "support/ByteBuffer.h"

namespace rle {

ScsiResult TDriveClientBase::SendSCSICommand(DriveHandle* slot, const std::uint8_t* cdb, std::uint8_t cdbLength,
                                             DataDirection direction, void* data, std::uint32_t dataLength) {
  ScsiResult result;
  // Until the request goes out, sent is false and transport is a failure, so each early return
  // below reports a refused command.
  result.transport = kResultFailed;
  if (!IsDriveOpen(slot)) return result;
  // The pass-through header has room for 16 CDB bytes; a longer CDB would overrun it in the copy
  // below.
  if (cdb == nullptr || cdbLength == 0 || cdbLength > 16) return result;
  if (dataLength > 0 && data == nullptr) return result;
  if (dataLength > UINT32_MAX - io::kScsiRequestHeader) return result;

  const bool out = direction == DataDirection::Out;
  const std::uint32_t size = io::kScsiRequestHeader + dataLength;
  ByteBuffer request(size, "SCSI_PASS_THROUGH");
  io::ScsiPassThrough header{};
  header.Length = sizeof(io::ScsiPassThrough);
  header.CdbLength = cdbLength;
  header.SenseInfoLength = io::kScsiSenseLength;
  header.DataIn = out ? io::kScsiDataOut : io::kScsiDataIn;
  header.DataTransferLength = dataLength;
  header.TimeOutValue = SCSITimeout();
  header.DataBufferOffset = io::kScsiRequestHeader;
  header.SenseInfoOffset = io::kScsiSenseOffset;
  std::memcpy(header.Cdb, cdb, cdbLength);
  request.WriteAt(&header, sizeof header, 0);
  if (out && dataLength > 0) request.WriteAt(data, dataLength, io::kScsiRequestHeader);

  std::uint8_t* raw = request.PointerAt(0);
  result.sent = true;
  result.transport = DeviceIoControl(slot, io::kIoctlScsiPassThrough, raw, size, raw, size);
  // Data is copied back whenever the call itself went through, even with a bad SCSI status, so
  // callers must look at the status before they use it.
  if (result.transport == kResultSuccess && !out && dataLength > 0)
    request.ReadAt(data, dataLength, io::kScsiRequestHeader);
  // Outgoing data may be a password: leave no copy behind.
  if (out && dataLength > 0) SecureWipe(request.PointerAt(io::kScsiRequestHeader), dataLength);

  // The answer comes back over the request header. After a failed call the status may still be the
  // 0 that was sent, so a good status alone proves nothing and transport must be checked too.
  const auto answer = io::Load<io::ScsiPassThrough>(raw);
  result.status = answer.ScsiStatus;
  result.transferred = answer.DataTransferLength;
  // The whole area is read whatever length came back: a driver that leaves the length alone still
  // wrote its sense there.
  if (result.status != kScsiStatusGood)
    result.sense = ParseSense(std::span<const std::uint8_t>(raw + io::kScsiSenseOffset, io::kScsiSenseLength));
  return result;
}

ResultCode TDriveClientBase::ExecuteSCSICommand(DriveHandle* slot, const std::uint8_t* cdb, std::uint8_t cdbLength,
                                                DataDirection direction, void* data, std::uint32_t dataLength,
                                                std::uint8_t& scsiStatus) {
  // The ATA flag covers exactly the one command sent after it was set.
  const bool ataPending = AtaCheckPending;
  // Cleared before the send, so that a refused command uses the flag up as well and it can't reach
  // a later one.
  AtaCheckPending = false;
  const ScsiResult result = SendSCSICommand(slot, cdb, cdbLength, direction, data, dataLength);
  if (!result.sent) return kResultFailed;
  scsiStatus = result.status;
  ResultCode code = result.transport;
  if (result.status == kScsiStatusGood) return code;

  const SenseData& sense = result.sense;
  // Fixed sense comes first and replaces even a transport error: key 5 returns 5. A pending ATA
  // check comes next, so descriptor sense then gives ATA_CHECK_CONDITION and not its key. In the
  // remaining cases a transport error stands.
  if (sense.format == SenseData::Format::Fixed) {
    code = sense.key;
  } else if (ataPending) {
    code = ATA_CHECK_CONDITION;
  } else if (code == kResultSuccess) {
    // A failed command never reads as success: descriptor sense gives its key, anything else an I/O error.
    const std::uint8_t key = sense.format == SenseData::Format::Descriptor ? sense.key : 0;
    code = key != 0 ? key : win_error::kIoDevice;
  }
  // The log line has always shown bytes 1..3 of the sense, whatever its format.
  ReportError("SCSI CMD : %X, SCSI STATUS : %X, SENSE KEY : %X, ASC : %X, ASCQ : %X", cdb[0], result.status,
              sense.bytes[1] & 0x0F, sense.bytes[2], sense.bytes[3]);
  return code;
}

ResultCode TDriveClientBase::TestUnitReady(DriveHandle* slot) {
  const cdb::Cdb c = cdb::TestUnitReady();
  return ExecuteSCSICommand(slot, c.Data(), c.length, DataDirection::In, nullptr, 0, LastSCSIStatus);
}

ResultCode TDriveClientBase::Inquiry(DriveHandle* slot, std::uint8_t* buffer224) {
  // The transfer length is fixed at 224, so the caller's buffer must hold that many bytes.
  if (buffer224 == nullptr) return kResultFailed;
  const cdb::Cdb c = cdb::Inquiry();
  return ExecuteSCSICommand(slot, c.Data(), c.length, DataDirection::In, buffer224, 224, LastSCSIStatus);
}

ResultCode TDriveClientBase::SecurityProtocolOut(DriveHandle* slot, std::uint8_t protocol, std::uint16_t specific,
                                                 std::uint32_t length, void* buffer) {
  // One CDB builder serves both directions; its first argument has to agree with the data
  // direction passed on the next line.
  const cdb::Cdb c = cdb::SecurityProtocol(true, protocol, specific, length);
  return ExecuteSCSICommand(slot, c.Data(), c.length, DataDirection::Out, buffer, length, LastSCSIStatus);
}

ResultCode TDriveClientBase::SecurityProtocolIn(DriveHandle* slot, std::uint8_t protocol, std::uint16_t specific,
                                                std::uint32_t length, void* buffer) {
  const cdb::Cdb c = cdb::SecurityProtocol(false, protocol, specific, length);
  return ExecuteSCSICommand(slot, c.Data(), c.length, DataDirection::In, buffer, length, LastSCSIStatus);
}

}  // namespace rle
