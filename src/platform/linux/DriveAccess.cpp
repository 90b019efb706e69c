#include "platform/linux/DriveAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/Utf.h"

namespace rle::linuxdev {

namespace {
std::string OwnerName(uid_t uid) {
  if (const passwd* p = ::getpwuid(uid)) return p->pw_name;
  return std::to_string(uid);
}
std::string GroupName(gid_t gid) {
  if (const group* g = ::getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}
}  // namespace

AccessProbe RealAccessProbe() {
  AccessProbe probe;
  probe.openReadWrite = [](const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  };
  probe.processStatus = [] {
    std::ifstream in("/proc/self/status");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  probe.describeNode = [](const std::string& node) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) return std::string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "owner " + OwnerName(st.st_uid) + ", group " + GroupName(st.st_gid) + ", mode " + mode;
  };
  probe.executable = [] {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("<program>");
  };
  return probe;
}

bool HasEffectiveCapability(std::string_view processStatus, int capability) {
  constexpr std::string_view kKey = "CapEff:";
  const auto at = processStatus.find(kKey);
  if (at == std::string_view::npos || capability < 0 || capability > 63) return false;
  const std::string value(processStatus.substr(at + kKey.size(), 40));
  unsigned long long mask = 0;
  if (std::sscanf(value.c_str(), "%llx", &mask) != 1) return false;
  return (mask >> capability) & 1;
}

DriveAccess CheckDriveAccess(const DriveInfo& drive, const AccessProbe& probe) {
  DriveAccess out;
  const std::string node = Utf16ToUtf8(drive.Path.View());
  const bool nvme = drive.BusType == kBusTypeNvme;
  const int capability = nvme ? kCapSysAdmin : kCapSysRawio;
  const char* capName = nvme ? "CAP_SYS_ADMIN" : "CAP_SYS_RAWIO";
  const char* capSet = nvme ? "cap_sys_admin+ep" : "cap_sys_rawio+ep";

  const int error = probe.openReadWrite(node);
  out.nodeWritable = error == 0;
  out.capability = HasEffectiveCapability(probe.processStatus(), capability);
  if (out.Ok()) return out;

  std::string text;
  if (!out.nodeWritable) {
    const std::string about = probe.describeNode(node);
    text += "Cannot open " + node + " for reading and writing: " + std::strerror(error);
    if (!about.empty()) text += " (" + about + ")";
    text += ".\n";
  }
  if (!out.capability)
    text += std::string("This program lacks ") + capName + ", which the drive's vendor commands need.\n";
  text += "To fix it, either run the program as root (for example with sudo), or once as root:\n";
  if (!out.nodeWritable)
    text += "  install packaging/linux/99-registerle.rules into /etc/udev/rules.d/, run "
            "\"groupadd -f registerle\", \"usermod -aG registerle <user>\" and "
            "\"udevadm control --reload && udevadm trigger\", log in again and re-plug the drive;\n";
  if (!out.capability) text += std::string("  setcap ") + capSet + " " + probe.executable() + "\n";
  out.message = text;
  return out;
}

std::vector<std::string> AccessProblemsOfSupportedModels(const std::vector<DriveInfo>& drives,
                                                         const AccessProbe& probe) {
  std::vector<std::string> out;
  for (const DriveInfo& drive : drives) {
    if (drive.Model.View() != u"QV-DKL") continue;
    DriveAccess access = CheckDriveAccess(drive, probe);
    if (!access.Ok()) out.push_back(std::move(access.message));
  }
  return out;
}

}  // namespace rle::linuxdev
