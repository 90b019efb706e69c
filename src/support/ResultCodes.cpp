/*
 * Maps raw result codes to the tool's own failures and those to short texts.
 */
#include "support/ResultCodes.h"

namespace rle {

std::optional<Failure> AsFailure(ResultCode code) {
  // The enum has a fixed underlying type, so casting an arbitrary code is well defined; 30004
  // matches VendorChunkTooLong, while 5 matches no case and yields nothing.
  switch (static_cast<Failure>(code)) {
    case Failure::Refused:
    case Failure::AtaCheckCondition:
    case Failure::VendorTimeout:
    case Failure::VendorInvalidReply:
    case Failure::VendorChunkTooLong:
    case Failure::VendorReplyOverflow: return static_cast<Failure>(code);
  }
  return std::nullopt;
}

std::string_view FailureText(Failure failure) {
  switch (failure) {
    case Failure::Refused: return "refused before anything was sent";
    case Failure::AtaCheckCondition: return "the drive returned its ATA registers";
    case Failure::VendorTimeout: return "the drive sent no reply in time";
    case Failure::VendorInvalidReply: return "the drive's reply did not make sense";
    case Failure::VendorChunkTooLong: return "the drive announced a reply chunk too long to take";
    case Failure::VendorReplyOverflow: return "the drive's reply was longer than asked for";
  }
  // Reached for a value cast to Failure that is no enumerator.
  return "unknown failure";
}

}  // namespace rle
