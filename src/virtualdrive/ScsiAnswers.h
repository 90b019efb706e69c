#pragma once
#include <cstdint>

#include "platform/stack/CommandTarget.h"

namespace rle::vdrive {

inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusCheckCondition = 0x02;

inline constexpr std::uint8_t kSenseRecovered = 0x01;
inline constexpr std::uint8_t kSenseNotReady = 0x02;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x05;
inline constexpr std::uint8_t kSenseAborted = 0x0B;

inline constexpr std::uint8_t kAscInvalidOpcode = 0x20;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kAscSequenceError = 0x2C;

stack::ScsiOutcome Good(std::uint32_t transferred = 0);
// CHECK CONDITION with fixed-format sense data.
stack::ScsiOutcome CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0);
// ILLEGAL REQUEST, "invalid field in CDB": the answer to a command of a shape the drive does not take.
inline stack::ScsiOutcome InvalidField() { return CheckCondition(kSenseIllegalRequest, kAscInvalidFieldInCdb); }
// CHECK CONDITION with descriptor-format sense carrying the ATA registers, as a SAT layer answers
// an ATA PASS-THROUGH that asked for them (CK_COND): "ATA pass-through information available".
stack::ScsiOutcome AtaRegistersReturned(std::uint8_t ataStatus, std::uint8_t ataError, std::uint32_t transferred);
stack::ScsiOutcome TransportFailure(ResultCode code);

}  // namespace rle::vdrive
