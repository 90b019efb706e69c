#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "device/DriveClient.h"
#include "device/Enumeration.h"
#include "platform/virtual/VirtualBus.h"

namespace {

using namespace rle;

// A device that answers at once, or after a fixed latency per command.
class Device : public stack::CommandTarget {
 public:
  explicit Device(std::chrono::microseconds latency = {}) : latency_(latency) {}
  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& c) override {
    if (latency_.count() > 0) std::this_thread::sleep_for(latency_);
    stack::ScsiOutcome o;
    o.transferred = static_cast<std::uint32_t>(c.data.size());
    return o;
  }

 private:
  std::chrono::microseconds latency_;
};

// Host cost of one SCSI command through the client and the storage stack model (the device is free).
void BM_ScsiRoundTrip(benchmark::State& state) {
  auto bus = virt::VirtualBus::Create();
  bus->Attach("virtual:a", std::make_shared<Device>(), DriveInfo{});
  TDriveClientBase client(bus->Environment().platform);
  DriveInfo record = bus->Records().front();
  DriveHandle handle = kInvalidDriveHandle;
  client.OpenDrive(&record, &handle);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
  const std::uint8_t cdb[16] = {0xE2};
  std::uint8_t status = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        client.ExecuteSCSICommand(&handle, cdb, 16, 1, data.data(), static_cast<std::uint32_t>(data.size()), status));
  }
  client.CloseDrive(&handle);
}
BENCHMARK(BM_ScsiRoundTrip)->Arg(4)->Arg(119)->Arg(4096);

// Detecting N disks whose every command takes 2 ms: about the time of one disk, not N of them.
void BM_CheckDrives(benchmark::State& state) {
  auto bus = virt::VirtualBus::Create();
  for (int i = 0; i < state.range(0); ++i) {
    DriveInfo r;
    r.DiskNumber = i;
    r.BusType = kBusTypeUsb;
    r.InterfaceType.Assign(u"SCSI");
    bus->Attach("virtual:" + std::to_string(i), std::make_shared<Device>(std::chrono::milliseconds(2)), r);
  }
  TDriveClient client(bus->Environment(), false);
  for (auto _ : state) {
    DriveList list;
    EnumerateDrives(&client, &list, true);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_CheckDrives)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
