#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "support/Clock.h"
#include "support/DelayThread.h"
#include "support/UiDispatcher.h"

namespace rle {

class TDriveClient;

// Presence monitoring of the main window's client: notifications whose interface name contains one
// of the client's accepted names restart a delayed task, which runs the client's OnDriveChange on the
// UI thread once a burst has settled. Made and destroyed on the UI thread.
class DriveChangeMonitor {
 public:
  DriveChangeMonitor(TDriveClient& client, std::shared_ptr<DriveChangeSource> source, UiDispatcher& dispatcher,
                     Clock& clock);
  // After it returns, no notification is handled and no callback runs.
  ~DriveChangeMonitor();
  DriveChangeMonitor(const DriveChangeMonitor&) = delete;
  DriveChangeMonitor& operator=(const DriveChangeMonitor&) = delete;

  // UI thread: one arrival or removal.
  void Handle(DriveChangeSource::Change change, const std::u16string& interfaceName);

 private:
  void Deliver(DriveChangeSource::Change change, const std::u16string& interfaceName);
  void Restart();
  bool Calling(const TDelayThread* task) const;

  TDriveClient& client_;
  std::shared_ptr<DriveChangeSource> source_;
  UiDispatcher& dispatcher_;
  Clock& clock_;
  int token_ = 0;
  std::mutex mutex_;
  std::condition_variable idle_;
  bool closing_ = false;
  int inFlight_ = 0;
  std::unique_ptr<TDelayThread> pending_;
  // UI thread: tasks whose callback runs now (innermost last), and replaced tasks still inside theirs.
  std::vector<TDelayThread*> calling_;
  std::vector<std::unique_ptr<TDelayThread>> retired_;
  std::int32_t changeFlag_ = 0;
};

}  // namespace rle
