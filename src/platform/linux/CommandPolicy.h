#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/stack/CommandTarget.h"

// The commands the drive helper carries: exactly the set this tool sends, nothing a caller could use
// to write media, erase, flash firmware or reach other security protocols.
//   SCSI: TEST UNIT READY, INQUIRY, SECURITY PROTOCOL IN (protocols 00h, EFh) and OUT (EFh),
//         ATA PASS-THROUGH (12 and 16) with IDENTIFY DEVICE, TRUSTED RECEIVE/SEND, SECURITY SET
//         PASSWORD and SECURITY DISABLE PASSWORD, the vendor frame (E3h write, E2h reply), the direct
//         vendor command (EEh A3h), and the three USB-bridge forms of NVMe (A1h, EAh/EBh/E6h, E4h/E5h),
//         whose embedded NVMe command must itself be allowed.
//   NVMe admin: IDENTIFY, GET FEATURES, SECURITY RECEIVE (00h, EFh), SECURITY SEND (EFh).
// Each check returns an empty text when the command may go, else why not.
namespace rle::linuxdev {

std::string RefuseScsi(std::span<const std::uint8_t> cdb, stack::DataDirection direction,
                       std::span<const std::uint8_t> dataOut);
std::string RefuseNvmeAdmin(std::uint8_t opcode, std::uint32_t cdw10);

}  // namespace rle::linuxdev
