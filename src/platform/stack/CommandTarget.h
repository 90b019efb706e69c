#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "device/DataDirection.h"
#include "support/ResultCodes.h"

namespace rle::stack {

// One SCSI command as a host bus adapter carries it.
struct ScsiCommand {
  std::span<const std::uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  std::span<std::uint8_t> data;  // In: the target fills it; Out: the target reads it
  std::uint32_t timeoutSeconds = 1;
};

struct ScsiOutcome {
  // 0 when the command reached the device and completed; otherwise the Windows-style error code
  // of a transport failure (the device-control call itself fails, nothing else is valid).
  ResultCode transportError = 0;
  std::uint8_t status = 0;  // SCSI status byte: 0 GOOD, 2 CHECK CONDITION, ...
  std::array<std::uint8_t, 32> sense{};
  std::uint8_t senseLength = 0;
  std::uint32_t transferred = 0;  // bytes actually moved (short transfers are legal)
};

// One NVMe admin command (submission queue entry fields that matter to us).
struct NvmeAdminCommand {
  std::uint8_t opcode = 0;
  std::uint32_t nsid = 0;
  std::array<std::uint32_t, 6> cdw{};  // CDW10..CDW15
  DataDirection direction = DataDirection::None;
  std::span<std::uint8_t> data;
  std::uint32_t timeoutSeconds = 1;
};

struct NvmeOutcome {
  ResultCode transportError = 0;
  std::uint16_t status = 0;  // completion status field (SCT/SC), 0 on success
  std::uint32_t result = 0;  // completion dword 0
  std::uint32_t transferred = 0;
};

// A device as the storage stack sees it: real (SG_IO, NVMe ioctl) or virtual.
// A target is used by one thread at a time per open handle, but may be opened by several handles.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual ScsiOutcome ExecuteScsi(const ScsiCommand& command) = 0;
  // Native NVMe admin path (no USB bridge in between). Default: the device is not NVMe.
  virtual NvmeOutcome ExecuteNvmeAdmin(const NvmeAdminCommand&) {
    return NvmeOutcome{win_error::kNotSupported, 0, 0, 0};
  }
  // The storage adapter (SCSI port) number behind this device, for "\\.\SCSI<n>:".
  virtual std::uint8_t PortNumber() const { return 0; }
  // The disk number the system gave the device, or -1 when it has none (device-number query fails).
  virtual std::int32_t DiskNumber() const { return -1; }
};

// Turns a path the drive client opens ("\\.\E:", "\\.\PHYSICALDRIVE3", "\\.\SCSI2:", a device path or
// node) into a target. The storage stack model owns handles; the resolver only finds devices.
class TargetResolver {
 public:
  virtual ~TargetResolver() = default;
  // 0 and a target, or a Windows-style error code (2 not found, 5 access denied, ...).
  virtual ResultCode Resolve(const std::string& path, std::shared_ptr<CommandTarget>& target) = 0;
};

}  // namespace rle::stack
