#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The system calls the Linux device layer makes, behind one injectable table, so that tests check
// request headers and error handling without root or hardware.
namespace rle::linuxdev {

// Every function returns its non-negative result, or -errno on failure.
struct Syscalls {
  std::function<int(const std::string& path, int flags)> open;
  std::function<int(int fd)> close;
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;
  std::function<int(int fd)> fileMode;  // st_mode of the open file
};

std::shared_ptr<const Syscalls> RealSyscalls();

// Owns one open descriptor and closes it through the same table.
class DeviceFile {
 public:
  DeviceFile(std::shared_ptr<const Syscalls> sys, int fd) : sys_(std::move(sys)), fd_(fd) {}
  ~DeviceFile() {
    if (fd_ >= 0) sys_->close(fd_);
  }
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  int Fd() const { return fd_; }
  const Syscalls& Sys() const { return *sys_; }

 private:
  std::shared_ptr<const Syscalls> sys_;
  int fd_;
};

// Commands carry whole seconds; the kernel takes milliseconds. Below one second counts as one, the way
// the drive client treats its own timeout setting, so no command falls back to the kernel's minute.
inline std::uint32_t CommandTimeoutMs(std::uint32_t seconds) {
  if (seconds < 1) seconds = 1;
  constexpr std::uint32_t kMaxSeconds = UINT32_MAX / 1000;
  return seconds > kMaxSeconds ? UINT32_MAX : seconds * 1000;
}

}  // namespace rle::linuxdev
