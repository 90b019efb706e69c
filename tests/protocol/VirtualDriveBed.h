#pragma once
// A virtual drive on a virtual bus, reached by the host through the whole stack (client, request
// layouts, storage stack model, bus), with a tap that records the CDBs on their way to the drive.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "platform/stack/CommandTarget.h"
#include "platform/virtual/VirtualBus.h"
#include "support/Clock.h"
#include "support/Utf.h"
#include "virtualdrive/DriveState.h"
#include "virtualdrive/VirtualDrive.h"

namespace rle::testbed {

// One CDB as it left the host, with the bytes it carried out (data-out commands only).
struct SentCdb {
  std::vector<std::uint8_t> cdb;
  stack::DataDirection direction;
  std::uint32_t length;
  std::vector<std::uint8_t> dataOut;
};

// Sits between the bus and the drive, passing every command through unchanged.
class Tap final : public stack::CommandTarget {
 public:
  explicit Tap(std::shared_ptr<vdrive::VirtualDrive> drive) : drive_(std::move(drive)) {}

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override {
    {
      std::lock_guard lock(mutex_);
      SentCdb sent{{command.cdb.begin(), command.cdb.end()},
                   command.direction,
                   static_cast<std::uint32_t>(command.data.size()),
                   {}};
      if (command.direction == stack::DataDirection::Out) sent.dataOut.assign(command.data.begin(), command.data.end());
      sent_.push_back(std::move(sent));
    }
    return drive_->ExecuteScsi(command);
  }
  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) override {
    return drive_->ExecuteNvmeAdmin(command);
  }

  std::vector<SentCdb> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  // Frames written with CDB 0xE3, in order (code 0x41 marks a continue).
  std::vector<std::vector<std::uint8_t>> Frames() const {
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& s : Sent())
      if (!s.cdb.empty() && s.cdb[0] == 0xE3) frames.push_back(s.dataOut);
    return frames;
  }
  int CountFrames(std::uint8_t code) const {
    int n = 0;
    for (const auto& f : Frames())
      if (!f.empty() && f[0] == code) ++n;
    return n;
  }

 private:
  std::shared_ptr<vdrive::VirtualDrive> drive_;
  mutable std::mutex mutex_;
  std::vector<SentCdb> sent_;
};

// The drive record as enumeration and the drive check leave it for a drive on the bus.
inline DriveInfo CheckedRecord(const virt::VirtualBus& bus, const std::string& path, const vdrive::DriveState& state) {
  for (DriveInfo record : bus.Records()) {
    if (Utf16ToUtf8(record.Path.View()) != path) continue;
    record.Vendor.Assign(state.presentation.vendor);
    record.Product.Assign(state.presentation.product);
    record.BridgeKind = state.presentation.bridgeForm;
    record.DeviceProtocol = state.presentation.bridgeForm == kBridgeAta ? kProtocolAta : kProtocolNvme;
    record.AtaSecuritySupported = state.family == vdrive::DriveFamily::DirectCommand;
    return record;
  }
  return DriveInfo{};
}

// A drive of either family attached to its own bus. The fake clock (auto mode) is the default
// clock for the bed's lifetime, so every wait of the host and the drive runs instantly.
class Bed {
 public:
  explicit Bed(vdrive::DriveState state = vdrive::DemoVendorDrive(), vdrive::VirtualDriveOptions options = {})
      : scoped_(clock_), bus_(virt::VirtualBus::Create()) {
    if (options.clock == nullptr) options.clock = &clock_;
    if (!options.wallClockStart) options.wallClockStart = 1'760'000'000;  // a fixed date in 2025
    drive_ = std::make_shared<vdrive::VirtualDrive>(state, options);
    tap_ = std::make_shared<Tap>(drive_);
    std::weak_ptr<virt::VirtualBus> weakBus = bus_;
    drive_->SetRemovalHandler([weakBus, path = path_] {
      if (auto bus = weakBus.lock()) bus->Detach(path);
    });
    bus_->Attach(path_, tap_, drive_->EnumerationRecord());
    record_ = std::make_unique<DriveInfo>(CheckedRecord(*bus_, path_, state));
  }

  FakeClock& Clock() { return clock_; }
  vdrive::VirtualDrive& Drive() { return *drive_; }
  Tap& Wire() { return *tap_; }
  virt::VirtualBus& Bus() { return *bus_; }
  std::shared_ptr<DevicePlatform> Platform() { return bus_->Environment().platform; }
  DriveInfo* Record() { return record_.get(); }

  // A client over the bus, for the catalogue functions.
  std::unique_ptr<TDriveClientBase> NewClient() {
    auto client = std::make_unique<TDriveClientBase>(Platform());
    client->AcceptAtaCheckCondition = true;
    return client;
  }

 private:
  FakeClock clock_{FakeClock::Mode::Auto};
  ScopedDefaultClock scoped_;
  std::shared_ptr<virt::VirtualBus> bus_;
  std::string path_ = "virtual:bed";
  std::shared_ptr<vdrive::VirtualDrive> drive_;
  std::shared_ptr<Tap> tap_;
  std::unique_ptr<DriveInfo> record_;
};

// An open handle on the bed's drive for the duration of a test.
class OpenHandle {
 public:
  OpenHandle(TDriveClientBase& client, const DriveInfo* record) : client_(client) {
    client_.OpenDrive(record, &handle_);
  }
  ~OpenHandle() {
    if (TDriveClientBase::IsDriveOpen(&handle_)) client_.CloseDrive(&handle_);
  }
  DriveHandle* Slot() { return &handle_; }

 private:
  TDriveClientBase& client_;
  DriveHandle handle_ = kInvalidDriveHandle;
};

}  // namespace rle::testbed
