// Host cost of the vendor protocol against virtual drives: one command and a full table read next to
// the drive answering the same CDBs on its own, and drive probing of eight slow drives next to one.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "device/DriveClient.h"
#include "device/Enumeration.h"
#include "platform/virtual/VirtualBus.h"
#include "protocol/KTWSession.h"
#include "protocol/ProbeDrives.h"
#include "protocol/VendorCommands.h"
#include "support/Utf.h"
#include "virtualdrive/VirtualDrive.h"
#include "virtualdrive/VirtualDriveFactory.h"

namespace rle {
namespace {

// Drives on one bus, with their records as enumeration and the drive check leave them.
struct Rig {
  std::shared_ptr<virt::VirtualBus> bus = virt::VirtualBus::Create();
  std::vector<std::shared_ptr<vdrive::VirtualDrive>> drives;
  DriveList records;

  explicit Rig(int count, vdrive::VirtualDriveOptions options = {}) {
    for (int i = 0; i < count; ++i) {
      vdrive::DriveState state = vdrive::DemoVendorDrive();
      state.presentation.driveLetters = std::string(1, static_cast<char>('G' + i));
      state.presentation.serial = "QV-BENCH-" + std::to_string(i);
      drives.push_back(std::make_shared<vdrive::VirtualDrive>(state, options));
      vdrive::AttachToBus(*bus, "bench" + std::to_string(i), drives.back());
    }
    TDriveClient client(bus->Environment(), false);
    EnumerateDrives(&client, &records, true);
  }
  std::shared_ptr<DevicePlatform> Platform() { return bus->Environment().platform; }
  DriveList Copies() {
    DriveList copies;
    for (const auto& r : records) copies.push_back(std::make_unique<DriveInfo>(*r));
    return copies;
  }
};

// The drive alone, given the CDBs of one vendor command and its chunked reply, with no host stack.
void DriveAnswers(vdrive::VirtualDrive& drive, std::uint8_t code, const std::vector<std::uint8_t>& payload) {
  std::array<std::uint8_t, 512> frame{};
  frame[0] = code;
  frame[1] = 0xE8;
  frame[2] = 0x03;
  frame[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), frame.begin() + 5);
  std::uint8_t write[16] = {0xE3, 0, 0, 0, 0x38, 0, 0x01, 0, 0, 0xE1, 0, 0, 0, 0, 0, 0};
  write[12] = static_cast<std::uint8_t>(5 + payload.size());
  drive.ExecuteScsi({write, DataDirection::Out, std::span(frame.data(), 5 + payload.size())});
  const std::uint8_t status[16] = {0xE2, 0, 0, 0, 0xBA, 0, 0x01, 0, 0, 0, 0, 0, 4, 0, 0, 0};
  for (;;) {
    std::array<std::uint8_t, 4> count{};
    drive.ExecuteScsi({status, DataDirection::In, count});
    std::array<std::uint8_t, 119> chunk{};
    std::uint8_t read[16] = {0xE2, 0, 0, 0, 0xB8, 0, 0x01, 0, 0, 0, 0, 0, count[0], 0, 0, 0};
    drive.ExecuteScsi({read, DataDirection::In, std::span(chunk.data(), count[0])});
    if ((chunk[0] & 0xC0) == 0x80) return;
    std::array<std::uint8_t, 5> next{0x41, 0xE8, 0x03, 0, 0};
    std::uint8_t more[16] = {0xE3, 0, 0, 0, 0x38, 0, 0x01, 0, 0, 0xE1, 0, 0, 5, 0, 0, 0};
    drive.ExecuteScsi({more, DataDirection::Out, next});
  }
}

void BM_VendorCommandDriveOnly(benchmark::State& state) {
  Rig rig(1);
  for (auto _ : state) DriveAnswers(*rig.drives[0], 0x1E, {});
}
BENCHMARK(BM_VendorCommandDriveOnly);

void BM_VendorCommandThroughHost(benchmark::State& state) {
  Rig rig(1);
  TDriveClient client(DeviceEnvironment{rig.Platform(), nullptr, nullptr, nullptr}, false);
  client.AcceptAtaCheckCondition = true;
  DriveHandle handle = kInvalidDriveHandle;
  client.OpenDrive(rig.records[0].get(), &handle);
  VendorStatus status;
  for (auto _ : state) {
    if (VcReadStatus(&client, &handle, status) != kResultSuccess) state.SkipWithError("status read failed");
  }
  client.CloseDrive(&handle);
}
BENCHMARK(BM_VendorCommandThroughHost);

// Twenty user passwords with full 120-byte comments: the largest image the drive compresses least.
void FillUserPasswords(Rig& rig) {
  TKTWSession session(false, rig.records[0].get(), rig.Platform());
  session.RefreshStatus();
  for (int slot = 0; slot < 20; ++slot) {
    std::string comment;
    for (int i = 0; comment.size() < 120; ++i) comment += std::to_string(slot * 7919 + i * 104729);
    comment.resize(120);
    session.RegisterUserPassword(slot, "password-" + std::to_string(slot * 31), comment, 86400, {});
  }
}

void BM_TableReadDriveOnly(benchmark::State& state) {
  Rig rig(1);
  FillUserPasswords(rig);
  std::vector<std::uint8_t> payload(34, 0);
  payload[0] = 2;
  for (auto _ : state) DriveAnswers(*rig.drives[0], 0x42, payload);
}
BENCHMARK(BM_TableReadDriveOnly);

void BM_TableReadThroughSession(benchmark::State& state) {
  Rig rig(1);
  FillUserPasswords(rig);
  TKTWSession session(false, rig.records[0].get(), rig.Platform());
  session.RefreshStatus();
  for (auto _ : state) {
    if (session.ReadUserPasswordList() != kResultSuccess || session.UserPasswordCount() != 20)
      state.SkipWithError("table read failed");
  }
}
BENCHMARK(BM_TableReadThroughSession);

// Drives whose controller answers each vendor command 300 ms after it arrives (real time).
void BM_ProbeSlowDrives(benchmark::State& state) {
  vdrive::VirtualDriveOptions slow;
  slow.replyDelayMs = 300;
  Rig rig(static_cast<int>(state.range(0)), slow);
  for (auto _ : state) {
    DriveList drives = rig.Copies();
    SessionList sessions;
    ProbeDrives(drives, sessions, false, rig.Platform());
    if (sessions.size() != rig.records.size()) state.SkipWithError("a drive was not kept");
  }
}
BENCHMARK(BM_ProbeSlowDrives)->Arg(1)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace rle
