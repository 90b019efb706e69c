#include <cstring>

#include "support/ByteOrder.h"
#include "support/SecureRandom.h"
#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "device/IoRequests.h"
#include "support/ByteBuffer.h"

namespace rle {

namespace {
constexpr std::uint8_t kStatusGood = 0;

bool FixedFormat(const std::uint8_t* sense) { return (sense[0] & 0x7F) == 0x70; }
bool DescriptorFormat(const std::uint8_t* sense) { return (sense[0] & 0x7E) == 0x72; }
}  // namespace

ResultCode TDriveClientBase::ExecuteSCSICommand(DriveHandle* slot, const std::uint8_t* cdb, std::uint8_t cdbLength,
                                                std::uint8_t direction, void* data, std::uint32_t dataLength,
                                                std::uint8_t& scsiStatus) {
  // The ATA flag covers exactly the one command sent after it was set.
  const bool ataPending = AtaCheckPending;
  AtaCheckPending = false;
  if (!IsDriveOpen(slot)) return kResultFailed;
  if (cdb == nullptr || cdbLength == 0 || cdbLength > 16) return kResultFailed;
  if (dataLength > 0 && data == nullptr) return kResultFailed;
  if (dataLength > UINT32_MAX - io::kScsiRequestHeader) return kResultFailed;

  const std::uint32_t size = io::kScsiRequestHeader + dataLength;
  ByteBuffer request(size, "SCSI_PASS_THROUGH");
  io::ScsiPassThrough header{};
  header.Length = sizeof(io::ScsiPassThrough);
  header.CdbLength = cdbLength;
  header.SenseInfoLength = io::kScsiSenseLength;
  header.DataIn = direction == 0 ? io::kScsiDataOut : io::kScsiDataIn;
  header.DataTransferLength = dataLength;
  header.TimeOutValue = SCSITimeout();
  header.DataBufferOffset = io::kScsiRequestHeader;
  header.SenseInfoOffset = io::kScsiSenseOffset;
  std::memcpy(header.Cdb, cdb, cdbLength);
  request.WriteAt(&header, sizeof header, 0);
  if (direction == 0 && dataLength > 0) request.WriteAt(data, dataLength, io::kScsiRequestHeader);

  std::uint8_t* raw = request.PointerAt(0);
  ResultCode code = DeviceIoControl(slot, io::kIoctlScsiPassThrough, raw, size, raw, size);
  if (code == kResultSuccess && direction != 0 && dataLength > 0)
    request.ReadAt(data, dataLength, io::kScsiRequestHeader);
  // Outgoing data may be a password: leave no copy behind.
  if (direction == 0 && dataLength > 0) SecureWipe(request.PointerAt(io::kScsiRequestHeader), dataLength);

  const auto answer = io::Load<io::ScsiPassThrough>(raw);
  scsiStatus = answer.ScsiStatus;
  if (answer.ScsiStatus == kStatusGood) return code;

  const std::uint8_t* sense = raw + io::kScsiSenseOffset;
  if (FixedFormat(sense)) {
    code = sense[2] & 0x0F;
  } else if (ataPending) {
    code = ATA_CHECK_CONDITION;
  } else if (code == kResultSuccess) {
    // A failed command never reads as success: descriptor sense gives its key, anything else an I/O error.
    const std::uint8_t key = DescriptorFormat(sense) ? (sense[1] & 0x0F) : 0;
    code = key != 0 ? key : win_error::kIoDevice;
  }
  ReportError("SCSI CMD : %X, SCSI STATUS : %X, SENSE KEY : %X, ASC : %X, ASCQ : %X", cdb[0], answer.ScsiStatus,
              sense[1] & 0x0F, sense[2], sense[3]);
  return code;
}

ResultCode TDriveClientBase::TestUnitReady(DriveHandle* slot) {
  const cdb::Cdb c = cdb::TestUnitReady();
  return ExecuteSCSICommand(slot, c.Data(), c.length, 1, nullptr, 0, LastSCSIStatus);
}

ResultCode TDriveClientBase::Inquiry(DriveHandle* slot, std::uint8_t* buffer224) {
  if (buffer224 == nullptr) return kResultFailed;
  const cdb::Cdb c = cdb::Inquiry();
  return ExecuteSCSICommand(slot, c.Data(), c.length, 1, buffer224, 224, LastSCSIStatus);
}

ResultCode TDriveClientBase::SecurityProtocolOut(DriveHandle* slot, std::uint8_t protocol, std::uint16_t specific,
                                                 std::uint32_t length, void* buffer) {
  const cdb::Cdb c = cdb::SecurityProtocol(true, protocol, specific, length);
  return ExecuteSCSICommand(slot, c.Data(), c.length, 0, buffer, length, LastSCSIStatus);
}

ResultCode TDriveClientBase::SecurityProtocolIn(DriveHandle* slot, std::uint8_t protocol, std::uint16_t specific,
                                                std::uint32_t length, void* buffer) {
  const cdb::Cdb c = cdb::SecurityProtocol(false, protocol, specific, length);
  return ExecuteSCSICommand(slot, c.Data(), c.length, 1, buffer, length, LastSCSIStatus);
}

}  // namespace rle
