#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rle::vdrive {

// Everything the drive keeps in its flash, plus the parts of its surroundings a demo should keep
// between runs (access points in range, drive letter). Texts are raw bytes: UTF-8 for comments and
// SSIDs, the host's code page for passwords. Passwords are the drive's own secrets: stored here,
// never printed.

enum class DriveFamily : std::uint8_t { VendorCommand, DirectCommand };

inline constexpr int kKeySlots = 20;
inline constexpr std::size_t kCommentBytes = 120;
inline constexpr std::size_t kSsdCommentBytes = 360;
inline constexpr std::size_t kPasswordBytes = 32;
inline constexpr std::size_t kSsidBytes = 32;

// Bits of the flags byte every key record begins with.
inline constexpr std::uint8_t kKeyRegistered = 0x80;
inline constexpr std::uint8_t kKeyAutoErase = 0x20;
inline constexpr std::uint8_t kKeyLevelMask = 0x1C;
inline constexpr int KeyLevel(std::uint8_t flags) { return (flags & kKeyLevelMask) >> 2; }

using CardId = std::array<std::uint8_t, 8>;

struct CardKey {
  std::uint8_t flags = 0;
  std::uint8_t type = 0;
  CardId id{};
  std::uint64_t registeredTime = 0;
  std::uint64_t effectiveSeconds = 0;
  std::string comment;
  std::string unknownFields;  // of this key's entry in the state file; gone with the key
  bool Registered() const { return (flags & kKeyRegistered) != 0; }

  bool operator==(const CardKey&) const = default;
};

struct PasswordKey {
  std::uint8_t flags = 0;
  std::string password;
  std::uint64_t registeredTime = 0;
  std::uint64_t effectiveSeconds = 0;
  std::string comment;
  std::string unknownFields;  // of this key's entry in the state file; gone with the key
  bool Registered() const { return (flags & kKeyRegistered) != 0; }

  bool operator==(const PasswordKey&) const = default;
};

struct AccessPointKey {
  std::uint8_t flags = 0;
  std::string ssid;
  std::string password;
  std::uint32_t security = 0;
  std::uint16_t aux = 0;
  std::int8_t rssi = 0;
  std::uint64_t registeredTime = 0;
  std::uint64_t effectiveSeconds = 0;
  std::string comment;
  std::string unknownFields;  // of this key's entry in the state file; gone with the key
  bool Registered() const { return (flags & kKeyRegistered) != 0; }

  bool operator==(const AccessPointKey&) const = default;
};

// An access point the drive can reach; security with low two bits 2 needs the password.
struct AccessPointInRange {
  std::string ssid;
  std::uint32_t security = 0;
  std::uint16_t aux = 0;
  std::int8_t rssi = 0;
  std::string password;
  std::string unknownFields;

  bool operator==(const AccessPointInRange&) const = default;
};

struct LogEvent {
  std::uint8_t code = 0;
  std::int64_t time = 0;

  bool operator==(const LogEvent&) const = default;
};

// Event codes of the security log.
enum class LogCode : std::uint8_t {
  PowerOn = 0,
  SetRtc = 1,
  NfcDetect = 2,
  NfcRegister = 3,
  NfcRemove = 4,
  NfcUnlock = 5,
  EnableLock = 6,
  DisableSecurity = 7,
  UserPwInput = 8,
  UserUnlock = 9,
  UserRegister = 10,
  UserRemove = 11,
  UsbPwInput = 12,
  UsbUnlock = 13,
  WifiApDetect = 14,
  WifiApRegister = 15,
  WifiApRemove = 16,
  WifiApUnlock = 17,
  SecureErase = 18,
};
inline constexpr std::size_t kLogCapacity = 5120;

// What the security controller reports about itself.
struct DriveIdentity {
  std::uint32_t firmwareVersion = 0x01020304;
  std::string maker = "Corvantix";
  std::string model = "/QV";
  std::uint8_t interfaceKind = 0x20;  // the direct-command family reports 0
  std::uint8_t byte23 = 0x80;

  bool operator==(const DriveIdentity&) const = default;
};

// How the drive shows itself to the machine: INQUIRY, USB ids, enumeration record.
struct DrivePresentation {
  std::string vendor = "VADAV";
  std::string product = "QV-DKL";
  std::string revision = "0100";
  std::string model = "QV-DKL";
  std::string serial = "QV0000000001";
  std::uint16_t usbVendorId = 0x3A4C;
  std::uint16_t usbProductId = 0x000E;
  std::uint32_t bridgeForm = 3;  // NVMe behind a USB bridge of form 2, 3 or 4; 1 for an ATA drive
  std::uint16_t busType = 7;     // the bus it is attached by: 7 USB; any other (1 SCSI, ...) has no USB parent
  std::string interfaceType = "USB";
  std::string driveLetters = "E";  // letters separated by a space, or a mount point
  std::int32_t diskNumber = 2;
  bool removable = true;

  bool operator==(const DrivePresentation&) const = default;
};

struct SecurityState {
  bool enabled = false;
  bool locked = false;
  std::uint8_t unlockLevel = 7;  // a drive without its lock is open to whoever holds it
  bool leMode = false;
  bool masterSet = false;
  bool masterSetByOtherTool = false;
  std::string masterPassword;
  std::string note;
  // ATA security of the direct-command family.
  std::string ataUserPassword;
  std::uint16_t ataMasterPasswordId = 0xFFFE;
  bool ataMaximumLevel = false;

  bool operator==(const SecurityState&) const = default;
};

struct DriveState {
  DriveFamily family = DriveFamily::VendorCommand;
  DriveIdentity identity;
  DrivePresentation presentation;
  SecurityState security;
  std::string comment;
  std::array<CardKey, kKeySlots> cards{};
  std::array<PasswordKey, kKeySlots> userPasswords{};
  std::array<AccessPointKey, kKeySlots> accessPoints{};
  std::vector<AccessPointInRange> accessPointsInRange;
  std::vector<LogEvent> log;
  std::int64_t clockOffsetSeconds = 0;
  // Fields of the state file this version does not know, kept as they were (JSON text; empty: none).
  std::string unknownFields;

  // Field by field, the kept unknown fields included: a saved state must load back equal.
  bool operator==(const DriveState&) const = default;
};

// How far the drive's clock may be set from the host's, either way (about 300 years).
inline constexpr std::int64_t kMaxClockOffsetSeconds = 10'000'000'000;

// A fresh, unlocked drive of either family with a few access points in range.
DriveState DemoVendorDrive();
DriveState DemoDirectDrive();

}  // namespace rle::vdrive
