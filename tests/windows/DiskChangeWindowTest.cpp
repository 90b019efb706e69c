// The hidden window hears a disk interface broadcast and the presence monitoring calls back on the
// UI thread after its delay; other events and classes are not heard.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "device/DriveClient.h"
#include "platform/windows/DiskBroadcast.h"
#include "platform/windows/WinDiskChangeSource.h"
#include "support/Clock.h"
#include "support/LoopDispatcher.h"

namespace rle::wintest {
namespace {

using windows::WinDiskChangeSource;

// The record as the system hands it to a window, for the given class.
std::vector<std::uint8_t> Broadcast(const std::u16string& name, const GUID& interfaceClass) {
  // The structure ends in a name of variable length, so the size is the offset of the name plus
  // two bytes for each UTF-16 unit and the terminator. The buffer starts zeroed, which is why
  // copying the name without its terminator is enough.
  std::vector<std::uint8_t> bytes(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + 2 * (name.size() + 1), 0);
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
  record->dbcc_size = static_cast<DWORD>(bytes.size());
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record->dbcc_classguid = interfaceClass;
  std::memcpy(record->dbcc_name, name.c_str(), 2 * name.size());
  return bytes;
}

// Copies the class from its raw bytes into a GUID, which avoids reading the byte array through a
// GUID pointer.
GUID DiskClass() {
  GUID guid;
  std::memcpy(&guid, windows::kDiskInterfaceClass, sizeof guid);
  return guid;
}

// A disk interface path as Windows forms it for a USB storage device; the GUID at its end is the
// disk interface class.
const std::u16string kDisk =
    u"\\\\?\\USBSTOR#Disk&Ven_QV&Prod_DKL&Rev_0100#0000000012345678&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

class DiskChangeWindow : public ::testing::Test {
 protected:
  // The window is fetched after the client has been built on the source. Both share the
  // dispatcher's thread, which stands for the UI thread and has to be served for callbacks to
  // arrive.
  void SetUp() override {
    client =
        std::make_unique<TDriveClient>(DeviceEnvironment{nullptr, nullptr, source, nullptr}, true, dispatcher, clock);
    client->OnDriveChange = [this](std::int32_t*) {
      ++calls;
      onUiThread = dispatcher.IsUiThread();
    };
    window = reinterpret_cast<HWND>(source->Window());
  }
  // Ends the client while the counters its callback writes to still exist. They are declared after
  // it, so without this they would be destroyed first.
  void TearDown() override { client.reset(); }

  // Sends like the system does (SendMessage from another thread) while the UI thread serves.
  void Send(WPARAM event, std::vector<std::uint8_t> record) {
    std::atomic<bool> done{false};
    // SendMessageW from another thread blocks until the window's thread handles the message, so
    // this thread has to serve meanwhile; joining first would deadlock. The flag is set before the
    // wake-up so that the loop sees it when it checks again.
    std::thread sender([&] {
      SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()));
      done = true;
      dispatcher.Wake();
    });
    dispatcher.ServeUntil([&] { return done.load(); });
    // The record belongs to this call, so the sender must have finished before it returns.
    sender.join();
  }

  FakeClock clock;  // the 200 ms delay passes at once
  LoopDispatcher dispatcher;
  std::shared_ptr<WinDiskChangeSource> source = std::make_shared<WinDiskChangeSource>();
  std::unique_ptr<TDriveClient> client;
  HWND window = nullptr;
  std::atomic<int> calls{0};
  bool onUiThread = false;
};

TEST_F(DiskChangeWindow, ADiskArrivalReachesTheMonitorOnTheUiThread) {
  ASSERT_NE(window, nullptr) << "the message-only window was made";
  EXPECT_TRUE(source->Registered()) << "registered for disk interface notifications";
  Send(DBT_DEVICEARRIVAL, Broadcast(kDisk, DiskClass()));
  // Send returns once the window has handled the message, but the monitor calls back later through
  // the dispatcher, so the loop is served a second time.
  dispatcher.ServeUntil([this] { return calls > 0; });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onUiThread);
  Send(DBT_DEVICEREMOVECOMPLETE, Broadcast(kDisk, DiskClass()));
  dispatcher.ServeUntil([this] { return calls > 1; });
  EXPECT_EQ(calls, 2);
}

TEST_F(DiskChangeWindow, OtherEventsClassesAndNamesAreNotHeard) {
  ASSERT_NE(window, nullptr);
  GUID volumeClass = DiskClass();
  // Flipping one bit gives a class other than the disk class while the rest of the record stays
  // the same.
  volumeClass.Data1 ^= 0x1;
  Send(DBT_DEVICEQUERYREMOVE, Broadcast(kDisk, DiskClass()));
  Send(DBT_DEVNODES_CHANGED, Broadcast(kDisk, DiskClass()));
  Send(DBT_DEVICEARRIVAL, Broadcast(kDisk, volumeClass));
  // The class is right here, but the path names an HID device, so the name alone has to rule it
  // out.
  Send(DBT_DEVICEARRIVAL,
       Broadcast(u"\\\\?\\HID#VID_2B3C&PID_4D5E#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", DiskClass()));
  // Runs whatever was queued, so that a count of 0 means nothing was heard and not that a callback
  // is still waiting.
  dispatcher.ProcessPending();
  EXPECT_EQ(calls, 0);
}

TEST(WinDiskChangeSource, UnsubscribedListenersHearNothingAndTheWindowGoesWithTheSource) {
  auto source = std::make_unique<WinDiskChangeSource>();
  std::atomic<int> heard{0};
  const int token = source->Subscribe([&](DriveChangeSource::Change, const std::u16string&) { ++heard; });
  const HWND window = reinterpret_cast<HWND>(source->Window());
  ASSERT_TRUE(IsWindow(window));
  auto record = Broadcast(kDisk, DiskClass());
  // Sent from the thread that made the window, so the window procedure runs inside this call and
  // the count can be checked at once, with no dispatcher.
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(record.data()));
  EXPECT_EQ(heard, 1);
  source->Unsubscribe(token);
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(record.data()));
  EXPECT_EQ(heard, 1);
  // Destroying the source also destroys its window, so the handle kept in the local variable is
  // stale from here on.
  source.reset();
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace rle::wintest
