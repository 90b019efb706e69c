#pragma once
#include <memory>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "device/DriveThreads.h"
#include "protocol/KTWSession.h"
#include "support/ResultCodes.h"

namespace rle {

// Sessions of the probed drives, parallel to the drive list.
using SessionList = std::vector<std::unique_ptr<TKTWSession>>;

// Probes one drive: builds a session for its record, refreshes the status, and hands the session to
// its result slot when that succeeded (otherwise the session is dropped). `Result` is the refresh's
// code, 0 before the thread has run and when it had nothing to probe. Created suspended; Start runs it.
class TGetKTWStatusThread : public TDriveClientThread {
 public:
  TGetKTWStatusThread(bool useService, DriveInfo* drive, std::unique_ptr<TKTWSession>* resultSlot,
                      const DeviceEnvironment& environment, UiDispatcher& dispatcher = DefaultUiDispatcher());
  ~TGetKTWStatusThread() override;

 protected:
  void Execute() override;

 private:
  bool useService_;
  std::unique_ptr<TKTWSession>* resultSlot_;
  DeviceEnvironment environment_;
};

// Probes every drive of `drives` at once, one thread each, and waits for all of them. On return
// `drives` holds only the supported drives, in their order, and `sessions` one session for each at
// the same position (a session keeps a pointer to its record, which `drives` still owns). Entries
// without a record, drives that fail to open, are not supported, or whose refresh ends with any
// code but 0 are dropped from both lists. Call it on the UI thread or on a thread that the UI
// thread does not wait for: the probe threads report their end through the UI dispatcher.
void ProbeDrives(DriveList& drives, SessionList& sessions, bool useService,
                 std::shared_ptr<DevicePlatform> platform = nullptr);

}  // namespace rle
