#pragma once
#include <array>
#include <cstdint>

#include "platform/stack/CommandTarget.h"
#include "virtualdrive/DriveCore.h"

namespace rle::vdrive {

// The ATA side of the direct-command drive, reached through SAT ATA PASS-THROUGH (12 and 16):
// IDENTIFY DEVICE, TRUSTED RECEIVE of the protocol list, and the security feature set
// (SET PASSWORD for user and master, DISABLE PASSWORD).
class AtaDevice {
 public:
  explicit AtaDevice(DriveCore& core) : core_(core) {}

  stack::ScsiOutcome PassThrough16(const stack::ScsiCommand& command);
  stack::ScsiOutcome PassThrough12(const stack::ScsiCommand& command);
  std::array<std::uint8_t, 512> Identify() const;

  static constexpr std::uint8_t kIdentify = 0xEC;
  static constexpr std::uint8_t kTrustedReceive = 0x5C;
  static constexpr std::uint8_t kSetPassword = 0xF1;
  static constexpr std::uint8_t kDisablePassword = 0xF6;

 private:
  struct TaskFile {
    std::uint8_t protocol = 0;
    bool checkCondition = false;
    std::uint8_t features = 0;
    std::uint8_t count = 0;
    std::uint8_t lbaLow = 0;
    std::uint8_t command = 0;
  };
  // Where the registers sit in a SAT CDB of either length.
  struct RegisterOffsets {
    std::size_t cdbLength, features, count, lbaLow, command;
  };
  stack::ScsiOutcome PassThrough(const stack::ScsiCommand& command, const RegisterOffsets& at);
  stack::ScsiOutcome Run(const TaskFile& task, const stack::ScsiCommand& command);
  bool SetPassword(std::span<const std::uint8_t> block);
  bool DisablePassword(std::span<const std::uint8_t> block);

  DriveCore& core_;
};

}  // namespace rle::vdrive
