/*
 * Translates three device-control layouts into NVMe admin commands and writes each completion back
 * in the layout it came in. The handlers take the same course: check lengths and offsets, build a
 * command, run it on the target, then rewrite the header and set `returned`. The command's data
 * span points into the request's own buffer, so the device reads and fills it in place and no data
 * is copied here. Range checks come before the target is called, so a malformed request never
 * reaches the device. On an error code `returned` is left as it was.
 */
#include <algorithm>
#include <cstring>

#include "device/IoRequests.h"
#include "device/NvmeCommand.h"
#include "platform/stack/RequestHandlers.h"

// NVMe requests reach the device as admin commands: through the adapter's miniport, as a storage
// protocol command, or as an identify property query.
namespace rle::stack::detail {

namespace {
// Reads dwords 0, 1 and 10 to 15, so `dw` must hold at least 16 dwords. Only the low byte of dword
// 0 is the opcode: 0x00010006 gives opcode 0x06 and the upper bits are dropped. Direction and data
// stay empty, and the caller sets them after its own bounds checks.
NvmeAdminCommand FromEntry(const std::uint32_t* dw, std::uint32_t timeout) {
  NvmeAdminCommand command;
  command.opcode = static_cast<std::uint8_t>(dw[0] & 0xFF);
  command.nsid = dw[1];
  for (int i = 0; i < 6; ++i) command.cdw[i] = dw[10 + i];
  command.timeoutSeconds = timeout;
  return command;
}
}  // namespace

ResultCode NvmeMiniport(CommandTarget& target, Request& request) {
  // The block is read from the input and written back to the output, so both lengths must cover
  // the header.
  if (request.inLength < io::kNvmeMiniportHeader || request.outLength < io::kNvmeMiniportHeader)
    return win_error::kInvalidParameter;
  std::uint8_t* bytes = request.bytes.data();
  auto block = io::Load<io::NvmeMiniportBlock>(bytes);
  if (block.Srb.HeaderLength != sizeof(io::SrbIoControl) ||
      std::memcmp(block.Srb.Signature, io::kNvmeMiniportSignature, 8) != 0 ||
      block.Srb.ControlCode != io::kNvmeMiniportControlCode)
    return win_error::kNotSupported;
  const std::uint32_t length = block.DataBufferLength;
  // Srb.Length counts the bytes after the SRB header. The sum is done in 64 bits, so a data length
  // close to 4 GiB cannot wrap round and pass the check.
  if (block.Srb.Length < io::kNvmeMiniportHeader - sizeof(io::SrbIoControl) + std::uint64_t{length})
    return win_error::kInvalidParameter;
  // Only the admin queue is modelled.
  if (block.QueueId != 0) return win_error::kNotSupported;

  NvmeAdminCommand command = FromEntry(block.Command, block.Srb.Timeout);
  // With a zero length or the no-data direction the command runs with an empty span. Any other
  // direction value that is not host-to-device is treated as a read.
  if (length > 0 && block.Direction != io::kNvmeNoData) {
    command.direction = block.Direction == io::kNvmeHostToDevice ? DataDirection::Out : DataDirection::In;
    // Outgoing data must lie in what the caller supplied, incoming data in what the caller can
    // receive.
    const std::uint32_t limit = command.direction == DataDirection::Out ? request.inLength : request.outLength;
    if (!Request::Inside(io::kNvmeMiniportHeader, length, limit)) return win_error::kInvalidParameter;
    command.data = request.bytes.subspan(io::kNvmeMiniportHeader, length);
  }
  const NvmeOutcome outcome = target.ExecuteNvmeAdmin(command);
  // Only a transport failure fails this call. A nonzero NVMe status is still a success here and
  // travels in the completion entry, unlike in the other two handlers.
  if (outcome.transportError != kResultSuccess) return outcome.transportError;

  std::memset(block.Completion, 0, sizeof block.Completion);
  block.Completion[0] = outcome.result;
  // The status field of completion dword 3 starts at bit 17, above the phase bit, which stays 0. A
  // status of 0x0002 is stored as 0x00040000.
  block.Completion[3] = static_cast<std::uint32_t>(outcome.status) << 17;
  block.Srb.ReturnCode = 0;
  io::Store(bytes, block);
  const std::uint32_t transferred = std::min(outcome.transferred, length);
  // A write hands back the header alone; a read adds the bytes moved, capped at the requested
  // length.
  request.returned = io::kNvmeMiniportHeader + (command.direction == DataDirection::In ? transferred : 0);
  return kResultSuccess;
}

ResultCode NvmeProtocolCommand(CommandTarget& target, Request& request) {
  if (request.inLength < io::kProtocolDataOffset || request.outLength < io::kProtocolDataOffset)
    return win_error::kInvalidParameter;
  std::uint8_t* bytes = request.bytes.data();
  auto header = io::Load<io::StorageProtocolCommand>(bytes);
  if (header.Version != io::kProtocolCommandVersion || header.Length != io::kProtocolCommandLength ||
      header.CommandLength != sizeof(NvmeCommand))
    return win_error::kInvalidParameter;
  if (header.ProtocolType != io::kProtocolTypeNvme || header.CommandSpecific != io::kProtocolSpecificAdmin)
    return win_error::kNotSupported;
  // One command carries one data span and one direction, so a request with both transfers is
  // refused.
  if (header.DataFromDeviceTransferLength > 0 && header.DataToDeviceTransferLength > 0)
    return win_error::kInvalidParameter;
  if (header.ErrorInfoLength > 0 && !Request::Inside(header.ErrorInfoOffset, header.ErrorInfoLength, request.outLength))
    return win_error::kInvalidParameter;

  // The entry is copied out because its place in the byte buffer need not be aligned for 32-bit
  // access.
  std::uint32_t dw[16];
  std::memcpy(dw, bytes + io::kProtocolCommandOffset, sizeof dw);
  NvmeAdminCommand command = FromEntry(dw, header.TimeOutValue);
  std::uint32_t length = 0;
  if (header.DataFromDeviceTransferLength > 0) {
    length = header.DataFromDeviceTransferLength;
    if (!Request::Inside(header.DataFromDeviceBufferOffset, length, request.outLength))
      return win_error::kInvalidParameter;
    command.direction = DataDirection::In;
    command.data = request.bytes.subspan(header.DataFromDeviceBufferOffset, length);
  } else if (header.DataToDeviceTransferLength > 0) {
    length = header.DataToDeviceTransferLength;
    if (!Request::Inside(header.DataToDeviceBufferOffset, length, request.inLength))
      return win_error::kInvalidParameter;
    command.direction = DataDirection::Out;
    command.data = request.bytes.subspan(header.DataToDeviceBufferOffset, length);
  }
  const NvmeOutcome outcome = target.ExecuteNvmeAdmin(command);
  if (outcome.transportError != kResultSuccess) return outcome.transportError;
  // A command the controller completed with an error fails the call, as the system's driver does.
  if (outcome.status != 0) return win_error::kIoDevice;

  const std::uint32_t transferred = std::min(outcome.transferred, length);
  header.ReturnStatus = io::kProtocolStatusSuccess;
  header.ErrorCode = 0;
  header.FixedProtocolReturnData = outcome.result;
  // The caller learns of a short read from this field: 4096 requested and 512 moved leaves 512
  // here.
  if (command.direction == DataDirection::In) header.DataFromDeviceTransferLength = transferred;
  io::Store(bytes, header);
  // The result reaches at least the fixed data offset. For a read it extends to the end of the
  // bytes moved, computed in 64 bits from the caller's own buffer offset.
  std::uint64_t end = io::kProtocolDataOffset;
  if (command.direction == DataDirection::In)
    end = std::max<std::uint64_t>(end, header.DataFromDeviceBufferOffset + std::uint64_t{transferred});
  request.returned = static_cast<std::uint32_t>(end);
  return kResultSuccess;
}

ResultCode NvmeQueryProperty(CommandTarget& target, Request& request) {
  if (request.inLength < sizeof(io::StoragePropertyQuery)) return win_error::kInvalidParameter;
  std::uint8_t* bytes = request.bytes.data();
  const auto query = io::Load<io::StoragePropertyQuery>(bytes);
  if (query.PropertyId != io::kPropertyAdapterProtocolSpecific &&
      query.PropertyId != io::kPropertyDeviceProtocolSpecific)
    return win_error::kNotSupported;
  if (query.QueryType != io::kPropertyStandardQuery || query.Specific.ProtocolType != io::kProtocolTypeNvme ||
      query.Specific.DataType != io::kNvmeDataTypeIdentify)
    return win_error::kNotSupported;
  const std::uint32_t offset = query.Specific.ProtocolDataOffset;
  const std::uint32_t length = query.Specific.ProtocolDataLength;
  // The offset counts from the start of the protocol-specific part, not of the buffer. One smaller
  // than that structure would let the descriptor stored at the end overwrite the data. The range
  // check also makes the output large enough for the descriptor, so there is no separate test for
  // it.
  if (offset < sizeof(io::StorageProtocolSpecificData) || length == 0 ||
      !Request::Inside(io::kPropertySpecificOffset + std::uint64_t{offset}, length, request.outLength))
    return win_error::kInvalidParameter;

  NvmeAdminCommand command;
  command.opcode = nvme::kOpIdentify;
  command.nsid = query.Specific.ProtocolDataRequestSubValue;
  // cdw[0] is CDW10, where Identify takes the selector of the structure to return.
  command.cdw[0] = query.Specific.ProtocolDataRequestValue;
  command.direction = DataDirection::In;
  command.data = request.bytes.subspan(io::kPropertySpecificOffset + offset, length);
  // The buffer still holds the caller's input, and `returned` covers the full length even after a
  // short transfer. Clearing it makes the unfilled tail read as zeros. The query was copied out
  // earlier, so it is not lost.
  std::fill(command.data.begin(), command.data.end(), std::uint8_t{0});
  const NvmeOutcome outcome = target.ExecuteNvmeAdmin(command);
  if (outcome.transportError != kResultSuccess) return outcome.transportError;
  if (outcome.status != 0) return win_error::kIoDevice;

  io::StorageProtocolDataDescriptor descriptor{};
  descriptor.Version = sizeof descriptor;
  descriptor.Size = sizeof descriptor;
  descriptor.Specific = query.Specific;
  // The descriptor reports the bytes moved, while `returned` spans the whole requested area. With
  // 4096 requested and 512 moved this field is 512, and the last 3584 bytes handed back are zeros
  // unless the target wrote them.
  descriptor.Specific.ProtocolDataLength = std::min(outcome.transferred, length);
  descriptor.Specific.FixedProtocolReturnData = outcome.result;
  io::Store(bytes, descriptor);
  request.returned = io::kPropertySpecificOffset + offset + length;
  return kResultSuccess;
}

}  // namespace rle::stack::detail
