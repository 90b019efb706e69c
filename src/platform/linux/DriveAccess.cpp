/*
 * Finds out whether a drive can be given vendor commands and turns whatever is missing into
 * sentences for the user. CheckDriveAccess judges this process by opening the node and reading its
 * capabilities through an AccessProbe, while CheckHelperAccess judges by one trial open through
 * the helper process. AccessProblemsOfSupportedModels chooses between them once for the whole
 * list, by whether a helper is in use, and collects the problems of matching drives. Both checks
 * return early with an empty problem list when nothing is missing.
 */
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

#include "device/SupportedModel.h"
#include "platform/linux/HelperClient.h"
#include "support/Utf.h"

namespace rle::linuxdev {

namespace {
// An id without an account entry is shown as its number. The name is copied into the returned
// string because getpwuid may reuse its storage on the next call.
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
  probe.openNode = [](const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
  probe.describeNode = [](const std::string& node) -> std::optional<NodeOwner> {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) return std::nullopt;
    char mode[8];
    // The mask drops the file type bits: a block device with st_mode 060640 gives "0640". Four
    // octal digits and the terminator fit the buffer.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return NodeOwner{OwnerName(st.st_uid), GroupName(st.st_gid), mode};
  };
  probe.executable = [] {
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("<program>");
  };
  return probe;
}

// Reads the hexadecimal mask after "CapEff:" and tests one bit. A mask of 0000000000200000 has bit
// 21 set, so capability 21 is present and 17 is not. A missing line or unreadable number counts as
// no capability.
bool HasEffectiveCapability(std::string_view processStatus, int capability) {
  constexpr std::string_view kKey = "CapEff:";
  const auto at = processStatus.find(kKey);
  // The range check keeps the shift below within the 64 bits of the mask.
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

  const int error = probe.openNode(node);
  out.nodeOpens = error == 0;
  // The capability is read even when the open failed, so one run reports both shortfalls. The
  // sentences below state what is missing first, then the ways to fix it.
  out.capability = HasEffectiveCapability(probe.processStatus(), capability);
  if (out.Ok()) return out;

  std::vector<Sentence>& say = out.problem;
  if (!out.nodeOpens) {
    if (const auto owner = probe.describeNode(node))
      say.push_back({"ID_ACCESS_NODE_OWNED", {node, std::strerror(error), owner->owner, owner->group, owner->mode}});
    else
      say.push_back({"ID_ACCESS_NODE_NOT_READABLE", {node, std::strerror(error)}});
  }
  if (!out.capability) say.push_back({"ID_ACCESS_NO_CAPABILITY", {capName}});
  say.push_back({"ID_ACCESS_FIX_AS_ROOT", {}});
  if (!out.nodeOpens) say.push_back({"ID_ACCESS_FIX_UDEV_RULE", {}});
  // The program itself never gets the capability: it would refuse to start with it.
  if (!out.capability) say.push_back({"ID_ACCESS_FIX_INSTALL_HELPER", {capSet}});
  return out;
}

// Each call of the returned function starts a new helper for one open. The target lives only
// inside the call; when it goes, its channel closes and the helper is waited for.
HelperOpen RealHelperOpen(const std::string& helperPath) {
  return [helperPath](const std::string& node) {
    HelperOpenResult result;
    auto channel = StartHelper(helperPath, result.startError);
    // The code is still 0 here, so callers must look at startError before they trust it.
    if (!channel) return result;
    std::shared_ptr<HelperTarget> target;
    result.code = HelperTarget::Open(std::move(channel), node, NodeIdentity{}, target, &result.text);
    return result;
  };
}

DriveAccess CheckHelperAccess(const DriveInfo& drive, const HelperOpen& open, const std::string& helperPath,
                              const std::string& user) {
  DriveAccess out;
  const std::string node = Utf16ToUtf8(drive.Path.View());
  const HelperOpenResult result = open(node);
  out.capability = result.startError == 0;
  out.nodeOpens = out.capability && result.code == kResultSuccess;
  if (out.Ok()) return out;

  std::vector<Sentence>& say = out.problem;
  const auto joinGroup = [&] {
    say.push_back({"ID_ACCESS_FIX_RUN_ONCE", {}});
    say.push_back({"ID_ACCESS_FIX_JOIN_GROUP", {user}});
    say.push_back({"ID_ACCESS_LOG_IN_AGAIN", {}});
  };
  if (result.startError == EACCES || result.startError == EPERM) {
    say.push_back({"ID_HELPER_NOT_MEMBER", {helperPath}});
    joinGroup();
  } else if (result.startError != 0) {
    say.push_back({"ID_HELPER_CANNOT_START", {helperPath, std::strerror(result.startError)}});
    // Access denied alone does not lead here: the helper's text must contain this phrase. If its
    // wording changes, the refusal falls through to the general branch below.
    say.push_back({"ID_HELPER_REINSTALL", {}});
  } else if (result.code == win_error::kAccessDenied && result.text.find("no permission") != std::string::npos) {
    say.push_back({"ID_HELPER_NO_PERMISSION", {node}});
    say.push_back({"ID_HELPER_FIX_AT_SEAT", {}});
    say.push_back({"ID_HELPER_REPLUG", {}});
    say.push_back({"ID_HELPER_FIX_AWAY", {}});
    joinGroup();
  } else {
    // A helper that ends without a valid answer leaves no text, only a general failure, which is
    // shown as "error 31".
    say.push_back(
        {"ID_HELPER_REFUSED", {node, result.text.empty() ? "error " + std::to_string(result.code) : result.text}});
  }
  return out;
}

std::vector<std::vector<Sentence>> AccessProblemsOfSupportedModels(const std::vector<DriveInfo>& drives,
                                                                   const AccessProbe& probe) {
  std::vector<std::vector<Sentence>> out;
  const auto helper = InstalledDriveHelper();
  std::string user = "$USER";
  // The real user id names the account that ran the program. Without an account entry the literal
  // "$USER" stays in the sentence.
  if (const passwd* p = ::getpwuid(::getuid())) user = p->pw_name;
  for (const DriveInfo& drive : drives) {
    if (drive.Model.View() != model::kSecureSsd.wideModel) continue;
    DriveAccess access =
        helper ? CheckHelperAccess(drive, RealHelperOpen(*helper), *helper, user) : CheckDriveAccess(drive, probe);
    if (!access.Ok()) out.push_back(std::move(access.problem));
  }
  return out;
}

}  // namespace rle::linuxdev
