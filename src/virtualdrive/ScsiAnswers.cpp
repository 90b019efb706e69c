/*
 * Builds the ScsiOutcome values the virtual drive answers with; each function starts from a
 * default outcome and sets just the fields its case needs.
 */
#include "virtualdrive/ScsiAnswers.h"

namespace rle::vdrive {

stack::ScsiOutcome Good(std::uint32_t transferred) {
  stack::ScsiOutcome out;
  out.transferred = transferred;
  return out;
}

stack::ScsiOutcome CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  stack::ScsiOutcome out;
  out.status = kStatusCheckCondition;
  out.sense[0] = 0xF0;  // fixed format, information field valid
  out.sense[2] = key;
  // Counts the bytes after byte 7: 8 + 10 gives the 18 of senseLength.
  out.sense[7] = 10;
  out.sense[12] = asc;
  out.sense[13] = ascq;
  out.senseLength = 18;
  return out;
}

stack::ScsiOutcome AtaRegistersReturned(std::uint8_t ataStatus, std::uint8_t ataError, std::uint32_t transferred) {
  stack::ScsiOutcome out;
  out.status = kStatusCheckCondition;
  out.sense[0] = 0x72;  // descriptor format
  out.sense[1] = kSenseRecovered;
  out.sense[2] = 0x00;
  out.sense[3] = 0x1D;
  // Again the bytes after byte 7: 8 + 14 makes 22, so the descriptor starting at byte 8 ends at
  // byte 21 with the ATA status.
  out.sense[7] = 14;
  out.sense[8] = 0x09;  // ATA status return descriptor
  out.sense[9] = 0x0C;
  out.sense[11] = ataError;
  out.sense[21] = ataStatus;
  out.senseLength = 22;
  out.transferred = transferred;
  return out;
}

stack::ScsiOutcome TransportFailure(ResultCode code) {
  stack::ScsiOutcome out;
  out.transportError = code;
  return out;
}

}  // namespace rle::vdrive
