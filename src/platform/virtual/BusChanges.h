#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveInfo.h"

namespace rle::virt {

// The device interface name a disk presents in arrival and removal notifications:
// "\\?\" + PnpDeviceId with '\' turned into '#', + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}". A record
// without a PnP id is named "\\?\<InterfaceType or SCSI>#Disk&Ven_Virtual#<Path>#{...}".
std::u16string DeviceInterfaceName(const DriveInfo& record);

// Arrival and removal notifications of a bus. Listeners run on the thread that attaches or detaches,
// with no lock held: a listener may wait for another thread that raises in turn, so deliveries from
// two threads can overlap. Once Unsubscribe returns (also when called from inside the listener), that
// listener is never called again; called on another thread, it waits for deliveries under way there.
class BusChanges final : public DriveChangeSource {
 public:
  int Subscribe(Listener listener) override;
  void Unsubscribe(int token) override;
  void Raise(Change change, const std::u16string& interfaceName);

 private:
  struct Subscription {
    int token = 0;
    Listener listener;
    bool active = true;                       // guarded by mutex_
    std::vector<std::thread::id> delivering;  // one entry per delivery under way; guarded by mutex_
  };
  // No delivery under way on a thread other than this one.
  static bool OnlyHere(const Subscription& s);
  void Done(Subscription& s);

  std::mutex mutex_;
  std::condition_variable delivered_;
  std::vector<std::shared_ptr<Subscription>> subscriptions_;
  int nextToken_ = 1;
};

}  // namespace rle::virt
