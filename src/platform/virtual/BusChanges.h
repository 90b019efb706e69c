#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveInfo.h"

namespace rle::virt {

// The device interface name a disk presents in arrival and removal notifications:
// "\\?\" + PnpDeviceId with '\' turned into '#', + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}". A record
// without a PnP id is named "\\?\<InterfaceType or SCSI>#Disk&Ven_Virtual#<Path>#{...}".
std::u16string DeviceInterfaceName(const DriveInfo& record);

// Arrival and removal notifications of a bus. Listeners run on the thread that attaches or detaches;
// once Unsubscribe returns (also when called from inside the listener), that listener is never called again.
class BusChanges final : public DriveChangeSource {
 public:
  int Subscribe(Listener listener) override;
  void Unsubscribe(int token) override;
  void Raise(Change change, const std::u16string& interfaceName);

 private:
  struct Subscription {
    int token;
    Listener listener;
    std::recursive_mutex delivering;
    bool active = true;
  };
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscription>> subscriptions_;
  int nextToken_ = 1;
};

}  // namespace rle::virt
