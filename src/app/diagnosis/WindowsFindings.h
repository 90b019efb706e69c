#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/diagnosis/Diagnosis.h"
#include "device/DriveInfo.h"
#include "platform/windows/WmiRows.h"
#include "support/ResultCodes.h"

// The Windows facts judged: administrator rights, WMI, the drive's PnP device and its driver, and
// whether CreateFileW opens it. Portable: tested everywhere on recorded WMI rows.
namespace rle::diagnosis {

// `wmiError` is the failure of a plain query in root\CIMV2 (nothing when WMI answered).
std::vector<Finding> JudgeWindowsSystem(bool elevated, const std::optional<std::string>& wmiError);

// `device` is the Win32_PnPEntity row of the disk's PnP id and `parent` that of its parent (the USB
// device), either missing when WMI has none; `open` is CreateFileW's result on the drive's path.
std::vector<Finding> JudgeWindowsDisk(const DriveInfo& drive, const std::optional<windows::WmiRow>& device,
                                      const std::optional<windows::WmiRow>& parent, ResultCode open, bool elevated);

// The WQL that selects a PnP entity by its device id (backslashes and quotes escaped).
std::u16string PnpEntityQuery(const std::u16string& deviceId);

// The real facts of this machine (Windows only).
std::vector<Finding> WindowsSystemFindings();
std::vector<Finding> WindowsDiskFindings(const DriveInfo& drive);

}  // namespace rle::diagnosis
