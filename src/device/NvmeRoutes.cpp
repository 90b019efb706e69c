/*
 * Sends NVMe commands by the route that the drive's record names. ExecuteNVMeCommand hands bridges
 * to the three-step senders, and native drives to the storage protocol request or, when the record
 * says the miniport works, to a SCSI port it opens and closes around the call.
 * NVMeIdentifyController uses it too, except for native drives without the miniport, which get a
 * property query, and form 3 bridges, which have an identify CDB of their own. The native requests
 * use one buffer for input and output, and outgoing data is wiped from it after the call.
 */
#include <cstring>

#include "support/ByteOrder.h"
#include "support/SecureRandom.h"
#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "device/IoRequests.h"
#include "device/NvmeBridges.h"
#include "support/ByteBuffer.h"

namespace rle {

namespace {

// Native NVMe through the storage protocol command: header, command, error information, data.
ResultCode ProtocolCommand(TDriveClientBase& client, DriveHandle* slot, const NvmeCommand& command, bool admin,
                           bool dataIn, void* buffer, std::uint32_t length, std::uint32_t* completionDw0,
                           std::uint32_t timeoutSeconds) {
  // Header and data together must fit in 32 bits; otherwise a length near UINT32_MAX would wrap
  // size to a small number that no longer covers the data.
  if (length > UINT32_MAX - io::kProtocolRequestHeader) return kResultFailed;
  const std::uint32_t size = io::kProtocolRequestHeader + length;
  ByteBuffer request(size, "STORAGE_PROTOCOL_COMMAND");
  io::StorageProtocolCommand header{};
  header.Version = io::kProtocolCommandVersion;
  header.Length = io::kProtocolCommandLength;
  header.ProtocolType = io::kProtocolTypeNvme;
  header.Flags = io::kProtocolFlagAdapterRequest;
  header.CommandLength = sizeof(NvmeCommand);
  header.ErrorInfoLength = io::kProtocolErrorInfoLength;
  header.TimeOutValue = timeoutSeconds;
  header.ErrorInfoOffset = io::kProtocolErrorInfoOffset;
  header.CommandSpecific = admin ? io::kProtocolSpecificAdmin : io::kProtocolSpecificNvm;
  // Only the length and offset of the direction in use are filled in; the other pair stays zero
  // from the initialisation.
  if (dataIn) {
    header.DataFromDeviceTransferLength = length;
    header.DataFromDeviceBufferOffset = io::kProtocolDataOffset;
  } else {
    header.DataToDeviceTransferLength = length;
    header.DataToDeviceBufferOffset = io::kProtocolDataOffset;
    if (length > 0) request.WriteAt(buffer, length, io::kProtocolDataOffset);
  }
  request.WriteAt(&header, sizeof header, 0);
  request.WriteAt(command.dw.data(), sizeof command.dw, io::kProtocolCommandOffset);

  std::uint8_t* raw = request.PointerAt(0);
  const ResultCode code = client.DeviceIoControl(slot, io::kIoctlStorageProtocolCommand, raw, size, raw, size);
  // The wipe comes before the result is looked at, so a password payload is cleared from the
  // request after a failed call as well.
  if (!dataIn && length > 0) SecureWipe(raw + io::kProtocolDataOffset, length);
  if (code == kResultSuccess && dataIn && length > 0) {
    request.ReadAt(buffer, length, io::kProtocolDataOffset);
    if (completionDw0) *completionDw0 = io::Load<io::StorageProtocolCommand>(raw).FixedProtocolReturnData;
  }
  return code;
}

// Identify through the adapter's protocol-specific property; the data lies at the returned offset.
ResultCode QueryIdentify(TDriveClientBase& client, DriveHandle* slot, std::uint8_t* buffer4096) {
  ByteBuffer request(io::kPropertyQueryLength, "STORAGE_PROPERTY_QUERY");
  io::StoragePropertyQuery query{};
  query.PropertyId = io::kPropertyAdapterProtocolSpecific;
  query.QueryType = io::kPropertyStandardQuery;
  query.Specific.ProtocolType = io::kProtocolTypeNvme;
  query.Specific.DataType = io::kNvmeDataTypeIdentify;
  query.Specific.ProtocolDataRequestValue = nvme::kIdentifyController;
  query.Specific.ProtocolDataOffset = io::kPropertyDataOffset;
  query.Specific.ProtocolDataLength = io::kIdentifyLength;
  request.WriteAt(&query, sizeof query, 0);
  std::uint8_t* raw = request.PointerAt(0);
  const ResultCode code = client.DeviceIoControl(slot, io::kIoctlStorageQueryProperty, raw, io::kPropertyQueryLength,
                                                 raw, io::kPropertyQueryLength);
  if (code != kResultSuccess) return code;
  const auto answer = io::Load<io::StorageProtocolDataDescriptor>(raw);
  // The returned offset counts from the protocol-specific structure, not from the start of the
  // buffer. The sum is made in 64 bits, because in 32 bits an offset such as 0xFFFFFFF0 could wrap
  // to a small value and pass the range test.
  const std::uint64_t at = io::kPropertySpecificOffset + std::uint64_t{answer.Specific.ProtocolDataOffset};
  // A descriptor that points outside the reply is not trusted.
  if (at + io::kIdentifyLength > io::kPropertyQueryLength) return win_error::kIoDevice;
  request.ReadAt(buffer4096, io::kIdentifyLength, at);
  return code;
}

}  // namespace

ResultCode TDriveClientBase::ExecuteNVMeCommand(DriveHandle* slot, const DriveInfo* info, const NvmeCommand& command,
                                                bool admin, bool dataIn, void* buffer, std::uint32_t length,
                                                std::uint32_t* completionDw0, std::uint32_t timeoutSeconds) {
  // A missing record, a closed drive or a missing buffer fails here, before a port is opened or a
  // step is sent. A null buffer is accepted only with length 0.
  if (info == nullptr || !IsDriveOpen(slot) || (length > 0 && buffer == nullptr)) return kResultFailed;
  const bridge::NvmeTransfer transfer{command, admin, dataIn, buffer, length, completionDw0};
  switch (info->BridgeKind) {
    case kBridgeNative:
      if (info->NvmeMiniportWorks) {
        // The miniport request goes to the SCSI port, not to the drive's own handle. The port
        // belongs to this call, so a return added after the successful open has to close it first.
        DriveHandle port = kInvalidDriveHandle;
        const ResultCode opened = OpenSCSIDrive(slot, &port);
        if (opened != kResultSuccess) return opened;
        std::uint32_t status = 0;
        const ResultCode code =
            ExecuteNVMeMiniportCommand(&port, command, true, buffer, length, completionDw0, &status, 1);
        CloseDrive(&port);
        return code;
      }
      return ProtocolCommand(*this, slot, command, admin, dataIn, buffer, length, completionDw0, timeoutSeconds);
    case kBridgeNvmeForm2: return bridge::SendForm2(*this, slot, transfer);
    case kBridgeNvmeForm3: return bridge::SendForm3(*this, slot, *info, transfer);
    case kBridgeNvmeForm4: return bridge::SendForm4(*this, slot, transfer);
    default: return kResultFailed;  // an ATA device, or no known bridge
  }
}

ResultCode TDriveClientBase::ExecuteNVMeMiniportCommand(DriveHandle* port, const NvmeCommand& command, bool admin,
                                                        void* buffer, std::uint32_t length,
                                                        std::uint32_t* completionDw0, std::uint32_t* status,
                                                        std::uint32_t timeoutSeconds) {
  if (!IsDriveOpen(port) || (length > 0 && buffer == nullptr)) return kResultFailed;
  if (length > UINT32_MAX - io::kNvmeMiniportHeader) return kResultFailed;
  const std::uint32_t size = io::kNvmeMiniportHeader + length;
  ByteBuffer request(size, "NVME_PASS_THROUGH_IOCTL");
  io::NvmeMiniportBlock block{};
  block.Srb.HeaderLength = sizeof(io::SrbIoControl);
  std::memcpy(block.Srb.Signature, io::kNvmeMiniportSignature, sizeof block.Srb.Signature);
  block.Srb.Timeout = timeoutSeconds;
  block.Srb.ControlCode = io::kNvmeMiniportControlCode;
  // Srb.Length counts what follows the SRB header, so that header's size is taken off: 4096 data
  // bytes give 4096 plus the rest of the miniport block.
  block.Srb.Length = length + io::kNvmeMiniportHeader - sizeof(io::SrbIoControl);
  std::memcpy(block.Command, command.dw.data(), sizeof block.Command);
  // The low two bits of an NVMe opcode give the transfer direction: 0x81 & 3 is 1, host to
  // controller; 0x06 & 3 is 2, controller to host; 0 means no data.
  block.Direction = command.Opcode() & 3;
  // Queue 0 is the NVMe admin queue; I/O commands go to queue 1.
  block.QueueId = admin ? 0 : 1;
  block.DataBufferLength = length;
  block.ReturnBufferLength = size;
  request.WriteAt(&block, sizeof block, 0);
  const bool toDevice = (command.Opcode() & 1) != 0;
  if (toDevice && length > 0) request.WriteAt(buffer, length, io::kNvmeMiniportHeader);

  std::uint8_t* raw = request.PointerAt(0);
  const ResultCode code = DeviceIoControl(port, io::kIoctlScsiMiniport, raw, size, raw, size);
  if (toDevice && length > 0) SecureWipe(raw + io::kNvmeMiniportHeader, length);
  if (code != kResultSuccess) return code;
  if (length > 0) request.ReadAt(buffer, length, io::kNvmeMiniportHeader);
  const auto answer = io::Load<io::NvmeMiniportBlock>(raw);
  // Completion dword 3 has the command id in bits 15:0 and the phase tag in bit 16, so the status
  // starts at bit 17: 0x00050000 >> 17 is 2.
  const std::uint32_t completionStatus = answer.Completion[3] >> 17;
  // Both outputs are filled before the status is judged, so a caller can read them for a refused
  // command too.
  if (completionDw0) *completionDw0 = answer.Completion[0];
  if (status) *status = completionStatus;
  if (completionStatus != 0) {
    ReportError("NVMe CMD : %X, NVMe STATUS : %X", command.dw[0], completionStatus);
    // The controller refused the command; that is no success even though the request went through.
    return completionStatus;
  }
  return code;
}

ResultCode TDriveClientBase::NVMeIdentifyController(DriveHandle* slot, const DriveInfo* info,
                                                    std::uint8_t* buffer4096) {
  // The routes below are told kIdentifyLength and can't see the real size of the buffer, so the
  // caller must provide that much room.
  if (info == nullptr || buffer4096 == nullptr || !IsDriveOpen(slot)) return kResultFailed;
  const auto identify = nvme::IdentifyController();
  switch (info->BridgeKind) {
    case kBridgeNative:
      if (info->NvmeMiniportWorks)
        return ExecuteNVMeCommand(slot, info, identify, true, true, buffer4096, io::kIdentifyLength, nullptr, 1);
      return QueryIdentify(*this, slot, buffer4096);
    case kBridgeNvmeForm2:
    case kBridgeNvmeForm4:
      return ExecuteNVMeCommand(slot, info, identify, true, true, buffer4096, io::kIdentifyLength, nullptr, 1);
    case kBridgeNvmeForm3: {
      const cdb::Cdb c = cdb::Form3Identify();
      return ExecuteSCSICommand(slot, c.Data(), c.length, 1, buffer4096, io::kIdentifyLength, LastSCSIStatus);
    }
    default: return kResultFailed;
  }
}

}  // namespace rle
