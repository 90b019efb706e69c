/*
 * Runs disk checks on one thread per disk and can watch for disk arrivals and removals. The short
 * constructor forwards to the long one, which makes a monitor only when asked to and when the
 * environment has a change source. CheckDrives waits for each group of threads before filling the
 * next.
 */
#include <memory>

#include "device/DriveChangeMonitor.h"
#include "device/DriveClient.h"
#include "device/DriveThreads.h"

namespace rle {

TDriveClient::TDriveClient(bool registerForChanges) : TDriveClient(CurrentDeviceEnvironment(), registerForChanges) {}

TDriveClient::TDriveClient(DeviceEnvironment environment, bool registerForChanges, UiDispatcher& dispatcher,
                           Clock& clock)
    : TDriveClientBase(environment.platform),
      environment_(std::move(environment)),
      dispatcher_(dispatcher),
      clock_(clock) {
  if (registerForChanges && environment_.changes)
    monitor_ = std::make_unique<DriveChangeMonitor>(*this, environment_.changes, dispatcher_, clock_);
}

// The monitor holds a reference to this client, so it goes first, while the other members still
// exist.
TDriveClient::~TDriveClient() { monitor_.reset(); }

ResultCode TDriveClient::CheckDrives(DriveList& drives) {
  // Threads get the environment without the change source: they never register.
  DeviceEnvironment forThreads{SharedPlatform(), environment_.enumerator, nullptr, environment_.tree};
  try {
    // One group holds 64 threads; further disks are checked in the next group rather than dropped.
    for (std::size_t first = 0; first < drives.size(); first += ThreadGroup::kMaxCapacity) {
      TWaitThread wait(dispatcher_);
      // With 70 disks, the first pass covers 0 to 63 and the second 64 to 69.
      const std::size_t end = std::min(drives.size(), first + ThreadGroup::kMaxCapacity);
      for (std::size_t i = first; i < end; ++i) {
        auto thread = std::make_unique<TDriveCheckThread>(drives[i].get(), forThreads, dispatcher_);
        if (wait.Group().Add(thread.get()) != ThreadGroup::kNoSlot) thread.release();  // frees itself
      }
      wait.Start();
      wait.WaitFor();
    }
  } catch (...) {
    ReportError("some error");
    return kResultFailed;
  }
  return kResultSuccess;
}

}  // namespace rle
