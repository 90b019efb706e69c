#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/stack/CommandTarget.h"

// The commands the drive helper carries: exactly the requests this tool builds, byte for byte, with
// the transfer direction and length each one has. A request is decoded only as far as its variable
// fields (a vendor frame's length, a direct sub-command's parameter, a bridge step's transfer), rebuilt
// with the tool's own builders (device/CdbForms.h, device/NvmeCommand.h) and taken only when every byte
// agrees. So nothing can write media, erase, freeze, flash firmware or reach another security protocol:
//   SCSI: TEST UNIT READY, INQUIRY, SECURITY PROTOCOL IN (00h and EFh, reads) and OUT (EFh, SET PASSWORD
//         and DISABLE PASSWORD only), ATA PASS-THROUGH (12 and 16) with IDENTIFY DEVICE, TRUSTED
//         RECEIVE (protocol 00h), TRUSTED SEND (EFh, the same two), SECURITY SET PASSWORD and SECURITY
//         DISABLE PASSWORD, the vendor frame exchange (E3h write of one of the tool's commands, E2h
//         reply and probe reads), the nine direct vendor sub-commands (EEh A3h), and the three USB-bridge
//         forms of NVMe (A1h, EAh/EBh/E6h, E4h/E5h) on the admin queue, whose staged submission entry
//         must itself be one of the tool's NVMe commands.
//   NVMe admin requests of their own: IDENTIFY (controller) and GET FEATURES (power management). SECURITY
//         RECEIVE (00h, EFh) and SECURITY SEND (EFh, SET PASSWORD and DISABLE PASSWORD) go only staged
//         through a bridge; a native disk gets them as SCSI, which the helper translates itself.
// Each check returns an empty text when the request may go, else why not.
namespace rle::linuxdev {

struct ScsiRequestView {
  std::span<const std::uint8_t> cdb;
  stack::DataDirection direction = stack::DataDirection::None;
  std::size_t length = 0;                 // bytes the command moves (0 with no direction)
  std::span<const std::uint8_t> dataOut;  // what goes to the device (Out only)
};

struct NvmeAdminView {
  std::uint8_t opcode = 0;
  std::uint32_t nsid = 0;
  std::array<std::uint32_t, 6> cdw{};  // CDW10..CDW15
  stack::DataDirection direction = stack::DataDirection::None;
  std::size_t length = 0;
};

std::string RefuseScsi(const ScsiRequestView& request);
std::string RefuseNvmeAdmin(const NvmeAdminView& request);

}  // namespace rle::linuxdev
