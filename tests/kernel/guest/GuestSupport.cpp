#include "GuestSupport.h"

#include <atomic>
#include <thread>

#include "device/Enumeration.h"
#include "platform/linux/LinuxDeviceEnvironment.h"
#include "support/DebugTrace.h"

namespace rle::kernel {

const DeviceEnvironment& GuestEnvironment() {
  static const DeviceEnvironment environment = [] {
    // Trace lines go to the console, where the host keeps them with the test's output.
    SetTraceSink([](std::string_view line) { std::printf("trace: %.*s\n", static_cast<int>(line.size()), line.data()); });
    DeviceEnvironment made = linuxdev::MakeLinuxDeviceEnvironment();
    SetDeviceEnvironment(made);
    return made;
  }();
  return environment;
}

std::vector<DriveInfo> DetectDisks() {
  TDriveClient client(GuestEnvironment(), false);
  DriveList list;
  EnumerateDrives(&client, &list, true);
  std::vector<DriveInfo> disks;
  for (const auto& record : list) disks.push_back(*record);
  return disks;
}

const DriveInfo* FindByBus(const std::vector<DriveInfo>& disks, std::uint16_t busType) {
  for (const DriveInfo& d : disks)
    if (d.BusType == busType) return &d;
  return nullptr;
}

void AskHost(const std::string& request) {
  std::fflush(stdout);
  std::printf("\n@@rle host %s\n", request.c_str());
  std::fflush(stdout);
}

bool ServeUntil(LoopDispatcher& dispatcher, int timeoutMs, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::atomic<bool> stop{false};
  // Wakes the dispatcher now and then so the deadline is seen without any request arriving.
  std::thread ticker([&] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      dispatcher.Wake();
    }
  });
  dispatcher.ServeUntil([&] { return done() || std::chrono::steady_clock::now() >= deadline; });
  stop = true;
  ticker.join();
  return done();
}

}  // namespace rle::kernel
