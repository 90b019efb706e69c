/*
 * Backs the system call table with the real libc calls, folding -1 and errno into one negative
 * result.
 */
#include "platform/linux/Syscalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rle::linuxdev {

namespace {
// Must directly follow the call, before errno can change; ENOENT, for example, comes back as -2.
int Result(int value) { return value < 0 ? -errno : value; }
}  // namespace

std::shared_ptr<const Syscalls> RealSyscalls() {
  // One shared table serves all callers; O_CLOEXEC keeps descriptors out of executed programs.
  static const auto real = std::make_shared<const Syscalls>(Syscalls{
      [](const std::string& path, int flags) { return Result(::open(path.c_str(), flags | O_CLOEXEC)); },
      [](int fd) { return Result(::close(fd)); },
      [](int fd, unsigned long request, void* arg) { return Result(::ioctl(fd, request, arg)); },
      [](int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return -errno;
        return static_cast<int>(st.st_mode);
      },
  });
  return real;
}

}  // namespace rle::linuxdev
