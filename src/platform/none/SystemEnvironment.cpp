#include "platform/SystemEnvironment.h"

namespace rle {

// No drive layer for this system: only virtual drives and replays.
bool HasSystemEnvironment() { return false; }

DeviceEnvironment MakeSystemEnvironment() { return {}; }

std::vector<std::vector<Sentence>> SystemAccessProblems(const std::vector<DriveInfo>&) { return {}; }

void InstallSystemTraceSink() {}

}  // namespace rle
