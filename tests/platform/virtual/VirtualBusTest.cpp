/*
 * Exercises VirtualBus through the interfaces its Environment hands out: the platform that opens
 * paths, the enumerator, the device tree and the change source. The fixture attaches two scripted
 * targets with different ports, disk numbers and names. Attach and Detach change what a path
 * resolves to and raise events, which the fixture collects in order. The tests also cover who
 * keeps the bus alive and what a handle sees once its target is replaced.
 */
#include <gtest/gtest.h>

#include "device/ScriptedTarget.h"
#include "platform/virtual/BusChanges.h"
#include "platform/virtual/VirtualBus.h"

namespace rle::testing {
namespace {

using Change = DriveChangeSource::Change;

class Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    DriveInfo ra;
    ra.DiskNumber = 4;
    ra.DriveLetters.Assign(u"E F");
    ra.PnpDeviceId.Assign(u"USBSTOR\\DISK&VEN_QV\\123");
    // The port tells the targets apart later: Opens reads it back from the address and maps 3 to a
    // and 1 to b.
    a->port = 3;
    DriveInfo rb;
    rb.DiskNumber = 5;
    rb.DriveLetters.Assign(u"/media/user/b");
    rb.InterfaceType.Assign(u"IDE");
    b->port = 1;
    // Subscribed before the first Attach, so events begins with the two arrivals and later counts
    // in the tests start from two.
    token = env.changes->Subscribe([this](Change c, const std::u16string& name) { events.emplace_back(c, name); });
    bus->Attach("virtual:a", a, ra);
    bus->Attach("virtual:b", b, rb);
  }
  // Which target a path opens, as seen through the bus's own storage stack (nullptr: none).
  std::shared_ptr<ScriptedTarget> Opens(const std::string& path) {
    DriveHandle h = kInvalidDriveHandle;
    if (env.platform->Open(path, h) != 0) return nullptr;
    std::uint8_t address[8] = {};
    std::uint32_t returned = 0;
    env.platform->Control(h, 0x41018, nullptr, 0, address, 8, returned);
    env.platform->Close(h);
    // Byte 4 of the address answer is the port. The buffer starts zeroed, so a failed control call
    // matches neither port and gives nullptr.
    return address[4] == 3 ? a : address[4] == 1 ? b : nullptr;
  }

  std::shared_ptr<virt::VirtualBus> bus = virt::VirtualBus::Create();
  DeviceEnvironment env = bus->Environment();
  std::shared_ptr<ScriptedTarget> a = std::make_shared<ScriptedTarget>();
  std::shared_ptr<ScriptedTarget> b = std::make_shared<ScriptedTarget>();
  std::vector<std::pair<Change, std::u16string>> events;
  int token = 0;
};

TEST_F(Bus, ResolvesEveryPathForm) {
  // Device paths are matched without regard to case, while the bus's own names are exact, so
  // VIRTUAL:A finds nothing. A number must be complete and free of trailing characters, and the
  // SCSI form needs its colon.
  const std::vector<std::pair<std::string, std::shared_ptr<ScriptedTarget>>> cases = {
      {"virtual:a", a},
      {"virtual:b", b},
      {"\\\\.\\PHYSICALDRIVE4", a},
      {"\\\\.\\physicaldrive5", b},
      {"\\\\.\\E:", a},
      {"\\\\.\\f:", a},
      {"\\\\.\\SCSI3:", a},
      {"\\\\.\\SCSI1:", b},
      {"virtual:c", nullptr},
      {"\\\\.\\PHYSICALDRIVE", nullptr},
      {"\\\\.\\PHYSICALDRIVE4x", nullptr},
      {"\\\\.\\PHYSICALDRIVE-4", nullptr},
      {"\\\\.\\SCSI3", nullptr},
      {"\\\\.\\G:", nullptr},
      {"\\\\.\\M:", nullptr},  // "/media/..." is a mount point, not letter M
      {"VIRTUAL:A", nullptr},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Opens(path), expected);
  }
}

TEST_F(Bus, RecordsFindAndNotifications) {
  const auto records = bus->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Path.View(), u"virtual:a");
  EXPECT_EQ(records[1].Path.View(), u"virtual:b");
  EXPECT_EQ(env.enumerator->ListDisks().size(), 2u);
  EXPECT_EQ(bus->Find("virtual:b"), b);
  EXPECT_EQ(bus->Find("virtual:c"), nullptr);

  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, Change::Arrival);
  // The name comes from the PnP ID: a prefix, the ID with its backslashes turned into #, and the
  // disk interface class at the end.
  EXPECT_EQ(events[0].second, u"\\\\?\\USBSTOR#DISK&VEN_QV#123#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  // This drive was given no PnP ID, so the name is built from its interface type and its path.
  EXPECT_EQ(events[1].second, u"\\\\?\\IDE#Disk&Ven_Virtual#virtual:b#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");

  bus->Detach("virtual:a");
  bus->Detach("virtual:a");  // nothing left to detach: no event
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].first, Change::Removal);
  // The removal carries the same name as the arrival, which lets a listener match the two.
  EXPECT_EQ(events[2].second, events[0].second);
  EXPECT_EQ(bus->Find("virtual:a"), nullptr);
  EXPECT_EQ(bus->Records().size(), 1u);

  env.changes->Unsubscribe(token);
  bus->Detach("virtual:b");
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(Bus, ReattachReplacesAndOpenHandlesSeeTheUnplug) {
  DriveHandle h = kInvalidDriveHandle;
  ASSERT_EQ(env.platform->Open("virtual:a", h), 0u);
  auto replacement = std::make_shared<ScriptedTarget>();
  bus->Attach("virtual:a", replacement, DriveInfo{});
  // Two arrivals from SetUp, then the removal of the old drive and the arrival of its replacement
  // make four.
  EXPECT_EQ(events.size(), 4u);  // removal and arrival
  EXPECT_EQ(bus->Find("virtual:a"), replacement);

  // A request with a 56-byte header, a 6-byte CDB and direction in, well formed so that only the
  // missing drive can make it fail.
  std::vector<std::uint8_t> request(92);
  request[0] = 56;
  request[6] = 6;
  request[8] = 1;
  std::uint32_t returned = 0;
  // The handle stays bound to the target it was opened on. It must not slide over to the
  // replacement, although the path now leads there.
  EXPECT_EQ(env.platform->Control(h, 0x4D004, request.data(), 92, request.data(), 92, returned),
            win_error::kDeviceNotConnected);
  EXPECT_TRUE(a->ScsiCalls().empty());
  // A handle whose drive is gone still has to be closed, and closing it succeeds.
  EXPECT_EQ(env.platform->Close(h), 0u);
}

TEST_F(Bus, EnumerationListsWhatTheSystemKnowsAndTheTreeTheRest) {
  DriveInfo full;
  full.DiskNumber = 8;
  full.PnpDeviceId.Assign(u"USBSTOR\\DISK\\9");
  full.ParentDeviceId.Assign(u"USB\\VID_0A1B&PID_0014\\9");
  full.Removable = true;
  full.BridgeKind = kBridgeNvmeForm3;
  full.Vendor.Assign("QV");
  bus->Attach("virtual:full", std::make_shared<ScriptedTarget>(), full);
  // The newest drive is last in the list. Parent, removable flag, bridge kind and vendor are held
  // back although Attach was given them, so code under test has to find them out by other means.
  const auto listed = env.enumerator->ListDisks().back();
  EXPECT_EQ(listed.DiskNumber, 8);
  EXPECT_EQ(listed.PnpDeviceId.View(), u"USBSTOR\\DISK\\9");
  EXPECT_TRUE(listed.ParentDeviceId.Empty());
  EXPECT_FALSE(listed.Removable);
  EXPECT_EQ(listed.BridgeKind, 0u);
  EXPECT_TRUE(listed.Vendor.View().empty());

  DeviceTree::Parent parent;
  // The parent left out of the listing is available here, looked up by the PnP ID of the disk.
  ASSERT_TRUE(env.tree->FindParent(u"USBSTOR\\DISK\\9", parent));
  EXPECT_EQ(parent.id, u"USB\\VID_0A1B&PID_0014\\9");
  EXPECT_EQ(parent.removalPolicy, 3u);
  EXPECT_FALSE(env.tree->FindParent(u"USBSTOR\\DISK&VEN_QV\\123", parent));  // no parent given
}

TEST_F(Bus, ListenerMayUnsubscribeItself) {
  int calls = 0;
  int self = 0;
  self = env.changes->Subscribe([&](Change, const std::u16string&) {
    ++calls;
    env.changes->Unsubscribe(self);
  });
  bus->Detach("virtual:a");
  bus->Detach("virtual:b");
  // The second detach raises another event, which the listener no longer hears.
  EXPECT_EQ(calls, 1);
}

TEST(VirtualBus, StackOutlivingTheBusFindsNothing) {
  DeviceEnvironment env;
  {
    auto bus = virt::VirtualBus::Create();
    bus->Attach("virtual:x", std::make_shared<ScriptedTarget>(), DriveInfo{});
    env = bus->Environment();
  }
  DriveHandle h = kInvalidDriveHandle;
  // The enumerator and the tree keep the bus, so it still opens; once they go too, nothing does.
  EXPECT_EQ(env.platform->Open("virtual:x", h), 0u);
  env.platform->Close(h);
  // These two were the last owners of the bus. The change source is still held, and so is the
  // platform, yet the path stops opening, so neither of them keeps the bus alive.
  env.enumerator.reset();
  env.tree.reset();
  EXPECT_EQ(env.platform->Open("virtual:x", h), win_error::kFileNotFound);
}

}  // namespace
}  // namespace rle::testing
