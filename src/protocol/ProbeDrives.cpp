/*
 * Probes the listed drives in parallel, one thread and one session each, then drops the drives
 * that did not prove supported. Both lists are compacted at the end, so drives[i] and sessions[i]
 * belong together again.
 */
#include "protocol/ProbeDrives.h"

#include <algorithm>

#include "support/ThreadGroup.h"

namespace rle {

TGetKTWStatusThread::TGetKTWStatusThread(bool useService, DriveInfo* drive, std::unique_ptr<TKTWSession>* resultSlot,
                                         const DeviceEnvironment& environment, UiDispatcher& dispatcher)
    : TDriveClientThread(drive, environment, dispatcher),
      useService_(useService),
      resultSlot_(resultSlot),
      environment_(environment) {}

// Waiting here, not only in the base class, keeps this class's members alive while Execute may
// still use them.
TGetKTWStatusThread::~TGetKTWStatusThread() { TerminateAndWait(); }

void TGetKTWStatusThread::Execute() {
  if (Record() == nullptr || resultSlot_ == nullptr) return;
  auto session = std::make_unique<TKTWSession>(useService_, Record(), environment_);
  const ResultCode code = session->RefreshStatus();
  // The session is handed over only on success; otherwise it is destroyed when Execute returns.
  if (session->Succeeded(code)) *resultSlot_ = std::move(session);
  Result = code;
}

void ProbeDrives(DriveList& drives, SessionList& sessions, bool useService, std::shared_ptr<DevicePlatform> platform) {
  sessions.clear();
  // Sized before any thread starts, because each thread keeps a pointer to its own element;
  // growing the vector later would leave those pointers dangling.
  sessions.resize(drives.size());
  const DeviceEnvironment environment{platform ? std::move(platform) : CurrentDeviceEnvironment().platform, nullptr,
                                      nullptr, nullptr};
  std::vector<std::unique_ptr<TGetKTWStatusThread>> threads(drives.size());

  // Every probe runs at once; a group holds 64, so more drives go in rounds of 64.
  std::size_t next = 0;
  // 130 drives run as rounds of 64, 64 and 2. Empty entries take no place in a group.
  do {
    TWaitThread waiter;
    // The threads vector owns the threads, and their Result is read after the round.
    waiter.Group().SetFreeOnTerminate(false);
    for (; next < drives.size() && waiter.Group().MemberCount() < ThreadGroup::kMaxCapacity; ++next) {
      if (!drives[next]) continue;
      threads[next] =
          std::make_unique<TGetKTWStatusThread>(useService, drives[next].get(), &sessions[next], environment);
      // A drive left without a thread counts as failed below and is removed.
      if (waiter.Group().Add(threads[next].get()) == ThreadGroup::kNoSlot)
        threads[next].reset();  // no thread to be had
    }
    waiter.Start();
    waiter.WaitFor();
  } while (next < drives.size());

  for (std::size_t i = drives.size(); i-- > 0;) {
    if (!drives[i]) continue;
    TGetKTWStatusThread* thread = threads[i].get();
    if (thread != nullptr) thread->WaitFor();
    TKTWSession* session = sessions[i].get();
    // Stricter than the test in Execute: a session stored with an accepted code other than 0 is
    // still dropped here.
    if (thread != nullptr && thread->Result == kResultSuccess && session != nullptr && session->Supported()) {
      session->RetryCount = 1;
    } else {
      sessions[i].reset();  // before its record goes
      drives[i].reset();
    }
    threads[i].reset();
  }

  // Both lists have nulls at the same positions, so they shrink alike and keep their order: A, B,
  // C without B becomes A, C in each.
  drives.erase(std::remove(drives.begin(), drives.end(), nullptr), drives.end());
  sessions.erase(std::remove(sessions.begin(), sessions.end(), nullptr), sessions.end());
}

}  // namespace rle
