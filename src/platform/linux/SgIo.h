#pragma once
#include <scsi/sg.h>

#include <array>
#include <cstdint>

#include "platform/linux/Syscalls.h"
#include "platform/stack/CommandTarget.h"

// One SCSI command through the SG_IO ioctl of a block or sg node.
namespace rle::linuxdev {

inline constexpr std::uint8_t kSgSenseLength = 32;

// The request as the kernel receives it; owns copies of the CDB and the sense buffer the header points at.
struct SgIoRequest {
  sg_io_hdr_t header{};
  std::array<std::uint8_t, 16> cdb{};
  std::array<std::uint8_t, kSgSenseLength> sense{};
};

// Fills the header: interface 'S', direction (none when there is no data, whatever the caller said),
// CDB, a 32-byte sense buffer and the timeout in milliseconds. The request must not move afterwards.
// Returns false for a CDB the pass-through cannot carry (empty or longer than 16 bytes).
bool BuildSgIoRequest(const stack::ScsiCommand& command, SgIoRequest& request);

// Judges a finished request in order: the ioctl's own error (ioctlResult < 0 is -errno), then host and
// driver status, then SCSI status and sense; the residual count shortens the transfer.
stack::ScsiOutcome TriageSgIo(int ioctlResult, const SgIoRequest& request);

// Build, issue, judge; a failure leaves a trace line with the CDB and what went wrong.
stack::ScsiOutcome RunSgIo(const DeviceFile& file, const stack::ScsiCommand& command);

}  // namespace rle::linuxdev
