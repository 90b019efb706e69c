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

// The admin commands this tool sends, built in one place for the routes and the helper's allow-list.
inline NvmeCommand IdentifyController() { return NvmeCommand::Make(kOpIdentify, kIdentifyController); }
inline NvmeCommand GetPowerFeatures() { return NvmeCommand::Make(kOpGetFeatures, kFeaturePowerManagement); }
// SECURITY RECEIVE/SEND: protocol in CDW10 bits 31:24, protocol-specific value in 23:8, length in CDW11.
inline NvmeCommand SecurityReceive(std::uint8_t protocol, std::uint16_t specific, std::uint32_t length) {
  return NvmeCommand::Make(kOpSecurityReceive, std::uint32_t{protocol} << 24 | std::uint32_t{specific} << 8, length);
}
inline NvmeCommand SecuritySend(std::uint8_t protocol, std::uint16_t specific, std::uint32_t length) {
  return NvmeCommand::Make(kOpSecuritySend, std::uint32_t{protocol} << 24 | std::uint32_t{specific} << 8, length);
}
}  // namespace nvme

}  // namespace rle
