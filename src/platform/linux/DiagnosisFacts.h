#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/DriveInfo.h"
#include "platform/linux/DriveAccess.h"

// The Linux facts the diagnosis judges: the helper's installation, the user's groups and seat, and for
// one disk its node and ACL, kernel driver, USB autosuspend and the udev rules that match it. Gathered through a probe
// of file reads, so that tests give a fixture tree instead of /sys, /etc and /proc.
namespace rle::linuxdev {

struct FactsProbe {
  std::function<std::optional<std::string>(const std::string& path)> readText;    // a whole (small) file
  std::function<std::optional<std::string>(const std::string& path)> realPath;    // symbolic links resolved
  std::function<std::optional<std::string>(const std::string& path)> readLink;    // one link's target
  std::function<std::vector<std::string>(const std::string& folder)> listFolder;  // entry names
  // The file capability xattr (security.capability) of a file; nothing when it has none.
  std::function<std::optional<std::vector<std::uint8_t>>(const std::string& path)> fileCapability;
  struct Run {
    int startError = 0;  // errno of starting it, 0 when it ran
    int exitCode = -1;
    std::string output;
  };
  std::function<Run(const std::string& helperPath)> selfTest;  // `helper --self-test`
  std::function<std::string()> userName;
  std::function<std::vector<std::string>()> processGroups;  // the names of this process's groups, now
  std::function<unsigned()> userId;                         // the real user id
  // The access ACL xattr (system.posix_acl_access) of a file; nothing when it has none.
  std::function<std::optional<std::vector<std::uint8_t>>(const std::string& path)> fileAcl;
  std::function<bool()> isRoot;
  AccessProbe access;
};
FactsProbe RealFactsProbe();

// The capability bit in a security.capability xattr's permitted set (revision 2 or 3), and whether it
// is effective at exec.
bool FileCapabilityGrants(const std::vector<std::uint8_t>& xattr, int capability);

// The read and write rights (4 and 2, as in a mode) a POSIX access ACL xattr gives the user `uid`
// by a named entry, limited by the mask; nothing when the ACL is malformed or names no such user.
std::optional<unsigned> AclUserRights(const std::vector<std::uint8_t>& xattr, unsigned uid);

inline constexpr std::string_view kDriveGroup = "registerle";

struct SystemFacts {
  std::string user;
  bool root = false;
  bool processRawio = false;  // this process holds CAP_SYS_RAWIO itself
  std::vector<std::string> groupsNow;
  bool groupExists = false;        // /etc/group has the group registerle
  bool listedInGroupFile = false;  // and names the user in it
  std::string helperPath;          // where the package puts the helper for this program
  bool helperExists = false;
  bool helperHasRawio = false;
  std::optional<FactsProbe::Run> selfTest;  // when the helper exists
  unsigned uid = 0;
  bool logind = false;                   // logind keeps its state in /run/systemd: it hands drives to the seat's user
  std::vector<std::string> activeSeats;  // seats where this user's session is the active one
};
SystemFacts GatherSystemFacts(const FactsProbe& probe);

// One udev rule line that gives the drive group, and whether it matches the disk.
struct RuleLine {
  std::string file;
  int line = 0;
  bool matches = false;
  bool uaccess = false;  // the line tags the node for logind (TAG+="uaccess")
};

struct DiskFacts {
  std::string node;           // /dev/sdb
  std::string sysfsPath;      // the disk's device folder, resolved
  std::string driver;         // "uas", "usb-storage", or the nearest driver found; empty when none
  std::string usbDevicePath;  // the USB device's folder; empty when the disk is not on USB
  std::string autosuspend;    // power/control of the USB device: "auto", "on", or empty
  std::string autosuspendDelayMs;
  std::map<std::string, std::string> attributes;  // vendor, model, idVendor, idProduct, product
  std::vector<RuleLine> rules;                    // the rule lines naming the group registerle
  std::optional<NodeOwner> owner;
  bool aclPresent = false;                // the node carries an access ACL
  std::optional<unsigned> userAclRights;  // what it gives this user by name
};
DiskFacts GatherDiskFacts(const DriveInfo& drive, const FactsProbe& probe);

// Where udev reads rules from, highest precedence first; a file name in an earlier folder hides the
// same name in a later one.
inline constexpr const char* kUdevRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                                   "/lib/udev/rules.d"};

// Whether a rule line's ATTRS{...}=="..." and SUBSYSTEMS keys all hold for these attributes; a line
// without any ATTRS key never matches (it would match every disk).
bool RuleLineMatches(std::string_view line, const std::map<std::string, std::string>& attributes);

}  // namespace rle::linuxdev
