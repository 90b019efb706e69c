/*
 * Drives UdevChangeSource from a scripted event source, so its thread, its delivery to listeners
 * and its shutdown can be tested without real devices. A test pushes an event, the pipe wakes the
 * source's thread, Read hands the event over, and the listeners run on that thread while the test
 * waits on an Inbox. The last test is separate: it compares two mount tables through DiffMounts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/linux/UdevChangeSource.h"

namespace rle::linuxdev {
namespace {

using Change = DriveChangeSource::Change;

// Events pushed by the test become readable through a pipe, one byte each.
class ScriptedSource final : public DiskEventSource {
 public:
  ScriptedSource() {
    if (::pipe(fds_) != 0) ADD_FAILURE() << "pipe";
  }
  ~ScriptedSource() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int Fd() const override { return fds_[0]; }
  // Takes one byte and one event per call. Events still queued keep their own bytes in the pipe,
  // so the descriptor stays readable until the last one is fetched. A failed read yields an empty
  // list and leaves the queue alone.
  std::vector<DiskEvent> Read() override {
    char byte;
    std::vector<DiskEvent> out;
    if (::read(fds_[0], &byte, 1) != 1) return out;
    std::lock_guard lock(mutex_);
    out.push_back(queue_.front());
    queue_.pop_front();
    return out;
  }
  void Push(DiskEvent event) {
    {
      std::lock_guard lock(mutex_);
      // The event is queued before its byte is written. In the other order the reading thread
      // could wake up and call front() on an empty queue.
      queue_.push_back(std::move(event));
    }
    ASSERT_EQ(::write(fds_[1], "x", 1), 1);
  }

 private:
  int fds_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<DiskEvent> queue_;
};

// Collects deliveries; the test waits on it instead of sleeping.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Change, std::u16string>> seen;

  DriveChangeSource::Listener Listener() {
    return [this](Change change, const std::u16string& name) {
      std::lock_guard lock(mutex);
      seen.emplace_back(change, name);
      changed.notify_all();
    };
  }
  void WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate also covers deliveries that came before the wait began. There is no timeout,
    // so a lost event shows up as a hanging test.
    changed.wait(lock, [&] { return seen.size() >= count; });
  }
};

// The source pointer is borrowed: changes owns the object, so the pointer dangles once changes is
// reset.
struct Fixture {
  ScriptedSource* source;
  std::unique_ptr<UdevChangeSource> changes;
};

Fixture Make() {
  auto source = std::make_unique<ScriptedSource>();
  ScriptedSource* raw = source.get();
  std::vector<std::unique_ptr<DiskEventSource>> sources;
  sources.push_back(std::move(source));
  return {raw, std::make_unique<UdevChangeSource>(std::move(sources))};
}

const std::u16string kUsbDisk =
    u"\\\\?\\USBSTOR#DISK&VEN_VADAV&PROD_QV-DKL&REV_0100#QV01&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

TEST(UdevChangeSource, DeliversEventsToEverySubscriberInOrder) {
  auto f = Make();
  Inbox a, b;
  f.changes->Subscribe(a.Listener());
  f.changes->Subscribe(b.Listener());
  f.source->Push({Change::Arrival, kUsbDisk});
  f.source->Push({Change::Removal, kUsbDisk});
  a.WaitFor(2);
  b.WaitFor(2);
  EXPECT_EQ(a.seen[0].first, Change::Arrival);
  EXPECT_EQ(a.seen[1].first, Change::Removal);
  EXPECT_EQ(b.seen[0].second, kUsbDisk);
}

TEST(UdevChangeSource, UnsubscribedListenersHearNothingMore) {
  auto f = Make();
  Inbox kept, dropped;
  // Subscribed ahead of kept, so with delivery in subscription order dropped has had the arrival
  // by the time kept reports it. That makes the count of exactly one below dependable.
  const int token = f.changes->Subscribe(dropped.Listener());
  f.changes->Subscribe(kept.Listener());
  f.source->Push({Change::Arrival, kUsbDisk});
  kept.WaitFor(1);
  f.changes->Unsubscribe(token);
  f.source->Push({Change::Removal, kUsbDisk});
  kept.WaitFor(2);
  EXPECT_EQ(dropped.seen.size(), 1u);
}

TEST(UdevChangeSource, ListenerMayUnsubscribeItselfAndOthersDuringDelivery) {
  auto f = Make();
  Inbox later;
  int calls = 0;
  int self = 0, other = 0;
  // Tokens are captured by reference because they are known only after Subscribe returns. No event
  // is pushed until both are set.
  self = f.changes->Subscribe([&](Change, const std::u16string&) {
    ++calls;
    f.changes->Unsubscribe(self);
    f.changes->Unsubscribe(other);
  });
  other = f.changes->Subscribe([&](Change, const std::u16string&) { ADD_FAILURE() << "unsubscribed earlier"; });
  f.changes->Subscribe(later.Listener());
  f.source->Push({Change::Arrival, kUsbDisk});
  f.source->Push({Change::Arrival, kUsbDisk});
  // The last subscriber having both events shows that the earlier listeners had their turn in each
  // round, so calls can be read now.
  later.WaitFor(2);
  EXPECT_EQ(calls, 1);
}

TEST(UdevChangeSource, DestructionStopsAnIdleThreadAtOnce) {
  auto f = Make();
  Inbox inbox;
  f.changes->Subscribe(inbox.Listener());
  f.changes.reset();  // the thread sits in poll with nothing to read; join must not hang
  SUCCEED();
}

TEST(UdevChangeSource, ListenerMayDestroyTheSource) {
  auto f = Make();
  std::mutex mutex;
  std::condition_variable done;
  bool destroyed = false;
  f.changes->Subscribe([&](Change, const std::u16string&) {
    // This runs on the source's own thread, which cannot join itself. The captures are used after
    // the reset, so the running listener has to outlive the source that held it.
    f.changes.reset();
    std::lock_guard lock(mutex);
    destroyed = true;
    done.notify_all();
  });
  f.source->Push({Change::Arrival, kUsbDisk});
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return destroyed; });
}

TEST(MountDiff, ReportsEachBlockDeviceOncePerDirection) {
  const auto before = ParseMountInfo(
      "1 0 8:1 / /boot rw - vfat /dev/sda1 rw\n"
      "2 0 0:25 / /run rw - tmpfs tmpfs rw\n"
      "3 0 8:17 / /media/a rw - ext4 /dev/sdb1 rw\n");
  const auto after = ParseMountInfo(
      "1 0 8:1 / /boot rw - vfat /dev/sda1 rw\n"
      "4 0 0:26 / /tmp rw - tmpfs tmpfs rw\n"
      "5 0 8:33 / /media/qv rw - exfat /dev/sdc1 rw\n"
      "6 0 8:33 / /media/qv2 rw - exfat /dev/sdc1 rw\n"
      "7 0 8:1 / /mnt/boot rw - vfat /dev/sda1 rw\n");
  const auto changes = DiffMounts(before, after);
  // The tmpfs lines have major number 0 and are left out. Device 8:33 gains two mount points but
  // counts once, and 8:17 is gone. Mounts come before unmounts, and 8:1 leads although its new
  // line is the last one.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_TRUE(changes[0].major == 8 && changes[0].minor == 1 && changes[0].mounted);  // a second mount point
  EXPECT_TRUE(changes[1].major == 8 && changes[1].minor == 33 && changes[1].mounted);
  EXPECT_TRUE(changes[2].major == 8 && changes[2].minor == 17 && !changes[2].mounted);
}

}  // namespace
}  // namespace rle::linuxdev
