/*
 * Keeps the one process-wide device environment, created empty on first use and replaced as a
 * whole; one mutex covers both the lookup and the replacement.
 */
#include "device/DevicePlatform.h"

#include <mutex>

namespace rle {

namespace {
std::mutex g_environmentMutex;
DeviceEnvironment& Environment() {
  static DeviceEnvironment environment;
  return environment;
}
}  // namespace

const DeviceEnvironment& CurrentDeviceEnvironment() {
  std::lock_guard lock(g_environmentMutex);
  return Environment();
}

void SetDeviceEnvironment(DeviceEnvironment environment) {
  std::lock_guard lock(g_environmentMutex);
  Environment() = std::move(environment);
}

}  // namespace rle
