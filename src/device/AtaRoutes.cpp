/*
 * Sends identify and trusted commands to a drive by one of two routes. IdentifyDevice and Trusted
 * test the SCSI route first and wrap the ATA command in a CDB for ExecuteSCSICommand; on the IDE
 * route they pack the registers into a 64-bit task file for ExecuteATACommand. A drive that fits
 * neither route gets kResultFailed. On the SCSI route AtaCheckPending is set before the command
 * goes out.
 */
#include <cstring>

#include "support/ByteOrder.h"
#include "support/SecureRandom.h"
#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "device/IoRequests.h"
#include "device/RouteSelection.h"
#include "support/ByteBuffer.h"

namespace rle {

namespace {
constexpr std::uint32_t kSector = cdb::kAtaSector;
}  // namespace

ResultCode TDriveClientBase::ExecuteATACommand(DriveHandle* slot, std::uint64_t taskFile, bool dataIn, void* data,
                                               std::uint32_t dataLength, std::uint32_t timeoutSeconds) {
  if (!IsDriveOpen(slot)) return kResultFailed;
  // The total size is a 32-bit sum, so a length that would wrap it is refused before the buffer is
  // made.
  if ((dataLength > 0 && data == nullptr) || dataLength > UINT32_MAX - sizeof(io::AtaPassThroughEx))
    return kResultFailed;
  const std::uint32_t size = sizeof(io::AtaPassThroughEx) + dataLength;
  // One buffer holds the header with the data right behind it and serves as both input and output
  // of the call.
  ByteBuffer request(size, "ATA_PASS_THROUGH_EX");
  io::AtaPassThroughEx header{};
  header.Length = sizeof header;
  header.AtaFlags =
      dataIn ? (io::kAtaFlagDrdyRequired | io::kAtaFlagDataIn) : (io::kAtaFlagDrdyRequired | io::kAtaFlagDataOut);
  header.DataTransferLength = dataLength;
  header.TimeOutValue = timeoutSeconds;
  header.DataBufferOffset = sizeof header;
  // Register i takes byte i of the task file, lowest first: the command, at bits 48 to 55, lands
  // in CurrentTaskFile[6].
  for (int i = 0; i < 8; ++i) header.CurrentTaskFile[i] = static_cast<std::uint8_t>(taskFile >> (8 * i));
  request.WriteAt(&header, sizeof header, 0);
  if (dataLength > 0 && !dataIn) request.WriteAt(data, dataLength, sizeof header);

  std::uint8_t* raw = request.PointerAt(0);
  const ResultCode code = DeviceIoControl(slot, io::kIoctlAtaPassThrough, raw, size, raw, size);
  if (dataLength > 0 && code == kResultSuccess) request.ReadAt(data, dataLength, sizeof header);
  // Outgoing data may be secret, so its copy is wiped even when the call failed. This must follow
  // the ReadAt above, which also runs after a successful send and would otherwise hand zeros back
  // to the caller's buffer.
  if (dataLength > 0 && !dataIn) SecureWipe(raw + sizeof header, dataLength);
  if (!IsSuccess(code)) ReportError("ATA CMD : %X, Error : %X", static_cast<unsigned>((taskFile >> 48) & 0xFF), code);
  return code;
}

ResultCode TDriveClientBase::IdentifyDevice(DriveHandle* slot, const DriveInfo* info, std::uint8_t* buffer512) {
  if (info == nullptr || buffer512 == nullptr) return kResultFailed;
  if (route::ScsiRoute(*info)) {
    const cdb::Cdb c = cdb::SatIdentify();
    AtaCheckPending = true;
    // The argument 1 asks for data from the drive; Trusted passes 0 to send.
    return ExecuteSCSICommand(slot, c.Data(), c.length, 1, buffer512, kSector, LastSCSIStatus);
  }
  if (route::IdeRoute(*info))
    return ExecuteATACommand(slot, cdb::AtaTaskFile(cdb::kAtaIdentify), true, buffer512, kSector, 1);
  return kResultFailed;
}

// Trusted send and receive differ only in direction: out with the whole length, in with whole blocks on
// the SCSI route.
static ResultCode Trusted(TDriveClientBase& client, DriveHandle* slot, const DriveInfo* info, bool send,
                          std::uint8_t protocol, std::uint16_t specific, std::uint32_t length, void* buffer) {
  if (info == nullptr) return kResultFailed;
  if (route::ScsiRoute(*info)) {
    const cdb::Cdb c = cdb::TrustedPassThrough12(send, protocol, specific, length);
    client.AtaCheckPending = true;
    // The CDB counts whole blocks, so a receive drops the remainder: with 512-byte sectors, 1300
    // becomes 1024 and anything below 512 becomes 0. A send keeps its full length.
    const std::uint32_t transfer = send ? length : length / kSector * kSector;
    return client.ExecuteSCSICommand(slot, c.Data(), c.length, send ? 0 : 1, buffer, transfer, client.LastSCSIStatus);
  }
  if (route::IdeRoute(*info)) {
    const std::uint8_t command = send ? cdb::kAtaTrustedSend : cdb::kAtaTrustedReceive;
    // The data direction is the reverse of `send`, since ExecuteATACommand asks whether data comes
    // in.
    return client.ExecuteATACommand(slot, cdb::TrustedTaskFile(command, protocol, specific, length), !send, buffer,
                                    length, 1);
  }
  return kResultFailed;
}

ResultCode TDriveClientBase::TrustedSend(DriveHandle* slot, const DriveInfo* info, std::uint8_t protocol,
                                         std::uint16_t specific, std::uint32_t length, void* buffer) {
  return Trusted(*this, slot, info, true, protocol, specific, length, buffer);
}

ResultCode TDriveClientBase::TrustedReceive(DriveHandle* slot, const DriveInfo* info, std::uint8_t protocol,
                                            std::uint16_t specific, std::uint32_t length, void* buffer) {
  return Trusted(*this, slot, info, false, protocol, specific, length, buffer);
}

}  // namespace rle
