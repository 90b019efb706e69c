#pragma once
#include <functional>
#include <optional>

#include "platform/stack/CommandTarget.h"

namespace rle::linuxdev {

using NvmeAdminExecutor = std::function<stack::NvmeOutcome(const stack::NvmeAdminCommand&)>;

// The CDBs the drive layer sends a native NVMe disk, answered the way the system's own NVMe driver
// translates them, for kernels whose NVMe nodes refuse SG_IO:
//   TEST UNIT READY (00h)        -> GOOD, nothing sent
//   SECURITY PROTOCOL IN (A2h)   -> Security Receive (82h)
//   SECURITY PROTOCOL OUT (B5h)  -> Security Send (81h)
// with CDW10 = protocol << 24 | SP specific << 8 and CDW11 = transfer length (INC_512 counts blocks).
// A failed NVMe status becomes CHECK CONDITION with fixed sense: invalid opcode -> ILLEGAL REQUEST/20h,
// invalid field -> ILLEGAL REQUEST/24h, anything else -> HARDWARE ERROR/44h.
// Returns nothing for any other CDB.
std::optional<stack::ScsiOutcome> TranslateScsiForNvme(const stack::ScsiCommand& command,
                                                       const NvmeAdminExecutor& admin);

}  // namespace rle::linuxdev
