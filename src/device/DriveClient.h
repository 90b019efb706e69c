#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveInfo.h"
#include "support/ResultCodes.h"

namespace rle {

// Diagnostics sink for the drive layer's error texts; none is attached by default.
using DriveLogSink = std::function<void(const std::string& text)>;

// The single gateway to storage devices. One thread at a time; handles are caller-owned slots.
class TDriveClientBase {
 public:
  explicit TDriveClientBase(std::shared_ptr<DevicePlatform> platform = nullptr);
  virtual ~TDriveClientBase();
  TDriveClientBase(const TDriveClientBase&) = delete;
  TDriveClientBase& operator=(const TDriveClientBase&) = delete;

  bool AcceptAtaCheckCondition = false;
  std::uint8_t LastSCSIStatus = 0;
  std::vector<std::u16string> AcceptedInterfaceNames;
  bool AtaCheckPending = false;

  std::uint32_t SCSITimeout() const { return scsiTimeout_; }
  void SetSCSITimeout(std::uint32_t seconds) { scsiTimeout_ = seconds < 1 ? 1 : seconds; }

  bool IsSuccess(ResultCode code) const;
  static bool IsDriveOpen(const DriveHandle* slot) { return slot && *slot != kInvalidDriveHandle; }

  ResultCode OpenDrive(const DriveInfo* info, DriveHandle* slot);
  ResultCode CloseDrive(DriveHandle* slot);
  ResultCode DeviceIoControl(DriveHandle* slot, std::uint32_t code, const void* in, std::uint32_t inLength,
                             void* out, std::uint32_t outLength);
  ResultCode OpenSCSIDrive(DriveHandle* drive, DriveHandle* port);

  // direction: 0 data to the device, 1 data from the device (also for commands without data).
  ResultCode ExecuteSCSICommand(DriveHandle* slot, const std::uint8_t* cdb, std::uint8_t cdbLength,
                                std::uint8_t direction, void* data, std::uint32_t dataLength,
                                std::uint8_t& scsiStatus);
  ResultCode TestUnitReady(DriveHandle* slot);
  ResultCode Inquiry(DriveHandle* slot, std::uint8_t* buffer224);
  ResultCode SecurityProtocolOut(DriveHandle* slot, std::uint8_t protocol, std::uint16_t specific,
                                 std::uint32_t length, void* buffer);
  ResultCode SecurityProtocolIn(DriveHandle* slot, std::uint8_t protocol, std::uint16_t specific,
                                std::uint32_t length, void* buffer);

  void SetLogSink(DriveLogSink sink) { logSink_ = std::move(sink); }
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // ATA and NVMe routes, enumeration and the drive check are declared by the drive-access layer
  // in this class and in TDriveClient (see the device/ headers).

 protected:
  DevicePlatform& Platform() const { return *platform_; }

 private:
  std::shared_ptr<DevicePlatform> platform_;
  std::uint32_t scsiTimeout_ = 1;
  DriveLogSink logSink_;
};

}  // namespace rle
