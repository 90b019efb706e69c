#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/NamedLock.h"
#include "app/diagnosis/Diagnosis.h"
#include "app/flows/DriveService.h"
#include "device/DevicePlatform.h"
#include "support/ResultCodes.h"

// The diagnosis engine: takes the machine's facts through probes, so that every finding can be made
// on fixtures and virtual drives, and returns findings without printing anything.
namespace rle::diagnosis {

// A process that holds a tool's mark, when it can be known.
struct ProcessInfo {
  int pid = 0;
  std::string name;
};
// Another instance of this tool or a sibling tool found running.
struct RunningTool {
  std::string lockName;   // "RegisterLE_Mutex", "Setting_Mutex", ...
  std::string messageId;  // the catalogue's message for it ("ID_ERR_MULTI1", "ID_CANNOT_RUN_WITH_SETTING", ...)
  std::vector<ProcessInfo> holders;
  // Set when this tool's own mark could not be held at all (a lock file planted or not ours): why.
  std::string unusable;
};
// The marks of this tool and of its siblings that some process holds. `holders` names the processes
// that hold a mark (may be null: not known). `ownMarkHeld`: this process holds the tool's own mark (the
// window does while it is open), so only the siblings count.
std::vector<RunningTool> FindRunningTools(
    NamedLockSpace& space, const std::function<std::vector<ProcessInfo>(std::string_view lockName)>& holders,
    bool ownMarkHeld = false);

// One harmless vendor read (the identification probe) sent to a disk, as the transport returned it.
struct VendorRead {
  ResultCode openError = 0;       // the drive could not be opened: nothing was sent
  ResultCode transportError = 0;  // the request failed before a SCSI status came back
  std::uint8_t status = 0;        // SCSI status: 0 GOOD, 2 CHECK CONDITION, 8 BUSY, ...
  std::vector<std::uint8_t> sense;
};
// Sends the probe through the drive client over `platform`.
VendorRead ReadThroughBridge(const std::shared_ptr<DevicePlatform>& platform, const DriveInfo& drive);
// What that read says, as one finding for the disk (check "vendor-read").
Finding JudgeVendorRead(const DriveInfo& drive, const VendorRead& read);

// Whether a disk looks like this tool's drive, or may be it behind something that hides it (a USB disk
// that did not identify or refused vendor commands): its platform facts and vendor read are checked.
bool LooksLikeOurs(const DiskReport& disk);

struct DiagnosisProbes {
  // Other instances and sibling tools; null: none run.
  std::function<std::vector<RunningTool>()> runningTools;
  // Facts of the whole system (helper installed, group membership, administrator rights).
  std::function<std::vector<Finding>()> system;
  // Enumeration and detection of the disks, as the drive list runs them; the caller keeps the result
  // (its sessions are read). Null, or returning null: no drive is probed.
  std::function<Detection*()> detect;
  // Facts of one disk that looks like ours (node, udev rule, kernel driver, autosuspend; PnP device).
  std::function<std::vector<Finding>(const DriveInfo&)> drive;
  // The vendor read of a disk that looks like ours but is not served.
  std::function<VendorRead(const DriveInfo&)> vendorRead;
  // Runs after detection, before the served drives are read (virtual faults are armed here).
  std::function<void()> beforeDriveReads;
};

// The whole diagnosis. Call it on the UI thread (detection serves the dispatcher).
Diagnosis Diagnose(const DiagnosisProbes& probes);

// Findings of a served drive: it answers, its identity, lock state and clock.
std::vector<Finding> CheckServedDrive(ServedDrive& served);

// The findings a bridge description gives: its form and USB ids (check "bridge").
Finding DescribeBridge(const DriveInfo& drive);

}  // namespace rle::diagnosis
