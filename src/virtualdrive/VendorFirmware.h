#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "virtualdrive/DriveCore.h"

namespace rle::vdrive {

// The reply of one vendor command: data, or a refusal (sent as a chunk with flag bit 0 clear,
// carrying one of the reasons below).
struct VendorAnswer {
  bool valid = true;
  std::vector<std::uint8_t> data;
};

enum class Refusal : std::uint8_t {
  UnknownCommand = 1,
  BadLength = 2,
  LockRule = 3,
  BadArgument = 4,
  WrongPassword = 5,
  NoCard = 6,
  WrongMode = 7,
  SlotTaken = 8,
  StorageFailed = 9,
};

// Command codes the security controller understands. The emulated drive keeps these, its payload
// lengths (VendorFirmware.cpp) and its model identity (DriveState.h) in tables of its own on purpose:
// read from the client's tables, a wrong code or length there would be agreed to here and no test
// could see it.
namespace vc {
inline constexpr std::uint8_t kReadComment = 0x01, kWriteComment = 0x02, kStartCardDetection = 0x05,
                              kPollCardDetection = 0x06, kRegisterCard = 0x08, kDeleteCard = 0x09,
                              kDeleteAllCards = 0x0A, kRegisterUserPassword = 0x0D, kDeleteUserPassword = 0x0E,
                              kDeleteAllUserPasswords = 0x0F, kRegisterAccessPoint = 0x10, kDeleteAccessPoint = 0x11,
                              kDeleteAllAccessPoints = 0x12, kSetMasterPassword = 0x14, kEnableSecurity = 0x18,
                              kDisableSecurity = 0x19, kReadIdentity = 0x1D, kReadStatus = 0x1E, kReadClock = 0x20,
                              kDeleteSecurityLog = 0x27, kContinue = 0x41, kReadData = 0x42, kSetScanMode = 0x4B,
                              kSetLoginTestMode = 0x4C, kTryApLogin = 0x4D, kConfirmApLogin = 0x4E;
}

// The vendor-command family's security controller.
class VendorFirmware {
 public:
  explicit VendorFirmware(DriveCore& core) : core_(core) {}

  VendorAnswer Execute(std::uint8_t code, std::span<const std::uint8_t> payload);
  // What the identification probe read returns (96 bytes).
  std::vector<std::uint8_t> ProbeData() const;

  static constexpr std::size_t kIdentityBytes = 68;
  static constexpr std::size_t kStatusBytes = 38;
  static constexpr std::size_t kClockBytes = 34;
  static constexpr std::size_t kCommentReplyBytes = 361;
  static constexpr std::size_t kPollReplyBytes = 12;
  static constexpr std::size_t kRegisterReplyBytes = 17;
  static constexpr std::size_t kScanModeReplyBytes = 43;

 private:
  using Payload = std::span<const std::uint8_t>;

  VendorAnswer Identity() const;
  VendorAnswer Status() const;
  VendorAnswer ReadClock() const;
  VendorAnswer ReadComment() const;
  VendorAnswer WriteComment(Payload p);
  VendorAnswer SetMasterPassword(Payload p);
  VendorAnswer EnableSecurity(Payload p);
  VendorAnswer DisableSecurity(Payload p);
  VendorAnswer DeleteLog();

  VendorAnswer StartCardDetection(Payload p);
  VendorAnswer PollCardDetection(Payload p);
  VendorAnswer RegisterCard(Payload p);
  VendorAnswer RegisterUserPassword(Payload p);
  VendorAnswer RegisterAccessPoint(Payload p);
  VendorAnswer DeleteKey(std::uint8_t code, Payload p);
  VendorAnswer DeleteAllKeys(std::uint8_t code);
  VendorAnswer ReadData(Payload p);

  VendorAnswer SetScanMode(Payload p);
  VendorAnswer SetLoginTestMode(Payload p);
  VendorAnswer TryApLogin(Payload p);
  VendorAnswer ConfirmApLogin();

  DriveCore& core_;
  std::vector<std::uint8_t> scanImage_;
  bool scanOn_ = false;
  bool loginTestOn_ = false;
  bool loginSucceeded_ = false;
};

VendorAnswer Refuse(Refusal why);

}  // namespace rle::vdrive
