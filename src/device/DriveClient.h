#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveInfo.h"
#include "device/NvmeCommand.h"
#include "support/Clock.h"
#include "support/PrintfFormat.h"
#include "support/ResultCodes.h"
#include "support/UiDispatcher.h"

namespace rle {

// Diagnostics sink for the drive layer's error texts; none is attached by default.
using DriveLogSink = std::function<void(const std::string& text)>;

// The disks of one enumeration; the caller owns the records. Check threads write into them in place.
using DriveList = std::vector<std::unique_ptr<DriveInfo>>;

// The path OpenDrive opens for a record: "\\.\X:" for its first drive letter, else its Path, else
// "\\.\PHYSICALDRIVE<n>". Only a leading ASCII letter followed by the end or a space counts as a drive
// letter, so a Linux mount point in DriveLetters falls through to Path.
std::string DrivePathFor(const DriveInfo& info);

// The interface names a new client accepts, in order: "SCSI", "IDE", "USB", "USBSTOR".
std::vector<std::u16string> DefaultAcceptedInterfaceNames();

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
  ResultCode DeviceIoControl(DriveHandle* slot, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                             std::uint32_t outLength);
  ResultCode OpenSCSIDrive(DriveHandle* drive, DriveHandle* port);

  // direction: 0 data to the device, 1 data from the device (also for commands without data).
  ResultCode ExecuteSCSICommand(DriveHandle* slot, const std::uint8_t* cdb, std::uint8_t cdbLength,
                                std::uint8_t direction, void* data, std::uint32_t dataLength, std::uint8_t& scsiStatus);
  ResultCode TestUnitReady(DriveHandle* slot);
  ResultCode Inquiry(DriveHandle* slot, std::uint8_t* buffer224);
  ResultCode SecurityProtocolOut(DriveHandle* slot, std::uint8_t protocol, std::uint16_t specific, std::uint32_t length,
                                 void* buffer);
  ResultCode SecurityProtocolIn(DriveHandle* slot, std::uint8_t protocol, std::uint16_t specific, std::uint32_t length,
                                void* buffer);

  void SetLogSink(DriveLogSink sink) { logSink_ = std::move(sink); }
  void ReportError(const char* format, ...) RLE_PRINTF_FORMAT(2, 3);

  // ATA task file: Features, Sector Count, LBA Low, LBA Mid, LBA High, Device, Command, reserved,
  // least significant byte first.
  ResultCode ExecuteATACommand(DriveHandle* slot, std::uint64_t taskFile, bool dataIn, void* data,
                               std::uint32_t dataLength, std::uint32_t timeoutSeconds);
  ResultCode IdentifyDevice(DriveHandle* slot, const DriveInfo* info, std::uint8_t* buffer512);
  ResultCode TrustedSend(DriveHandle* slot, const DriveInfo* info, std::uint8_t protocol, std::uint16_t specific,
                         std::uint32_t length, void* buffer);
  ResultCode TrustedReceive(DriveHandle* slot, const DriveInfo* info, std::uint8_t protocol, std::uint16_t specific,
                            std::uint32_t length, void* buffer);
  // `password` is at most 32 8-bit characters (longer text is cut).
  ResultCode SecuritySetPassword(DriveHandle* slot, const DriveInfo* info, const std::string& password, bool master,
                                 std::uint16_t masterPasswordId);
  ResultCode SecurityDisablePassword(DriveHandle* slot, const DriveInfo* info, const std::string& password,
                                     bool master);

  // `completionDw0` may be null; it is written only where the route delivers it.
  ResultCode ExecuteNVMeCommand(DriveHandle* slot, const DriveInfo* info, const NvmeCommand& command, bool admin,
                                bool dataIn, void* buffer, std::uint32_t length, std::uint32_t* completionDw0,
                                std::uint32_t timeoutSeconds);
  // On the adapter handle from OpenSCSIDrive. `status` receives the completion status field.
  ResultCode ExecuteNVMeMiniportCommand(DriveHandle* port, const NvmeCommand& command, bool admin, void* buffer,
                                        std::uint32_t length, std::uint32_t* completionDw0, std::uint32_t* status,
                                        std::uint32_t timeoutSeconds);
  ResultCode NVMeIdentifyController(DriveHandle* slot, const DriveInfo* info, std::uint8_t* buffer4096);

  // Checks every record on the device itself (bridge, command set, identification, security state).
  // The base client has no drive check and refuses; TDriveClient implements it.
  virtual ResultCode CheckDrives(DriveList& drives);

 protected:
  DevicePlatform& Platform() const { return *platform_; }
  const std::shared_ptr<DevicePlatform>& SharedPlatform() const { return platform_; }

 private:
  std::shared_ptr<DevicePlatform> platform_;
  std::uint32_t scsiTimeout_ = 1;
  DriveLogSink logSink_;
};

class DriveChangeMonitor;

// The drive client with the drive check and, for the main window's client, presence monitoring.
class TDriveClient : public TDriveClientBase {
 public:
  // A client over the installed environment.
  explicit TDriveClient(bool registerForChanges = false);
  // With `registerForChanges`, subscribes to the environment's change source (if any); notifications
  // then reach OnDriveChange on the dispatcher's UI thread. Such a client is made, used and destroyed
  // on the UI thread.
  TDriveClient(DeviceEnvironment environment, bool registerForChanges, UiDispatcher& dispatcher = DefaultUiDispatcher(),
               Clock& clock = DefaultClock());
  // Unsubscribes and ends a pending delayed notification; OnDriveChange is never called afterwards.
  ~TDriveClient() override;

  // Checks every record in parallel, one thread with its own client per disk, at most 64 at a time,
  // and returns when all are done; 0, or 1 when something went wrong starting or waiting for them.
  // Call it on the UI thread (the wait serves the dispatcher).
  ResultCode CheckDrives(DriveList& drives) override;

  const DeviceEnvironment& Environment() const { return environment_; }
  UiDispatcher& Dispatcher() const { return dispatcher_; }

  // Called on the UI thread at least DriveChangeDelay ms after the last accepted arrival or removal of a
  // burst, with the client's change flag (which the client only ever sets to 0).
  std::function<void(std::int32_t* changeFlag)> OnDriveChange;
  std::uint32_t DriveChangeDelay = 200;

 private:
  DeviceEnvironment environment_;
  UiDispatcher& dispatcher_;
  Clock& clock_;
  std::unique_ptr<DriveChangeMonitor> monitor_;
};

}  // namespace rle
