#include "protocol/ProbeDrives.h"

#include <algorithm>

#include "support/ThreadGroup.h"

namespace rle {

TGetKTWStatusThread::TGetKTWStatusThread(bool useService, DriveInfo* drive, std::unique_ptr<TKTWSession>* resultSlot,
                                         std::shared_ptr<DevicePlatform> platform)
    : useService_(useService), drive_(drive), resultSlot_(resultSlot), platform_(std::move(platform)) {}

TGetKTWStatusThread::~TGetKTWStatusThread() { TerminateAndWait(); }

void TGetKTWStatusThread::Execute() {
  if (drive_ == nullptr || resultSlot_ == nullptr) return;
  auto session = std::make_unique<TKTWSession>(useService_, drive_, platform_);
  const ResultCode code = session->RefreshStatus();
  if (session->Succeeded(code)) *resultSlot_ = std::move(session);
  result_ = code;
}

void ProbeDrives(DriveList& drives, SessionList& sessions, bool useService, std::shared_ptr<DevicePlatform> platform) {
  sessions.clear();
  sessions.resize(drives.size());
  std::vector<std::unique_ptr<TGetKTWStatusThread>> threads(drives.size());

  // All probes run at once; past the group's capacity they go in rounds.
  ThreadGroup group;
  group.SetFreeOnTerminate(false);
  for (std::size_t i = 0; i < drives.size(); ++i) {
    if (!drives[i]) continue;
    threads[i] = std::make_unique<TGetKTWStatusThread>(useService, drives[i].get(), &sessions[i], platform);
    if (group.Add(threads[i].get()) == ThreadGroup::kNoSlot) {
      group.Wait();
      if (group.Add(threads[i].get()) == ThreadGroup::kNoSlot) threads[i].reset();  // no thread to be had
    }
  }
  group.Wait();

  for (std::size_t i = drives.size(); i-- > 0;) {
    if (!drives[i]) continue;
    TGetKTWStatusThread* thread = threads[i].get();
    if (thread != nullptr) thread->WaitFor();
    TKTWSession* session = sessions[i].get();
    if (thread != nullptr && thread->Result() == kResultSuccess && session != nullptr && session->Supported()) {
      session->RetryCount = 1;
    } else {
      sessions[i].reset();  // before its record goes
      drives[i].reset();
    }
    threads[i].reset();
  }

  drives.erase(std::remove(drives.begin(), drives.end(), nullptr), drives.end());
  sessions.erase(std::remove(sessions.begin(), sessions.end(), nullptr), sessions.end());
}

}  // namespace rle
