#include <gtest/gtest.h>
#include <sys/mount.h>

#include <mutex>

#include "GuestSupport.h"
#include "support/Clock.h"

// The host unplugs the USB disk through QMP and plugs it in again; the udev monitor must see both, and
// presence monitoring must call back once per burst. Runs last: the disk is gone for a while.
namespace rle::kernel {
namespace {

constexpr int kWaitMs = 20000;
constexpr int kQuietMs = 1500;  // well beyond the 200 ms a burst needs to settle

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<DriveChangeSource::Change, std::string>> events;
  int callbacks = 0;

  std::size_t Count(DriveChangeSource::Change change, const std::string& containing) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [c, name] : events)
      if (c == change && name.find(containing) != std::string::npos) ++n;
    return n;
  }
};

TEST(GuestHotPlug, UnplugAndReplugAreSeenAndCallBackOncePerBurst) {
  ASSERT_NE(FindByBus(DetectDisks(), kBusTypeUsb), nullptr);
  // Unmounted first, as a user would; that change settles before the unplug.
  umount2("/mnt/usb", MNT_DETACH);

  LoopDispatcher dispatcher;
  SteadyClock clock;
  Seen seen;
  const auto& environment = GuestEnvironment();
  ASSERT_TRUE(environment.changes);
  const int token = environment.changes->Subscribe([&](DriveChangeSource::Change change, const std::u16string& name) {
    std::lock_guard lock(seen.mutex);
    seen.events.emplace_back(change, Narrow(name));
  });
  {
    TDriveClient client(environment, true, dispatcher, clock);
    client.OnDriveChange = [&](std::int32_t*) { ++seen.callbacks; };
    ServeUntil(dispatcher, kQuietMs, [] { return false; });
    seen.callbacks = 0;

    AskHost("unplug-usb");
    EXPECT_TRUE(ServeUntil(dispatcher, kWaitMs, [&] { return seen.callbacks >= 1; })) << "no callback after unplug";
    ServeUntil(dispatcher, kQuietMs, [] { return false; });
    EXPECT_EQ(seen.callbacks, 1);
    EXPECT_GE(seen.Count(DriveChangeSource::Change::Removal, "USBSTOR#DISK&VEN_QEMU"), 1u);
    EXPECT_EQ(FindByBus(DetectDisks(), kBusTypeUsb), nullptr);

    seen.callbacks = 0;
    AskHost("replug-usb");
    EXPECT_TRUE(ServeUntil(dispatcher, kWaitMs, [&] { return seen.callbacks >= 1; })) << "no callback after replug";
    ServeUntil(dispatcher, kQuietMs, [] { return false; });
    EXPECT_EQ(seen.callbacks, 1);
    EXPECT_GE(seen.Count(DriveChangeSource::Change::Arrival, "USBSTOR#DISK&VEN_QEMU"), 1u);
  }
  environment.changes->Unsubscribe(token);

  const auto disks = DetectDisks();
  const DriveInfo* usb = FindByBus(disks, kBusTypeUsb);
  ASSERT_NE(usb, nullptr) << "the disk did not come back";
  EXPECT_EQ(Narrow(usb->SerialNumber.View()), "RLEUSB0001");
  EXPECT_EQ(std::string(usb->Vendor.View()), "QEMU    ");
}

}  // namespace
}  // namespace rle::kernel
