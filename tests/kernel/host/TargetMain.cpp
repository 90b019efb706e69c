// Serves a fresh demo drive of the vendor-command family as iSCSI LUN 0 on 127.0.0.1 for the kernel
// tier's guest. Prints "@@target port N" once listening, serves connections until its standard input
// closes, then prints what it saw ("@@target ..." lines): command counts by operation code, the vendor
// frames the drive took, and the drive's security state and user password count.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "host/IscsiTarget.h"
#include "virtualdrive/DriveState.h"
#include "virtualdrive/VirtualDrive.h"

int main() {
  using namespace rle;
  std::signal(SIGPIPE, SIG_IGN);
  auto drive = std::make_shared<vdrive::VirtualDrive>(vdrive::DemoVendorDrive());
  drive->SetBusType(1);  // the guest finds it on its SCSI bus, not on USB
  drive->PowerOn();
  iscsi::BlankDisk disk(drive);
  iscsi::Counters counters;

  std::uint16_t port = 0;
  const int listener = iscsi::ListenLoopback(port);
  if (listener < 0) {
    std::perror("target: listen");
    return 1;
  }
  std::printf("@@target port %u\n", port);
  std::fflush(stdout);

  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      char c;
      if (read(STDIN_FILENO, &c, 1) <= 0) break;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::string error;
    if (!iscsi::ServeConnection(connection, disk, counters, error)) std::printf("@@target error %s\n", error.c_str());
    close(connection);
    std::fflush(stdout);
  }

  std::printf("@@target commands %llu\n", static_cast<unsigned long long>(counters.commands));
  for (const auto& [opcode, count] : counters.byOpcode)
    std::printf("@@target opcode %02X %llu\n", opcode, static_cast<unsigned long long>(count));
  std::size_t frames = 0, continues = 0;
  for (const auto& frame : drive->ReceivedFrames()) (frame.code == 0x41 ? continues : frames)++;
  std::printf("@@target frames %zu continues %zu\n", frames, continues);
  const vdrive::DriveState state = drive->Snapshot();
  int passwords = 0;
  for (const auto& key : state.userPasswords) passwords += key.Registered() ? 1 : 0;
  std::printf("@@target security %s, master %s, user passwords %d\n", state.security.enabled ? "on" : "off",
              state.security.masterSet ? "set" : "unset", passwords);
  return 0;
}
