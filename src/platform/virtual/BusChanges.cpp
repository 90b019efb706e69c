/*
 * Keeps a list of listeners and calls them when a disk arrives or leaves. Raise works from a
 * snapshot of the list and records its thread in a subscription for as long as that listener runs.
 * Unsubscribe relies on those records to wait until other threads have finished with the listener.
 */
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
  // The replacement starts after the four-character prefix, which must keep its backslashes. A
  // Path of \\.\PHYSICALDRIVE3 becomes ##.#PHYSICALDRIVE3.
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

// The caller must hold mutex_. An empty list counts as true, so an idle subscription needs no
// wait.
bool BusChanges::OnlyHere(const Subscription& s) {
  const auto self = std::this_thread::get_id();
  return std::all_of(s.delivering.begin(), s.delivering.end(), [&](std::thread::id id) { return id == self; });
}

void BusChanges::Unsubscribe(int token) {
  std::unique_lock lock(mutex_);
  auto it =
      std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& s) { return s->token == token; });
  if (it == subscriptions_.end()) return;
  const std::shared_ptr<Subscription> found = *it;
  subscriptions_.erase(it);
  // A Raise that took its snapshot earlier still holds this subscription; the cleared flag makes
  // it skip the listener.
  found->active = false;
  // A delivery on this thread is the caller itself (or below it): waiting for it would never end.
  delivered_.wait(lock, [&] { return OnlyHere(*found); });
}

void BusChanges::Raise(Change change, const std::u16string& interfaceName) {
  std::vector<std::shared_ptr<Subscription>> targets;
  {
    std::lock_guard lock(mutex_);
    // Listeners added during this raise are not in the copy and do not get this change.
    targets = subscriptions_;
  }
  const auto self = std::this_thread::get_id();
  for (const auto& s : targets) {
    {
      std::lock_guard lock(mutex_);
      if (!s->active) continue;
      s->delivering.push_back(self);
    }
    // Called without the lock: the listener may run a nested loop or wait for a raise elsewhere.
    struct Ending {
      BusChanges& bus;
      Subscription& s;
      // Runs even when the listener throws; otherwise the entry would stay and an Unsubscribe on
      // another thread would wait forever.
      ~Ending() { bus.Done(s); }
    } ending{*this, *s};
    if (s->listener) s->listener(change, interfaceName);
  }
}

void BusChanges::Done(Subscription& s) {
  {
    std::lock_guard lock(mutex_);
    // Removes a single entry, since a nested raise on the same thread adds a second one that ends
    // separately.
    s.delivering.erase(std::find(s.delivering.begin(), s.delivering.end(), std::this_thread::get_id()));
  }
  delivered_.notify_all();
}

}  // namespace rle::virt
