/*
 * Carries out an ATA pass-through request as one SCSI command. AtaPassThrough checks the header
 * and the data range, has SatCdb build the CDB, runs it on the target and fills the current task
 * file from the outcome. Data moves in place within the request's bytes, while the header is
 * edited in a copy that is stored back only when the call returns success.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "device/IoRequests.h"
#include "platform/stack/RequestHandlers.h"

// ATA pass-through requests reach the device as SAT ATA PASS-THROUGH(16) CDBs, the way a SCSI-attached
// or bridged ATA device receives them; the registers come back from the ATA status return descriptor.
namespace rle::stack::detail {

namespace {
constexpr std::uint8_t kAtaPassThrough16 = 0x85;
constexpr std::uint8_t kProtocolNonData = 3;
constexpr std::uint8_t kProtocolPioIn = 4;
constexpr std::uint8_t kProtocolPioOut = 5;
constexpr std::uint8_t kProtocolDma = 6;
// Asks the device to return its registers even when the command succeeds.
constexpr std::uint8_t kCkCond = 0x20;
constexpr std::uint8_t kTDirIn = 0x08;
constexpr std::uint8_t kBytBlock = 0x04;
constexpr std::uint8_t kLengthInCount = 0x02;
constexpr std::uint8_t kStatusDrdy = 0x40;
constexpr std::uint8_t kStatusDsc = 0x10;
constexpr std::uint8_t kStatusErr = 0x01;
constexpr std::uint8_t kErrorAbort = 0x04;
constexpr std::uint8_t kSenseIllegalRequest = 5;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;

// Finds the ATA status return descriptor (code 09h) in descriptor-format sense.
const std::uint8_t* AtaReturnDescriptor(const ScsiOutcome& outcome) {
  const std::uint8_t length = std::min<std::uint8_t>(outcome.senseLength, 32);
  // The mask drops the lowest bit, so both 72h (current) and 73h (deferred) pass; fixed-format
  // sense does not.
  if (length < 8 || (outcome.sense[0] & 0x7E) != 0x72) return nullptr;
  // Byte 7 counts the bytes after the 8-byte header: with 14 there, the descriptors end at 22, or
  // earlier if less sense arrived.
  const std::size_t end = std::min<std::size_t>(length, 8u + outcome.sense[7]);
  for (std::size_t at = 8; at + 2 <= end;) {
    // The length byte leaves out the two bytes before it, so size is at least 2 and the walk moves
    // on even over an empty descriptor.
    const std::size_t size = 2u + outcome.sense[at + 1];
    // All 14 bytes must be present, since the caller reads up to d[13].
    if (outcome.sense[at] == 0x09 && size >= 14 && at + 14 <= end) return &outcome.sense[at];
    at += size;
  }
  return nullptr;
}
}  // namespace

std::array<std::uint8_t, 16> SatCdb(const io::AtaPassThroughEx& header, DataDirection direction) {
  const std::uint8_t* prev = header.PreviousTaskFile;
  const std::uint8_t* cur = header.CurrentTaskFile;
  const bool ext = (header.AtaFlags & io::kAtaFlag48Bit) != 0;
  std::uint8_t protocol = kProtocolNonData;
  std::uint8_t flags = kCkCond;
  if (direction != DataDirection::None) {
    protocol = (header.AtaFlags & io::kAtaFlagUseDma) ? kProtocolDma
               : direction == DataDirection::In       ? kProtocolPioIn
                                                      : kProtocolPioOut;
    // Replaces the register request of non-data commands. The flags become 0Eh for data in and 06h
    // for data out, which tell the device to take the length from the count register, in blocks.
    flags = static_cast<std::uint8_t>(kBytBlock | kLengthInCount | (direction == DataDirection::In ? kTDirIn : 0));
  }
  std::array<std::uint8_t, 16> cdb{};
  cdb[0] = kAtaPassThrough16;
  // The protocol sits above the extend bit: PIO in with 48-bit registers gives 4 << 1 | 1 = 9.
  cdb[1] = static_cast<std::uint8_t>(protocol << 1 | (ext ? 1 : 0));
  cdb[2] = flags;
  // The upper register bytes count only for 48-bit commands; otherwise they go out as zero,
  // whatever the caller left there.
  cdb[3] = ext ? prev[io::kTaskFeatures] : 0;
  cdb[4] = cur[io::kTaskFeatures];
  cdb[5] = ext ? prev[io::kTaskCount] : 0;
  cdb[6] = cur[io::kTaskCount];
  cdb[7] = ext ? prev[io::kTaskLbaLow] : 0;
  cdb[8] = cur[io::kTaskLbaLow];
  cdb[9] = ext ? prev[io::kTaskLbaMid] : 0;
  cdb[10] = cur[io::kTaskLbaMid];
  cdb[11] = ext ? prev[io::kTaskLbaHigh] : 0;
  cdb[12] = cur[io::kTaskLbaHigh];
  cdb[13] = cur[io::kTaskDevice];
  cdb[14] = cur[io::kTaskCommand];
  return cdb;
}

ResultCode AtaPassThrough(CommandTarget& target, Request& request) {
  // The header is read from and written back to the same buffer, so both lengths must cover it.
  if (request.inLength < sizeof(io::AtaPassThroughEx) || request.outLength < sizeof(io::AtaPassThroughEx))
    return win_error::kInvalidParameter;
  std::uint8_t* bytes = request.bytes.data();
  auto header = io::Load<io::AtaPassThroughEx>(bytes);
  if (header.Length != sizeof(io::AtaPassThroughEx)) return win_error::kInvalidParameter;

  const std::uint32_t length = header.DataTransferLength;
  DataDirection direction = DataDirection::None;
  // Without data the direction flags are ignored; with data one must be set, and data-in wins if
  // both are.
  if (length > 0) {
    if (header.AtaFlags & io::kAtaFlagDataIn) {
      direction = DataDirection::In;
    } else if (header.AtaFlags & io::kAtaFlagDataOut) {
      direction = DataDirection::Out;
    } else {
      return win_error::kInvalidParameter;
    }
  }
  // Data for the device must lie within the caller's input, and data from it must fit the output.
  const std::uint32_t dataLimit = direction == DataDirection::Out ? request.inLength : request.outLength;
  if (length > 0 && !Request::Inside(header.DataBufferOffset, length, dataLimit)) return win_error::kInvalidParameter;

  const auto cdb = SatCdb(header, direction);
  ScsiCommand command;
  command.cdb = cdb;
  command.direction = direction;
  if (length > 0) command.data = request.bytes.subspan(header.DataBufferOffset, length);
  command.timeoutSeconds = header.TimeOutValue;
  const ScsiOutcome outcome = target.ExecuteScsi(command);
  // The command did not complete, so the caller's header stays untouched.
  if (outcome.transportError != kResultSuccess) return outcome.transportError;

  std::uint8_t* file = header.CurrentTaskFile;
  // A good status brings no registers here: error 0 and status 50h are filled in, and count and
  // LBA stay as sent.
  if (outcome.status == 0) {
    file[io::kTaskFeatures] = 0;
    file[io::kTaskCommand] = kStatusDrdy | kStatusDsc;
  } else if (const std::uint8_t* d = AtaReturnDescriptor(outcome)) {
    // The count and LBA values are the low bytes; the high bytes of a 48-bit result, in between,
    // are not passed on.
    file[io::kTaskFeatures] = d[3];
    file[io::kTaskCount] = d[5];
    file[io::kTaskLbaLow] = d[7];
    file[io::kTaskLbaMid] = d[9];
    file[io::kTaskLbaHigh] = d[11];
    file[io::kTaskDevice] = d[12];
    file[io::kTaskCommand] = d[13];
  } else if ((outcome.sense[0] & 0x7F) == 0x70 && (outcome.sense[2] & 0x0F) == kSenseIllegalRequest &&
             outcome.sense[12] == kAscInvalidOpcode) {
    // The device has no ATA behind it.
    return win_error::kNotSupported;
  } else {
    // Any other failure is shown as an aborted command, error 04h and status 51h. The call itself
    // still succeeds, so the caller must look at the task file.
    file[io::kTaskFeatures] = kErrorAbort;
    file[io::kTaskCommand] = kStatusDrdy | kStatusDsc | kStatusErr;
  }
  // The target's count is capped at the requested length, which keeps the end computed below
  // inside the checked range.
  const std::uint32_t transferred = std::min(outcome.transferred, length);
  header.DataTransferLength = transferred;
  io::Store(bytes, header);
  std::uint64_t end = sizeof(io::AtaPassThroughEx);
  // Data in extends the returned size to the last byte received: 512 bytes at offset 512 give
  // 1024. Otherwise the header alone is returned.
  if (direction == DataDirection::In) end = std::max<std::uint64_t>(end, header.DataBufferOffset + transferred);
  request.returned = static_cast<std::uint32_t>(end);
  return kResultSuccess;
}

}  // namespace rle::stack::detail
