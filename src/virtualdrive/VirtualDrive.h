#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/DriveInfo.h"
#include "platform/stack/CommandTarget.h"
#include "support/Clock.h"
#include "virtualdrive/CardReader.h"
#include "virtualdrive/DriveState.h"

namespace rle::vdrive {

class DriveCore;
class VendorFirmware;
class DirectFirmware;
class AtaDevice;
class NvmeController;
class ReplyChannel;
class UsbNvmeBridge;

// Faults a test can make the drive show. Counters apply to the next N occasions and then run out.
struct FaultPlan {
  int lostReplies = 0;        // the command runs, but its reply never arrives
  bool neverReady = false;    // every reply stays pending (the pending count stays 0)
  int invalidChunkFlags = 0;  // the first chunk of the reply has flag bit 0 clear
  int oversizedChunks = 0;    // the first chunk is announced (and sent) as 200 bytes
  int vendorCommand = -1;     // the four faults above hit only this command code; -1: any
  int transportErrors = 0;    // SCSI commands that fail in the transport with transportErrorCode
  ResultCode transportErrorCode = win_error::kIoDevice;
  int transportErrorOpcode = -1;         // only CDBs with this operation code count; -1: any
  bool removeDuringNextCommand = false;  // the next vendor, direct or ATA command runs, then the drive is gone
  int storeFailures = 0;  // writes of the state file that fail, as on a full disk (only with a state file)
  // The faults above wait until this many commands (vendor frames other than continue, direct
  // commands, ATA pass-through) have reached the drive since the plan was set: 0 arms them at once,
  // N for the command with index N and what belongs to it (its reply polls, its state write).
  int afterCommands = 0;
};

struct VirtualDriveOptions {
  Clock* clock = nullptr;                      // DefaultClock() when null
  std::string statePath;                       // empty: the state lives in memory only
  std::optional<std::int64_t> wallClockStart;  // drive clock at start (seconds since 1970); system time if empty
  std::uint32_t latencyMs = 0;                 // slept on the clock before every command
  std::uint32_t replyDelayMs = 0;              // a vendor reply becomes pending this long after its command
  std::size_t chunkData = 118;                 // data bytes per reply chunk
  std::shared_ptr<void> heldWhileAlive;        // released with the drive (the state file's lock)
};

// One command frame as the drive received it.
struct ReceivedFrame {
  std::uint8_t code = 0;
  std::uint16_t timeoutMs = 0;
  std::uint16_t payloadLength = 0;
};

// A drive of either family as a command target: it answers raw CDBs (and native NVMe admin commands)
// the way the hardware does, keeps its state in a JSON file, and lets tests script its world.
// Safe to use from several threads; every command runs under the drive's own lock.
class VirtualDrive : public stack::CommandTarget {
 public:
  explicit VirtualDrive(DriveState state, VirtualDriveOptions options = {});
  ~VirtualDrive() override;
  VirtualDrive(const VirtualDrive&) = delete;
  VirtualDrive& operator=(const VirtualDrive&) = delete;

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override;
  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) override;
  std::int32_t DiskNumber() const override;

  // Logs the power-on event, as the drive does each time it starts.
  void PowerOn();

  // The record enumeration lists for this drive (bus type, model, serial, ids, letters, removability).
  DriveInfo EnumerationRecord() const;

  // The world around the drive.
  void PlaceCard(const WorldCard& card, std::uint32_t afterMs = 0);
  void TakeCardOff();
  // The card the reader sees now (none while a card laid with a delay is not visible yet).
  std::optional<WorldCard> CardOnReader() const;
  void SetAccessPointsInRange(std::vector<AccessPointInRange> accessPoints);
  void SetClockSeconds(std::int64_t seconds);
  void SetClockOffset(std::int64_t seconds);
  std::int64_t ClockSeconds() const;
  void SetLockState(bool locked, std::uint8_t unlockLevel);
  // An unlock with a key, as a user does at the drive: logs the key kind's unlock event.
  void UnlockWith(LogCode event, std::uint8_t unlockLevel);
  // The security log replaced, as by a history the drive lived through (at most kLogCapacity
  // events, the newest kept).
  void ReplaceLog(std::vector<LogEvent> log);
  void SetLeMode(bool on);
  void SetMasterPasswordByOtherTool(const std::string& password);
  void SetDriveLetters(const std::string& letters);
  void SetBridgeForm(std::uint32_t form);
  // The bus the drive is attached by (a DriveInfo bus type); takes effect at the next attach.
  void SetBusType(std::uint16_t busType);
  void SetLatencyMs(std::uint32_t ms);
  void SetReplyDelayMs(std::uint32_t ms);

  // Faults.
  void InjectFaults(const FaultPlan& plan);
  FaultPlan Faults() const;
  // Unplugged: every command fails in the transport as for a device that is gone.
  void SetPresent(bool present);
  bool Present() const;
  // Unplugged for good: the state file is no longer written and its lock is let go at once, even
  // while a worker thread still holds the drive object for a moment.
  void ReleaseStateFile();
  // Called, outside the drive's lock, when the drive removes itself in the middle of a command.
  void SetRemovalHandler(std::function<void()> handler);
  // Called, outside the drive's lock and on the thread that made it, after every change of the
  // drive's state (by a command or by its world) and of the card on the reader.
  void SetChangeHandler(std::function<void()> handler);

  // Inspection for tests.
  DriveState Snapshot() const;
  std::vector<ReceivedFrame> ReceivedFrames() const;
  std::string LastStoreError() const;

 private:
  stack::ScsiOutcome Dispatch(const stack::ScsiCommand& command);
  stack::ScsiOutcome Inquiry(const stack::ScsiCommand& command) const;
  stack::ScsiOutcome SecurityProtocolIn(const stack::ScsiCommand& command) const;
  stack::ScsiOutcome VendorWrite(const stack::ScsiCommand& command);
  stack::ScsiOutcome VendorRead(const stack::ScsiCommand& command);
  bool TakeRemoval();
  // Whether the plan's faults apply yet (the command under way is counted already).
  bool FaultsArmed() const { return faults_.afterCommands <= 0 || commandsSeen_ > faults_.afterCommands; }
  template <typename Change>
  void Mutate(Change change);
  void Notify();
  bool Store();

  VirtualDriveOptions options_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::unique_ptr<DriveCore> core_;
  std::unique_ptr<VendorFirmware> vendor_;
  std::unique_ptr<DirectFirmware> direct_;
  std::unique_ptr<AtaDevice> ata_;
  std::unique_ptr<NvmeController> nvme_;
  std::unique_ptr<UsbNvmeBridge> bridge_;
  std::unique_ptr<ReplyChannel> replies_;
  FaultPlan faults_;
  int commandsSeen_ = 0;  // since the fault plan was set
  bool present_ = true;
  bool removalPending_ = false;
  std::function<void()> onRemoved_;
  std::function<void()> onChanged_;
  std::vector<ReceivedFrame> frames_;
  std::string storeError_;
};

}  // namespace rle::vdrive
