#pragma once
// A virtual drive on a virtual bus, reached by the host through the whole stack (client, request
// layouts, storage stack model, bus), with a tap that records the CDBs on their way to the drive.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "device/Enumeration.h"
#include "platform/stack/CommandTarget.h"
#include "platform/virtual/VirtualBus.h"
#include "support/Clock.h"
#include "support/Utf.h"
#include "virtualdrive/DriveState.h"
#include "virtualdrive/VirtualDrive.h"

namespace rle::testbed {

// A zero-padded text field of N bytes.
template <std::size_t N>
std::array<std::uint8_t, N> Field(std::string_view text) {
  std::array<std::uint8_t, N> field{};
  std::memcpy(field.data(), text.data(), std::min(N, text.size()));
  return field;
}

// A fault plan built by a small function: Plan([](auto& p) { p.lostReplies = 1; }).
inline vdrive::FaultPlan Plan(void (*set)(vdrive::FaultPlan&)) {
  vdrive::FaultPlan plan;
  set(plan);
  return plan;
}

// One CDB as it left the host, with the bytes it carried out (data-out commands only).
struct SentCdb {
  std::vector<std::uint8_t> cdb;
  DataDirection direction;
  std::uint32_t length;
  std::vector<std::uint8_t> dataOut;
};

// Sits between the bus and the drive, passing every command through unchanged.
class Tap final : public stack::CommandTarget {
 public:
  explicit Tap(std::shared_ptr<vdrive::VirtualDrive> drive) : drive_(std::move(drive)) {}

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override {
    std::lock_guard lock(mutex_);
    SentCdb sent{{command.cdb.begin(), command.cdb.end()},
                 command.direction,
                 static_cast<std::uint32_t>(command.data.size()),
                 {}};
    if (command.direction == DataDirection::Out) sent.dataOut.assign(command.data.begin(), command.data.end());
    sent_.push_back(std::move(sent));
    stack::ScsiOutcome answered;
    if (Override(command, answered)) return answered;
    return drive_->ExecuteScsi(command);
  }

  // Answers the next vendor command with `code` (and, unless -1, first payload byte `selector`) in
  // place of the drive, with `reply` as its reply data in chunks of 118 bytes: a drive that sends a
  // broken image. The drive itself never sees that command.
  void OverrideReply(std::uint8_t code, int selector, std::vector<std::uint8_t> reply) {
    std::lock_guard lock(mutex_);
    override_ = {true, false, code, selector, {}, 0};
    for (std::size_t at = 0; at == 0 || at < reply.size(); at += 118) {
      const std::size_t n = std::min<std::size_t>(118, reply.size() - at);
      std::vector<std::uint8_t> chunk{0xC1};
      chunk.insert(chunk.end(), reply.begin() + static_cast<std::ptrdiff_t>(at),
                   reply.begin() + static_cast<std::ptrdiff_t>(at + n));
      override_.chunks.push_back(std::move(chunk));
      if (reply.empty()) break;
    }
    override_.chunks.back()[0] = 0x81;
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
  struct Substitute {
    bool armed = false;
    bool serving = false;
    std::uint8_t code = 0;
    int selector = -1;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::size_t next = 0;
  };

  bool Override(const stack::ScsiCommand& c, stack::ScsiOutcome& out) {
    Substitute& o = override_;
    if (!o.armed || c.cdb.size() < 16) return false;
    const bool write = c.cdb[0] == 0xE3 && c.data.size() >= 5;
    if (!o.serving) {
      if (!write || c.data[0] != o.code || (o.selector >= 0 && (c.data.size() < 6 || c.data[5] != o.selector)))
        return false;
      o.serving = true;
      out.transferred = static_cast<std::uint32_t>(c.data.size());
      return true;
    }
    if (write && c.data[0] == 0x41) {
      ++o.next;
    } else if (c.cdb[0] == 0xE2 && c.cdb[4] == 0xBA && c.data.size() >= 4) {
      const auto n = static_cast<std::uint32_t>(o.chunks[o.next].size());
      for (int i = 0; i < 4; ++i) c.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    } else if (c.cdb[0] == 0xE2 && c.cdb[4] == 0xB8) {
      const auto& chunk = o.chunks[o.next];
      std::copy_n(chunk.begin(), std::min(chunk.size(), c.data.size()), c.data.begin());
      if (o.next + 1 == o.chunks.size()) o = {};
    } else {
      return false;
    }
    out.transferred = static_cast<std::uint32_t>(c.data.size());
    return true;
  }

  std::shared_ptr<vdrive::VirtualDrive> drive_;
  mutable std::mutex mutex_;
  std::vector<SentCdb> sent_;
  Substitute override_;
};

// The drive record as enumeration and the drive check leave it for a drive on the bus.
inline DriveInfo DetectedRecord(virt::VirtualBus& bus, const std::string& path) {
  TDriveClient client(bus.Environment(), false);
  DriveList list;
  EnumerateDrives(&client, &list, true);
  for (const auto& record : list)
    if (record && Utf16ToUtf8(record->Path.View()) == path) return *record;
  return DriveInfo{};
}

// Drives of either family attached to one bus (the first one made with the bed). The fake clock
// (auto mode) is the default clock for the bed's lifetime, so every wait of the host and the drives
// runs instantly.
class Bed {
 public:
  explicit Bed(vdrive::DriveState state = vdrive::DemoVendorDrive(), vdrive::VirtualDriveOptions options = {})
      : scoped_(clock_), bus_(virt::VirtualBus::Create()) {
    AddDrive(std::move(state), options);
  }

  // Attaches another drive under "virtual:bed<N>"; give each drive its own letter (or none).
  std::size_t AddDrive(vdrive::DriveState state, vdrive::VirtualDriveOptions options = {}) {
    if (options.clock == nullptr) options.clock = &clock_;
    if (!options.wallClockStart) options.wallClockStart = 1'760'000'000;  // a fixed date in 2025
    Slot slot;
    slot.path = "virtual:bed" + std::to_string(slots_.size());
    slot.drive = std::make_shared<vdrive::VirtualDrive>(state, options);
    slot.tap = std::make_shared<Tap>(slot.drive);
    std::weak_ptr<virt::VirtualBus> weakBus = bus_;
    slot.drive->SetRemovalHandler([weakBus, path = slot.path] {
      if (auto bus = weakBus.lock()) bus->Detach(path);
    });
    bus_->Attach(slot.path, slot.tap, slot.drive->EnumerationRecord());
    slot.record = std::make_unique<DriveInfo>(DetectedRecord(*bus_, slot.path));
    for (auto& other : slots_) other.tap->Clear();
    slot.tap->Clear();  // tests see only what they send
    slots_.push_back(std::move(slot));
    return slots_.size() - 1;
  }

  FakeClock& Clock() { return clock_; }
  vdrive::VirtualDrive& Drive(std::size_t i = 0) { return *slots_.at(i).drive; }
  Tap& Wire(std::size_t i = 0) { return *slots_.at(i).tap; }
  virt::VirtualBus& Bus() { return *bus_; }
  std::shared_ptr<DevicePlatform> Platform() { return bus_->Environment().platform; }
  DriveInfo* Record(std::size_t i = 0) { return slots_.at(i).record.get(); }
  // A fresh copy of a drive's record, as a drive list holds it.
  std::unique_ptr<DriveInfo> NewRecord(std::size_t i) { return std::make_unique<DriveInfo>(*Record(i)); }

  // A client over the bus, for the catalogue functions.
  std::unique_ptr<TDriveClientBase> NewClient() {
    auto client = std::make_unique<TDriveClientBase>(Platform());
    client->AcceptAtaCheckCondition = true;
    return client;
  }

 private:
  struct Slot {
    std::string path;
    std::shared_ptr<vdrive::VirtualDrive> drive;
    std::shared_ptr<Tap> tap;
    std::unique_ptr<DriveInfo> record;
  };

  FakeClock clock_{FakeClock::Mode::Auto};
  ScopedDefaultClock scoped_;
  std::shared_ptr<virt::VirtualBus> bus_;
  std::vector<Slot> slots_;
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
