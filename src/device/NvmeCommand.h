#pragma once
#include <array>
#include <cstdint>

namespace rle {

// One NVMe submission queue entry (64 bytes): dword 0 holds the opcode in bits 7:0, dword 1 the
// namespace id, dwords 10-15 the command-specific values. The routes carry it unchanged.
struct NvmeCommand {
  std::array<std::uint32_t, 16> dw{};

  static NvmeCommand Make(std::uint8_t opcode, std::uint32_t cdw10 = 0, std::uint32_t cdw11 = 0,
                          std::uint32_t nsid = 0) {
    NvmeCommand c;
    c.dw[0] = opcode;
    c.dw[1] = nsid;
    c.dw[10] = cdw10;
    c.dw[11] = cdw11;
    return c;
  }
  std::uint8_t Opcode() const { return static_cast<std::uint8_t>(dw[0] & 0xFF); }
};
static_assert(sizeof(NvmeCommand) == 64);

namespace nvme {
inline constexpr std::uint8_t kOpGetFeatures = 0x0A;
inline constexpr std::uint8_t kOpIdentify = 0x06;
inline constexpr std::uint8_t kOpSecuritySend = 0x81;
inline constexpr std::uint8_t kOpSecurityReceive = 0x82;
inline constexpr std::uint32_t kFeaturePowerManagement = 2;
inline constexpr std::uint32_t kIdentifyController = 1;
}  // namespace nvme

}  // namespace rle
