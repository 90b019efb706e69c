#pragma once
#include <functional>
#include <string>
#include <vector>

#include "device/DriveInfo.h"
#include "support/ResultCodes.h"
#include "support/Sentence.h"

namespace rle::windows {

// Opens a drive for reading and writing as the drive layer does, closes it again, and says how.
using DriveOpenProbe = std::function<ResultCode(const std::string& path)>;
// CreateFileW on the drive's path (Windows only).
DriveOpenProbe RealDriveOpenProbe();

// When Windows refuses a drive that looks like ours (model "QV-DKL") with "access denied", one
// sentence, for all of them at once: the program must be run as administrator. Empty otherwise.
std::vector<std::vector<Sentence>> AccessProblemsOfSupportedModels(const std::vector<DriveInfo>& drives,
                                                                   const DriveOpenProbe& open);

}  // namespace rle::windows
