/*
 * Answers NVMe admin commands for the virtual drive. A 64-byte submission entry becomes an
 * NvmeCommand, Execute picks the answer by opcode and fills the host's buffer, and the
 * NvmeCompletion is packed back into 16 bytes. The controller's identity comes from the
 * presentation held by the core, which is only read here.
 */
#include "virtualdrive/NvmeController.h"

#include <algorithm>

#include "virtualdrive/DriveBytes.h"

namespace rle::vdrive {

using namespace bytes;

namespace {
constexpr std::uint8_t kOpGetFeatures = 0x0A;
constexpr std::uint8_t kOpIdentify = 0x06;
constexpr std::uint8_t kOpSecurityReceive = 0x82;
constexpr std::size_t kIdentifyBytes = 4096;

// A short buffer cuts the data, and the count returned is what was really copied: a 512-byte
// buffer gets the first 512 of 4096 identify bytes.
std::uint32_t CopyOut(std::span<std::uint8_t> to, const std::vector<std::uint8_t>& from) {
  const std::size_t n = std::min(to.size(), from.size());
  std::copy_n(from.begin(), n, to.begin());
  return static_cast<std::uint32_t>(n);
}
}  // namespace

NvmeCommand NvmeCommand::FromEntry(std::span<const std::uint8_t> e) {
  NvmeCommand c;
  // A short entry yields a default command, whose opcode 0 Execute answers with invalid opcode.
  if (e.size() < 64) return c;
  c.opcode = e[0];
  c.commandId = GetLe16(&e[2]);
  c.nsid = GetLe32(&e[4]);
  for (std::size_t i = 0; i < 6; ++i) c.cdw[i] = GetLe32(&e[40 + 4 * i]);
  return c;
}

std::array<std::uint8_t, 16> NvmeCompletion::Entry() const {
  std::array<std::uint8_t, 16> e{};
  PutLe32(&e[0], dw0);
  // Command id in bits 15..0, phase tag in bit 16, status above it: id 5 with status 2 gives
  // 0x00050005.
  PutLe32(&e[12], static_cast<std::uint32_t>(commandId) | 1u << 16 | static_cast<std::uint32_t>(status) << 17);
  return e;
}

std::vector<std::uint8_t> SecurityProtocolList() {
  std::vector<std::uint8_t> list(512);
  // The big-endian list length counts one byte, the entry for protocol 0 at offset 8.
  PutBe16(&list[6], 1);
  list[8] = 0x00;
  return list;
}

std::vector<std::uint8_t> NvmeController::IdentifyController() const {
  const DrivePresentation& p = core_.State().presentation;
  std::vector<std::uint8_t> d(kIdentifyBytes);
  PutLe16(&d[0], p.usbVendorId);
  PutLe16(&d[2], p.usbVendorId);
  PutPadded(&d[4], 20, p.serial);
  PutPadded(&d[24], 40, p.model);
  PutPadded(&d[64], 8, p.revision);
  d[72] = 6;                 // recommended arbitration burst
  PutLe16(&d[256], 0x0001);  // security send and receive supported
  PutLe32(&d[516], 1);       // one namespace
  return d;
}

NvmeCompletion NvmeController::Execute(const NvmeCommand& c, std::span<std::uint8_t> dataIn,
                                       std::span<const std::uint8_t>, std::uint32_t& transferred) const {
  NvmeCompletion done;
  done.commandId = c.commandId;
  transferred = 0;
  switch (c.opcode) {
    case kOpIdentify:
      if ((c.cdw[0] & 0xFF) == 1) {
        transferred = CopyOut(dataIn, IdentifyController());
      } else if ((c.cdw[0] & 0xFF) == 0) {
        std::vector<std::uint8_t> ns(kIdentifyBytes);
        PutLe64(&ns[0], 1953525168);  // size in 512-byte blocks
        PutLe64(&ns[8], 1953525168);
        PutLe64(&ns[16], 1953525168);
        transferred = CopyOut(dataIn, ns);
      } else {
        done.status = kNvmeInvalidField;
      }
      break;
    case kOpSecurityReceive:
      // The protocol (top byte) and its specific field (next two) must both be 0. CDW11 is the
      // allocation length, cut to the buffer size because first() must not go past the span.
      if (c.cdw[0] >> 24 == 0 && ((c.cdw[0] >> 8) & 0xFFFF) == 0)
        transferred = CopyOut(dataIn.first(std::min<std::size_t>(dataIn.size(), c.cdw[1])), SecurityProtocolList());
      else
        done.status = kNvmeInvalidField;
      break;
    case kOpGetFeatures:
      done.dw0 = 0;  // power state 0 for every feature we are asked about
      break;
    default: done.status = kNvmeInvalidOpcode;
  }
  return done;
}

}  // namespace rle::vdrive
