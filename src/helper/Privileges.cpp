#include "helper/Privileges.h"

#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace rle::helper {

namespace {
struct CapFree {
  void operator()(void* p) const { cap_free(p); }
};

bool InSet(cap_t caps, cap_flag_t set, cap_value_t value) {
  cap_flag_value_t on = CAP_CLEAR;
  return cap_get_flag(caps, value, set, &on) == 0 && on == CAP_SET;
}
}  // namespace

bool DropPrivileges(std::string& error) {
  std::unique_ptr<_cap_struct, CapFree> current(cap_get_proc());
  if (!current) {
    error = std::string("cannot read capabilities: ") + std::strerror(errno);
    return false;
  }
  const bool rawio = InSet(current.get(), CAP_PERMITTED, CAP_SYS_RAWIO);
  // Root (or anyone holding CAP_SETPCAP) can also shrink the bounding set.
  if (InSet(current.get(), CAP_EFFECTIVE, CAP_SETPCAP)) {
    for (cap_value_t c = 0; c <= CAP_LAST_CAP; ++c)
      if (c != CAP_SYS_RAWIO && cap_drop_bound(c) != 0 && errno != EINVAL) {
        error = std::string("cannot shrink the bounding set: ") + std::strerror(errno);
        return false;
      }
  }
  if (CAP_AMBIENT_SUPPORTED() && cap_reset_ambient() != 0) {
    error = std::string("cannot clear ambient capabilities: ") + std::strerror(errno);
    return false;
  }
  std::unique_ptr<_cap_struct, CapFree> wanted(cap_init());
  const cap_value_t keep[] = {CAP_SYS_RAWIO};
  if (rawio && (cap_set_flag(wanted.get(), CAP_PERMITTED, 1, keep, CAP_SET) != 0 ||
                cap_set_flag(wanted.get(), CAP_EFFECTIVE, 1, keep, CAP_SET) != 0)) {
    error = "cannot build the capability set";
    return false;
  }
  if (cap_set_proc(wanted.get()) != 0) {
    error = std::string("cannot drop capabilities: ") + std::strerror(errno);
    return false;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    error = std::string("cannot lock privileges: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::string CapabilityText() {
  std::unique_ptr<_cap_struct, CapFree> current(cap_get_proc());
  if (!current) return "?";
  std::unique_ptr<char, CapFree> text(cap_to_text(current.get(), nullptr));
  return text ? std::string(text.get()) : std::string("?");
}

bool HasRawIo() {
  std::unique_ptr<_cap_struct, CapFree> current(cap_get_proc());
  return current && InSet(current.get(), CAP_EFFECTIVE, CAP_SYS_RAWIO);
}

bool HasOtherCapabilities() {
  std::unique_ptr<_cap_struct, CapFree> current(cap_get_proc());
  if (!current) return true;
  for (cap_value_t c = 0; c <= CAP_LAST_CAP; ++c)
    if (c != CAP_SYS_RAWIO && (InSet(current.get(), CAP_EFFECTIVE, c) || InSet(current.get(), CAP_PERMITTED, c) ||
                               InSet(current.get(), CAP_INHERITABLE, c)))
      return true;
  return false;
}

void CloseDescriptorsFrom(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  for (int fd = first; fd < 1024; ++fd) ::close(fd);
}

}  // namespace rle::helper
