#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/DriveInfo.h"
#include "support/ResultCodes.h"
#include "support/Sentence.h"

// Whether this process may send the drive's vendor commands, and if not, what exactly is missing.
// Vendor CDBs through SG_IO need a node this process can open and CAP_SYS_RAWIO (the kernel lets other
// users send only a short list of standard commands); NVMe admin commands need CAP_SYS_ADMIN. Nodes are
// opened read-only: with CAP_SYS_RAWIO the kernel carries every command on such a descriptor, so the
// udev rule gives the group no right to write the drive's blocks.
namespace rle::linuxdev {

inline constexpr int kCapSysRawio = 17;
inline constexpr int kCapSysAdmin = 21;

// Who may open a device node: owner and group names, the permission bits in octal ("0640").
struct NodeOwner {
  std::string owner;
  std::string group;
  std::string mode;
};

// What the check asks of the system; injectable for tests.
struct AccessProbe {
  std::function<int(const std::string& node)> openNode;  // 0, or the errno of open(O_RDONLY)
  std::function<std::string()> processStatus;            // the text of /proc/self/status
  std::function<std::optional<NodeOwner>(const std::string& node)> describeNode;
  std::function<std::string()> executable;  // this program's path
};
AccessProbe RealAccessProbe();

struct DriveAccess {
  bool nodeOpens = false;
  bool capability = false;  // CAP_SYS_RAWIO, or CAP_SYS_ADMIN for an NVMe disk
  // Empty when nothing is missing; otherwise what is missing and how to fix it, a line each.
  std::vector<Sentence> problem;
  bool Ok() const { return nodeOpens && capability; }
};

// The effective capability bit from a /proc/<pid>/status text (CapEff, hexadecimal).
bool HasEffectiveCapability(std::string_view processStatus, int capability);

DriveAccess CheckDriveAccess(const DriveInfo& drive, const AccessProbe& probe = RealAccessProbe());

// With the drive helper installed: what happened when the helper was asked to open a node.
struct HelperOpenResult {
  int startError = 0;   // errno of starting the helper; 0 when it started
  ResultCode code = 0;  // the helper's answer to the open
  std::string text;     // its reason when it refused
};
using HelperOpen = std::function<HelperOpenResult(const std::string& node)>;
HelperOpen RealHelperOpen(const std::string& helperPath);

// The same judgement through the helper: this process needs no capability, the helper needs to start
// and to open the node with this user's rights (the udev rule gives the person at the machine and
// the group registerle access). `user` names the account in the fix.
DriveAccess CheckHelperAccess(const DriveInfo& drive, const HelperOpen& open, const std::string& helperPath,
                              const std::string& user);

// The access problems of the drives that look like ours (model "QV-DKL"), one per drive; empty when
// there is none. For front ends that would otherwise list no drive without saying why.
std::vector<std::vector<Sentence>> AccessProblemsOfSupportedModels(const std::vector<DriveInfo>& drives,
                                                                   const AccessProbe& probe = RealAccessProbe());

}  // namespace rle::linuxdev
