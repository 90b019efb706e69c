#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "device/DevicePlatform.h"

namespace rle::windows {

// Disk arrivals and removals on Windows: a message-only window registered for disk interface
// notifications (RegisterDeviceNotificationW), on a thread of this source with its own message
// loop, so the GUI and the command line get them alike. Only arrivals and completed removals of
// the disk interface class pass (see DiskBroadcast.h). A failed registration is neither retried nor
// reported: the window then simply hears nothing. The thread and window are made with the first
// subscription; destruction unregisters, destroys the window and ends the thread, in that order.
class WinDiskChangeSource final : public DriveChangeSource {
 public:
  WinDiskChangeSource() = default;
  ~WinDiskChangeSource() override;
  WinDiskChangeSource(const WinDiskChangeSource&) = delete;
  WinDiskChangeSource& operator=(const WinDiskChangeSource&) = delete;

  int Subscribe(Listener listener) override;
  // After it returns the listener is never called again; from inside a listener it takes effect at once.
  void Unsubscribe(int token) override;

  // The window's handle (0 before the first subscription or when it could not be made) and
  // whether the notification registration succeeded.
  std::uintptr_t Window() const;
  bool Registered() const;

  // The window procedure's part for WM_DEVICECHANGE: `broadcast` points at the system's record.
  void OnDeviceChange(std::uintptr_t event, const void* broadcast);

 private:
  void Run();

  mutable std::mutex stateMutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool made_ = false;
  std::uintptr_t window_ = 0;
  bool registered_ = false;
  std::thread thread_;

  std::recursive_mutex deliveryMutex_;  // held while listeners run; Unsubscribe waits for it
  std::map<int, Listener> listeners_;
  int nextToken_ = 1;
};

}  // namespace rle::windows
