#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "virtualdrive/DriveCore.h"

namespace rle::vdrive {

// An NVMe admin command as the controller reads it from a 64-byte submission queue entry.
struct NvmeCommand {
  std::uint8_t opcode = 0;
  std::uint16_t commandId = 0;
  std::uint32_t nsid = 0;
  std::array<std::uint32_t, 6> cdw{};  // CDW10..CDW15

  static NvmeCommand FromEntry(std::span<const std::uint8_t> entry);
};

struct NvmeCompletion {
  std::uint32_t dw0 = 0;
  std::uint16_t status = 0;  // status field: code type in bits 10..8, code in bits 7..0
  std::uint16_t commandId = 0;
  // The 16-byte completion queue entry (phase tag set).
  std::array<std::uint8_t, 16> Entry() const;
};

inline constexpr std::uint16_t kNvmeInvalidOpcode = 0x01;
inline constexpr std::uint16_t kNvmeInvalidField = 0x02;

// The NVMe controller behind the vendor-command drive's USB bridge: identify, security receive
// (the protocol list) and get features. It answers the bridge forms and the native admin path alike.
class NvmeController {
 public:
  explicit NvmeController(const DriveCore& core) : core_(core) {}

  // dataIn receives data-in transfers; dataOut holds what the host sent.
  NvmeCompletion Execute(const NvmeCommand& command, std::span<std::uint8_t> dataIn,
                         std::span<const std::uint8_t> dataOut, std::uint32_t& transferred) const;

  std::vector<std::uint8_t> IdentifyController() const;

 private:
  const DriveCore& core_;
};

// The list of supported security protocols, as security protocol 0 returns it.
std::vector<std::uint8_t> SecurityProtocolList();

}  // namespace rle::vdrive
