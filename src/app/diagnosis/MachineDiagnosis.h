#pragma once
#include <memory>

#include "app/NamedLock.h"
#include "app/diagnosis/Diagnose.h"

// The diagnosis of this machine: its platform's facts (Linux: node, group, helper, udev rule, driver,
// autosuspend; Windows: administrator rights, WMI, the PnP device, CreateFileW) and its drives.
namespace rle::diagnosis {

// The processes that hold a lock name of `space`, when this platform can tell.
std::vector<ProcessInfo> LockHolders(NamedLockSpace& space, std::string_view lockName);

// The probes for this machine: running tools in `space`, the platform's facts, the vendor read over
// `environment`'s platform. `detect` is left for the caller (it owns the detection).
DiagnosisProbes MachineProbes(NamedLockSpace& space, const DeviceEnvironment& environment);

// The whole diagnosis of this machine's drives, for the window: tools in the system's lock space,
// then enumeration and detection in the current device environment. Call it on the UI thread, while
// this program does not itself hold its tool mark in `space` (it would find itself).
Diagnosis DiagnoseThisMachine(NamedLockSpace& space = DefaultLockSpace());

}  // namespace rle::diagnosis
