#pragma once
#include <vector>

#include "app/diagnosis/Diagnosis.h"
#include "device/DriveInfo.h"
#include "platform/linux/DiagnosisFacts.h"
#include "platform/linux/DriveAccess.h"

// The Linux facts judged: what is missing for this user to use a drive, and the exact fix.
namespace rle::diagnosis {

// The drive helper (installed, its capability, its self-test) and the user's membership of the group.
std::vector<Finding> JudgeSystem(const linuxdev::SystemFacts& system);

// One disk: whether its node opens (and the capability), its group against the user's, the udev rule,
// the kernel driver and USB autosuspend. `access` is CheckDriveAccess's or CheckHelperAccess's answer.
std::vector<Finding> JudgeDisk(const DriveInfo& drive, const linuxdev::DiskFacts& disk,
                               const linuxdev::SystemFacts& system, const linuxdev::DriveAccess& access);

}  // namespace rle::diagnosis
