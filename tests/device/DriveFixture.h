#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/DriveClient.h"
#include "device/ScriptedTarget.h"
#include "platform/virtual/VirtualBus.h"

namespace rle::testing {

// One scripted drive on a virtual bus, a client that reaches it through the storage stack model (with
// every request captured on the way), and an open handle.
class DriveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    record.DiskNumber = 4;
    record.BusType = kBusTypeUsb;
    record.InterfaceType.Assign(u"SCSI");
    bus->Attach("virtual:A", target, record);
    record = bus->Records().front();
    platform = std::make_shared<CapturingPlatform>(bus->Environment().platform);
    client = std::make_unique<TDriveClientBase>(platform);
    client->SetLogSink([this](const std::string& text) { log.push_back(text); });
    ASSERT_EQ(client->OpenDrive(&record, &handle), 0u);
  }
  void TearDown() override { client->CloseDrive(&handle); }

  std::shared_ptr<virt::VirtualBus> bus = virt::VirtualBus::Create();
  std::shared_ptr<ScriptedTarget> target = std::make_shared<ScriptedTarget>();
  DriveInfo record;
  std::shared_ptr<CapturingPlatform> platform;
  std::unique_ptr<TDriveClientBase> client;
  DriveHandle handle = kInvalidDriveHandle;
  std::vector<std::string> log;
};

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

}  // namespace rle::testing
