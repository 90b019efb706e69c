/*
 * Gives the guest's tests their device environment and disk lists, reads the served drive's
 * command counters, drops privileges and waits for events. Detection goes through
 * GuestEnvironment, so the first call of either also installs the trace sink and the default
 * environment for the whole process. BecomeUser cannot be undone, so it belongs in a forked child.
 */
#include "GuestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <thread>

#include "device/Enumeration.h"
#include "kernel/host/IscsiTarget.h"
#include "platform/linux/LinuxDeviceEnvironment.h"
#include "platform/linux/SgIoTarget.h"
#include "support/DebugTrace.h"

namespace rle::kernel {

const DeviceEnvironment& GuestEnvironment() {
  static const DeviceEnvironment environment = [] {
    // Trace lines go to the console, where the host keeps them with the test's output.
    SetTraceSink(
        [](std::string_view line) { std::printf("trace: %.*s\n", static_cast<int>(line.size()), line.data()); });
    DeviceEnvironment made = linuxdev::MakeLinuxDeviceEnvironment();
    SetDeviceEnvironment(made);
    return made;
  }();
  return environment;
}

std::vector<DriveInfo> DetectDisks(bool runChecks) {
  TDriveClient client(GuestEnvironment(), false);
  DriveList list;
  EnumerateDrives(&client, &list, runChecks);
  std::vector<DriveInfo> disks;
  // Copied by value because the list and its client end with this function.
  for (const auto& record : list) disks.push_back(*record);
  return disks;
}

// The result points into the caller's vector and is valid as long as that vector is neither
// changed nor destroyed.
const DriveInfo* FindByBus(const std::vector<DriveInfo>& disks, std::uint16_t busType) {
  for (const DriveInfo& d : disks)
    if (d.BusType == busType) return &d;
  return nullptr;
}

const DriveInfo* FindByModel(const std::vector<DriveInfo>& disks, std::u16string_view model) {
  for (const DriveInfo& d : disks)
    if (d.Model.View() == model) return &d;
  return nullptr;
}

std::optional<std::array<std::uint32_t, 256>> TakenByDrive(const std::string& node) {
  const auto sys = linuxdev::RealSyscalls();
  const int fd = sys->open(node, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  linuxdev::SgIoTarget target(std::make_unique<linuxdev::DeviceFile>(sys, fd), {});
  using iscsi::BlankDisk;
  // READ BUFFER (10) in data mode. Bytes 6 to 8 hold the length, high byte first; byte 6 is fixed
  // at 0, so the length must stay below 65536.
  const std::uint8_t cdb[10] = {
      0x3C, 0x02, BlankDisk::kTakenBuffer, 0, 0, 0, 0, BlankDisk::kTakenBytes >> 8, BlankDisk::kTakenBytes & 0xFF, 0};
  std::array<std::uint8_t, BlankDisk::kTakenBytes> data{};
  stack::ScsiCommand command;
  command.cdb = cdb;
  command.direction = stack::DataDirection::In;
  command.data = data;
  const stack::ScsiOutcome outcome = target.ExecuteScsi(command);
  // A short transfer counts as a failure too: the buffer starts zeroed, so missing bytes would
  // pass for counts of zero.
  if (outcome.transportError != 0 || outcome.status != 0 || outcome.transferred != data.size()) return std::nullopt;
  std::array<std::uint32_t, 256> counts{};
  // Four bytes per operation code, high byte first: 00 00 01 02 is 258. The 256 counters need 1024
  // bytes of data.
  for (std::size_t op = 0; op < counts.size(); ++op)
    counts[op] = std::uint32_t{data[op * 4]} << 24 | std::uint32_t{data[op * 4 + 1]} << 16 |
                 std::uint32_t{data[op * 4 + 2]} << 8 | data[op * 4 + 3];
  return counts;
}

namespace {
// The kernel takes the 64-bit sets as two 32-bit halves, low half first. The inheritable sets stay
// empty.
bool SetCapabilities(std::uint64_t permitted, std::uint64_t effective) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  data[0].permitted = static_cast<std::uint32_t>(permitted);
  data[1].permitted = static_cast<std::uint32_t>(permitted >> 32);
  data[0].effective = static_cast<std::uint32_t>(effective);
  data[1].effective = static_cast<std::uint32_t>(effective >> 32);
  return syscall(SYS_capset, &header, data) == 0;
}
}  // namespace

// The order is fixed: groups and gid change while the process still has the right to change them,
// and the uid goes last. Setting the real, effective and saved ids together leaves no root id to
// return to.
bool BecomeUser(const std::vector<gid_t>& groups, bool rawio) {
  // Capabilities survive the change of uid only when asked for; then all but CAP_SYS_RAWIO go.
  if (setgroups(groups.size(), groups.data()) != 0 || prctl(PR_SET_KEEPCAPS, rawio ? 1 : 0, 0, 0, 0) != 0 ||
      setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
    return false;
  // The uid change clears the effective set even when the permitted one is kept, so CAP_SYS_RAWIO
  // has to be raised again here.
  const std::uint64_t keep = rawio ? std::uint64_t{1} << CAP_SYS_RAWIO : 0;
  return SetCapabilities(keep, keep);
}

std::uint64_t EffectiveCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  // A failed read reports every bit set, so a check for "no capabilities" fails instead of passing
  // by accident.
  if (syscall(SYS_capget, &header, data) != 0) return ~std::uint64_t{0};
  return std::uint64_t{data[1].effective} << 32 | data[0].effective;
}

void AskHost(const std::string& request) {
  std::fflush(stdout);
  // The leading newline puts the marker at the start of a line even if earlier output stopped in
  // the middle of one.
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
  // The deadline is tested when the dispatcher evaluates this condition, so the wait can overrun
  // by about one 20 ms tick, or longer if a handler is running.
  dispatcher.ServeUntil([&] { return done() || std::chrono::steady_clock::now() >= deadline; });
  stop = true;
  // The thread uses stop and the dispatcher by reference, so it must end before this function
  // returns.
  ticker.join();
  // Asked once more, so a condition met right at the deadline still counts; done must therefore
  // bear repeated calls.
  return done();
}

}  // namespace rle::kernel
