#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "support/LoopDispatcher.h"
#include "support/Utf.h"

// Shared by the tests that run inside the kernel tier's guest: the machine's environment, detection
// as the front ends run it, and requests to the host that drives the guest.
namespace rle::kernel {

// The Linux environment of this guest, made once and installed as the default.
const DeviceEnvironment& GuestEnvironment();

// Enumeration with the drive checks, as detection runs it; the records by value. Without the checks,
// the enumerator's records alone (quicker, when path, model and bus are all a test needs).
std::vector<DriveInfo> DetectDisks(bool runChecks = true);

// The first record of this bus type, or null.
const DriveInfo* FindByBus(const std::vector<DriveInfo>& disks, std::uint16_t busType);

// The served drive: the virtual drive the host's iSCSI target hands to the guest's SCSI stack.
inline constexpr std::u16string_view kServedModel = u"QV-DKL";
const DriveInfo* FindByModel(const std::vector<DriveInfo>& disks, std::u16string_view model);

// How many CDBs of each operation code the served drive has taken so far, as the host's target counts
// them (what the guest kernel or a helper stopped never gets there); nothing when they cannot be read.
std::optional<std::array<std::uint32_t, 256>> TakenByDrive(const std::string& node);

inline constexpr uid_t kNobody = 65534;

// Makes this process an ordinary user: uid and gid "nobody" with `groups` as its supplementary groups,
// holding no capability, or CAP_SYS_RAWIO alone when `rawio`. False when a step fails.
bool BecomeUser(const std::vector<gid_t>& groups, bool rawio);
// The effective capabilities of this process (bit n: capability n).
std::uint64_t EffectiveCapabilities();

// Runs `body` in a forked child and returns the report it filled: for what must not happen in this
// process (a change of user, capabilities dropped for good).
template <typename Report>
Report InChild(const std::function<void(Report&)>& body) {
  static_assert(std::is_trivially_copyable_v<Report>);
  Report report{};
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return report;
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    close(fds[0]);
    close(fds[1]);
    return report;
  }
  if (pid == 0) {
    close(fds[0]);
    body(report);
    const ssize_t written = write(fds[1], &report, sizeof report);
    std::fflush(stdout);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  close(fds[1]);
  std::size_t got = 0;
  for (ssize_t n;
       got < sizeof report && (n = read(fds[0], reinterpret_cast<char*>(&report) + got, sizeof report - got)) > 0;)
    got += static_cast<std::size_t>(n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, sizeof report) << "the child sent no report";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return report;
}

// Asks the host to do something to the guest's hardware ("unplug-usb", "replug-usb", ...). The host
// acts on it after reading the line; the caller waits for the effect.
void AskHost(const std::string& request);

// Serves the dispatcher on this (its UI) thread until `done` holds or `timeoutMs` passed; true when done.
bool ServeUntil(LoopDispatcher& dispatcher, int timeoutMs, const std::function<bool()>& done);

inline std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

}  // namespace rle::kernel
