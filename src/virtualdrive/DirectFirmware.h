#pragma once
#include <cstdint>

#include "platform/stack/CommandTarget.h"
#include "virtualdrive/DriveCore.h"

namespace rle::vdrive {

// The direct-command family's vendor CDBs: EEh A3h with a parameter in byte 5, the sub-command in
// byte 6, the transfer length in bytes 7..8 (big-endian) and, for deletion, a slot mask in bytes 9..11.
class DirectFirmware {
 public:
  explicit DirectFirmware(DriveCore& core) : core_(core) {}

  stack::ScsiOutcome Execute(const stack::ScsiCommand& command);

  static constexpr std::uint8_t kReadIdentity = 0x04, kReadComment = 0x01, kWriteComment = 0x81, kReadCardSlot = 0x02,
                                kSetCardMode = 0x10, kStartCardDetection = 0x11, kPollCardDetection = 0x12,
                                kRegisterCard = 0x82, kDeleteCards = 0x13;
  static constexpr std::size_t kCardSlotBytes = 128;
  static constexpr std::size_t kCommentBlockBytes = 384;

 private:
  stack::ScsiOutcome RegisterCard(std::uint8_t slot, std::span<const std::uint8_t> block);
  stack::ScsiOutcome DeleteCards(std::uint32_t mask);

  DriveCore& core_;
  bool cardMode_ = false;
};

}  // namespace rle::vdrive
