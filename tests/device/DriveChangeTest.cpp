#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "device/DriveClient.h"
#include "device/ScriptedTarget.h"
#include "platform/virtual/VirtualBus.h"
#include "support/Clock.h"
#include "support/DebugTrace.h"
#include "support/LoopDispatcher.h"

namespace rle::testing {
namespace {

class DriveChange : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTraceSink([this](std::string_view line) { lines.emplace_back(line); });  // called under the trace lock
    client = std::make_unique<TDriveClient>(bus->Environment(), true, dispatcher, clock);
    client->OnDriveChange = [this](std::int32_t* flag) {
      ++calls;
      seenFlag = flag;
      onUiThread = dispatcher.IsUiThread();
      calledAt = clock.TickMs();
    };
  }
  void TearDown() override {
    // A pending task may not be asleep yet: keep moving time on until the client is gone.
    std::atomic<bool> gone{false};
    std::thread advance([&] {
      while (!gone) {
        if (clock.Sleepers() > 0) clock.Advance(1000);
        std::this_thread::yield();
      }
    });
    client.reset();
    gone = true;
    advance.join();
    SetTraceSink(nullptr);
  }

  void Plug(const char16_t* pnpId) {
    DriveInfo r;
    r.PnpDeviceId.Assign(pnpId);
    bus->Attach("virtual:" + std::to_string(next++), std::make_shared<ScriptedTarget>(), r);
  }
  // A notification that arrives while the previous task still waits: restarting blocks until that
  // task's delay is over, so time moves on from another thread meanwhile.
  void PlugWhileMoving(const char16_t* pnpId, std::uint64_t ms) {
    std::thread advance([this, ms] { clock.Advance(ms); });
    Plug(pnpId);
    advance.join();
  }
  std::size_t Count(std::string_view suffix) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
    }));
  }

  FakeClock clock{FakeClock::Mode::Manual};
  LoopDispatcher dispatcher;
  std::shared_ptr<virt::VirtualBus> bus = virt::VirtualBus::Create();
  std::unique_ptr<TDriveClient> client;
  std::vector<std::string> lines;
  int calls = 0;
  std::int32_t* seenFlag = nullptr;
  bool onUiThread = false;
  std::uint64_t calledAt = 0;
  int next = 0;
};

TEST_F(DriveChange, BurstGivesOneCallbackAfterTheLastNotification) {
  const char16_t* usb = u"USBSTOR\\DISK&VEN_QV&PROD_DKL\\0001";
  Plug(usb);
  clock.WaitForSleepers(1);
  clock.Advance(50);
  PlugWhileMoving(usb, 150);
  clock.WaitForSleepers(1);
  clock.Advance(50);
  PlugWhileMoving(usb, 150);
  const std::uint64_t last = clock.TickMs();

  clock.WaitForSleepers(1);
  clock.Advance(199);
  dispatcher.ProcessPending();
  EXPECT_EQ(calls, 0);
  clock.Advance(1);
  dispatcher.ServeUntil([this] { return calls > 0; });

  EXPECT_EQ(calls, 1);
  EXPECT_EQ(calledAt, last + 200);
  EXPECT_TRUE(onUiThread);
  ASSERT_NE(seenFlag, nullptr);
  EXPECT_EQ(*seenFlag, 0);
  EXPECT_EQ(Count(" Device Change"), 3u);
  // Each replaced task ends after its delay (terminated, or woken just before it was replaced, in which
  // case its callback is given up); only the last one calls back.
  EXPECT_EQ(Count(" Delay Task terminated") + Count(" Delay Task"), 3u);
}

TEST_F(DriveChange, OnlyAcceptedInterfaceNamesCount) {
  Plug(u"HID\\VID_2B3C&PID_4D5E\\1");
  Plug(u"usbstor\\disk\\lowercase");  // names are compared case-sensitively
  EXPECT_EQ(Count(" Device Change"), 0u);
  Plug(u"SCSI\\DISK&VEN_NVME\\1");
  EXPECT_EQ(Count(" Device Change"), 1u);
  clock.WaitForSleepers(1);
  std::thread advance([this] { clock.Advance(200); });  // the restart waits out the first task
  bus->Detach("virtual:2");                             // removals count as well
  advance.join();
  EXPECT_EQ(Count(" Device Change"), 2u);
}

TEST_F(DriveChange, DestructionWithAPendingTaskNeverCallsBack) {
  Plug(u"USBSTOR\\DISK\\1");
  clock.WaitForSleepers(1);
  std::thread advance([this] { clock.Advance(200); });
  client.reset();
  advance.join();
  dispatcher.ProcessPending();
  EXPECT_EQ(calls, 0);
  // Terminated in its sleep, or woken just before and its callback given up: it ended either way.
  EXPECT_EQ(Count(" Delay Task terminated") + Count(" Delay Task"), 1u);
  Plug(u"USBSTOR\\DISK\\2");  // nothing is subscribed any more
  EXPECT_EQ(Count(" Device Change"), 1u);
}

TEST_F(DriveChange, DestructionWhileANotificationWaitsForTheUiThread) {
  std::thread platformThread([this] { Plug(u"USBSTOR\\DISK\\1"); });
  dispatcher.WaitForPending(1);
  client.reset();
  platformThread.join();
  EXPECT_EQ(Count(" Device Change"), 0u);
  EXPECT_EQ(calls, 0);
}

TEST_F(DriveChange, NotificationsFromAnotherThreadAreHandledOnTheUiThread) {
  std::thread platformThread([this] { Plug(u"USBSTOR\\DISK\\1"); });
  dispatcher.WaitForPending(1);
  dispatcher.ProcessPending();
  platformThread.join();
  EXPECT_EQ(Count(" Device Change"), 1u);
  clock.WaitForSleepers(1);
  clock.Advance(200);
  dispatcher.ServeUntil([this] { return calls > 0; });
  EXPECT_TRUE(onUiThread);
}

// The window's callback runs drive work, whose nested loop hears the next change (a drive removed by
// that work): the running task is replaced from inside its own callback.
TEST_F(DriveChange, ChangeHeardInsideTheCallbackStartsANewDelay) {
  bool threw = false;
  client->OnDriveChange = [&](std::int32_t*) {
    if (++calls > 1) return;
    try {
      bus->Detach("virtual:0");
    } catch (...) {
      threw = true;
    }
  };
  Plug(u"USBSTOR\\DISK\\1");
  clock.WaitForSleepers(1);
  clock.Advance(200);
  dispatcher.ServeUntil([this] { return calls > 0; });
  EXPECT_FALSE(threw);
  clock.WaitForSleepers(1);
  clock.Advance(200);
  dispatcher.ServeUntil([this] { return calls > 1; });
  EXPECT_EQ(calls, 2);
}

TEST(DriveChangeUnregistered, ClientWithoutRegistrationHearsNothing) {
  FakeClock clock{FakeClock::Mode::Manual};
  LoopDispatcher dispatcher;
  auto bus = virt::VirtualBus::Create();
  TDriveClient client(bus->Environment(), false, dispatcher, clock);
  int calls = 0;
  client.OnDriveChange = [&](std::int32_t*) { ++calls; };
  DriveInfo r;
  r.PnpDeviceId.Assign(u"USBSTOR\\DISK\\1");
  bus->Attach("virtual:a", std::make_shared<ScriptedTarget>(), r);
  EXPECT_EQ(clock.Sleepers(), 0u);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace rle::testing
