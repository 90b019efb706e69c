#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/records/KeyRecords.h"

// Field sizes and the decoded replies shared by both command families.
namespace rle {

namespace field {
inline constexpr std::size_t kSsdComment = 360;
inline constexpr std::size_t kKeyComment = kCommentBytes;
inline constexpr std::size_t kPassword = kPasswordBytes;
inline constexpr std::size_t kSsid = kSsidBytes;
inline constexpr std::size_t kSecurityNote = 120;
inline constexpr std::size_t kCardId = kCardIdBytes;
}  // namespace field

// Identity of a drive: the 68-byte reply of 0x1D, or the first 24 bytes of it in the 32-byte
// reply of the direct-command family's identity read.
struct DriveIdentity {
  static constexpr std::size_t kVendorBytes = 68;
  static constexpr std::size_t kDirectBytes = 32;
  static constexpr std::uint8_t kKindUsb3 = 0x20;
  static constexpr std::uint8_t kKindUsb2 = 0x10;
  static constexpr std::uint8_t kSupportedMark = 0x80;

  std::uint32_t FirmwareVersion = 0;             // shown as 8 hex digits
  std::string Maker;                             // bytes 4..13 up to the first zero ("Corvantix")
  std::string Model;                             // bytes 14..21 up to the first zero ("/QV")
  std::uint8_t InterfaceByte = 0;                // byte 21
  std::uint8_t Mark = 0;                         // byte 23, 0x80 on supported drives
  std::array<std::uint8_t, kVendorBytes> Raw{};  // the reply as read, for the bytes this tool only carries
};

// 0x1E status reply; each flag byte counts as true when not 0.
struct VendorStatus {
  static constexpr std::size_t kBytes = 38;
  bool SecurityAvailable = false;  // byte 1
  bool SecurityEnabled = false;    // byte 2
  bool Locked = false;             // byte 3
  bool MasterPasswordSet = false;  // byte 7
  bool LeMode = false;             // byte 8
  std::uint8_t UnlockLevel = 0;    // byte 18
  std::array<std::uint8_t, kBytes> Raw{};
};

// Card detection statuses, as both families report them.
namespace card_status {
inline constexpr std::uint8_t kDetected = 0x01;
inline constexpr std::uint8_t kTimedOut = 0x41;
inline constexpr std::uint8_t kCanceled = 0x42;
inline constexpr std::uint8_t kError = 0x43;
}  // namespace card_status

// One card detection poll. Status is always filled on success; the other fields only when the
// status is kDetected: CardType, RegisteredSlot (-1 unless the card is already registered and the
// identifier was not asked for), and CardId with HasCardId when the identifier was asked for.
struct CardPoll {
  std::uint8_t Status = 0;
  std::uint8_t CardType = 0;
  std::int32_t RegisteredSlot = -1;
  bool HasCardId = false;
  std::array<std::uint8_t, field::kCardId> CardId{};
};

// The 17-byte reply of the three register commands.
struct RegisterReply {
  std::uint8_t Flags = 0;
  std::uint64_t RegisteredTime = 0;
  std::uint64_t EffectiveSeconds = 0;
};

// One slot as the direct-command family reads it.
struct DirectCardSlot {
  bool Registered = false;
  std::uint8_t CardType = 0;
  std::array<std::uint8_t, field::kKeyComment> Comment{};
};

}  // namespace rle
