#include "platform/virtual/BusChanges.h"

#include <algorithm>

namespace rle::virt {

std::u16string DeviceInterfaceName(const DriveInfo& record) {
  std::u16string name = u"\\\\?\\";
  if (!record.PnpDeviceId.Empty()) {
    name += record.PnpDeviceId.View();
  } else {
    name += record.InterfaceType.Empty() ? std::u16string_view(u"SCSI") : record.InterfaceType.View();
    name += u"#Disk&Ven_Virtual#";
    name += record.Path.View();
  }
  std::replace(name.begin() + 4, name.end(), u'\\', u'#');
  name += u"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  return name;
}

int BusChanges::Subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  auto subscription = std::make_shared<Subscription>();
  subscription->token = nextToken_++;
  subscription->listener = std::move(listener);
  subscriptions_.push_back(subscription);
  return subscription->token;
}

void BusChanges::Unsubscribe(int token) {
  std::shared_ptr<Subscription> found;
  {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& s) { return s->token == token; });
    if (it == subscriptions_.end()) return;
    found = *it;
    subscriptions_.erase(it);
  }
  // Waits for a delivery in progress on another thread; the same thread may re-enter.
  std::lock_guard delivering(found->delivering);
  found->active = false;
}

void BusChanges::Raise(Change change, const std::u16string& interfaceName) {
  std::vector<std::shared_ptr<Subscription>> targets;
  {
    std::lock_guard lock(mutex_);
    targets = subscriptions_;
  }
  for (const auto& s : targets) {
    std::lock_guard delivering(s->delivering);
    if (s->active && s->listener) s->listener(change, interfaceName);
  }
}

}  // namespace rle::virt
