#pragma once
#include <memory>

#include "app/NamedLock.h"
#include "app/diagnosis/Diagnose.h"

// The diagnosis of this machine: its platform's facts (Linux: node, group, helper, udev rule, driver,
// autosuspend; Windows: administrator rights, WMI, the PnP device, CreateFileW) and its drives.
namespace rle::diagnosis {

// The processes that hold a lock name of `space`, when this platform can tell.
std::vector<ProcessInfo> LockHolders(NamedLockSpace& space, std::string_view lockName);

// The probes for this machine: running tools in `space` (this tool's own mark left out when this
// process holds it), the platform's facts, the vendor read over `environment`'s platform. `detect` is
// left for the caller (it owns the detection).
DiagnosisProbes MachineProbes(NamedLockSpace& space, const DeviceEnvironment& environment, bool ownMarkHeld = false);

// The whole diagnosis of this machine's drives, for the window: other tools in the system's lock space,
// then enumeration and detection in the current device environment, the platform's facts and the
// drives' reads. Call it on the UI thread (detection serves the dispatcher). The window holds the
// tool's own mark while it is open: `ownMarkHeld` keeps it from finding itself.
Diagnosis DiagnoseThisMachine(NamedLockSpace& space = DefaultLockSpace(), bool ownMarkHeld = false);

}  // namespace rle::diagnosis
