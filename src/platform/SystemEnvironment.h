#pragma once
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveInfo.h"
#include "support/Sentence.h"

namespace rle {

// The machine's own drives, from the operating system's drive layer: enumeration, device tree, raw
// commands and drive-change notifications. One source per system, chosen by the build; a system
// without a layer has no drives here (virtual drives and replays still work).
bool HasSystemEnvironment();
// The layer's environment; an empty one (no platform) where there is no layer.
DeviceEnvironment MakeSystemEnvironment();
// Why drives that look like ours could not be used (missing rights), one group of sentences each.
std::vector<std::vector<Sentence>> SystemAccessProblems(const std::vector<DriveInfo>& drives);
// Where the system has a debugger channel for trace lines, the process's lines go there too.
void InstallSystemTraceSink();

}  // namespace rle
