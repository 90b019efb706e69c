/*
 * Collects what the diagnosis judges into SystemFacts and DiskFacts, reaching the machine through
 * the callbacks of a FactsProbe; RealFactsProbe binds them to real files, xattrs and a child
 * process. A read that fails becomes an empty optional or an empty value, so the gathering goes on
 * with what is left. GatherSystemFacts must settle the helper's path and existence before it asks
 * for its capability and runs its self-test. GatherDiskFacts must finish its walk up sysfs before
 * it reads the udev rules, because RuleLineMatches compares each rule with the attributes that
 * walk collected.
 */
#include "platform/linux/DiagnosisFacts.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/linux/HelperClient.h"
#include "support/Utf.h"

namespace rle::linuxdev {
namespace {

// The lambda takes unsigned char because isspace is undefined for negative values, which a plain
// char holds for bytes from 0x80 up. Text of blanks alone is emptied by the first erase, and the
// second then has nothing to do.
std::string Trim(std::string text) {
  const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
  text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
  return text;
}

// Gives an empty text for a path directly under the root as well as for one without a slash. The
// walk in GatherDiskFacts relies on that to end when it never meets /sys/devices.
std::string Parent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// sysfs writes USB ids as four lower-case hex digits and udev rules compare them as text, so the
// zero padding matters: 0x4E8 becomes "04e8". The mask keeps the result at four digits, within the
// buffer.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// The user names a /etc/group line lists for `group`, or nothing when the group is not there.
std::optional<std::vector<std::string>> GroupMembers(const std::string& groupFile, std::string_view group) {
  std::istringstream lines(groupFile);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::stringstream parts(line);
    // getline yields no last field when the line ends in ':', so "registerle:x:985:" splits into
    // three fields. That is a group without listed members, hence the size check below and an
    // empty list instead of nullopt.
    for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
    if (fields.empty() || fields[0] != group) continue;
    std::vector<std::string> members;
    if (fields.size() >= 4) {
      std::stringstream names(fields[3]);
      for (std::string name; std::getline(names, name, ',');)
        if (!Trim(name).empty()) members.push_back(Trim(name));
    }
    return members;
  }
  return std::nullopt;
}

}  // namespace

// None of the lambdas captures anything, so the probe may be copied and may outlive this call.
FactsProbe RealFactsProbe() {
  FactsProbe probe;
  probe.readText = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads up to 64 KiB and takes the length from gcount, not from the file size, because files
    // in /sys and /proc report sizes that don't tell how much text they give.
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  };
  probe.realPath = [](const std::string& path) -> std::optional<std::string> {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return resolved.string();
  };
  probe.readLink = [](const std::string& path) -> std::optional<std::string> {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
  };
  probe.listFolder = [](const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With an error code, a folder that can't be opened gives an end iterator, so a missing folder
    // reads as an empty one.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      names.push_back(entry.path().filename().string());
    // Directory order is arbitrary; sorting gives rule files the lexical order udev uses and makes
    // the results repeatable.
    std::sort(names.begin(), names.end());
    return names;
  };
  probe.fileCapability = [](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
    std::vector<std::uint8_t> value(64);
    const ssize_t n = ::getxattr(path.c_str(), "security.capability", value.data(), value.size());
    // Covers a missing xattr, a file that can't be reached and a value longer than the buffer
    // (ERANGE) alike.
    if (n <= 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(n));
    return value;
  };
  // Runs the helper with an empty environment, its stdout and stderr joined in one pipe, and
  // blocks until it has ended.
  probe.selfTest = [](const std::string& helperPath) {
    FactsProbe::Run run;
    int fds[2];
    // O_CLOEXEC closes both original pipe ends at exec; the copies dup2 makes on 1 and 2 don't
    // inherit the flag and stay open for the helper.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      run.startError = errno;
      return run;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      run.startError = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return run;
    }
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      // Up to execve the child makes only system calls and allocates nothing: another thread of
      // the parent may have held the heap lock at the fork, and no one would release it here.
      const char* argv[] = {helperPath.c_str(), "--self-test", nullptr};
      const char* envp[] = {nullptr};
      ::execve(helperPath.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      // errno can't cross to the parent, so the exit code carries it: 126 for a refused start, 127
      // for any other exec failure, which the parent reports as ENOENT. _exit keeps the child from
      // running the parent's exit handlers or flushing its copied stdio buffers.
      const int error = errno;
      ::_exit(error == EACCES || error == EPERM ? 126 : 127);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now; while it stayed open, read would never
    // report the end of the output. The size is tested after each read, so with full reads of 512
    // bytes eight are kept (4096) and the ninth is dropped, which ends the loop.
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0 && run.output.size() < 4096;)
      run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // A signal may interrupt the wait. Giving up then would leave status at 0, which reads as a
    // successful exit, and the child unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A helper killed by a signal has no exit code and reports -1, with startError left at 0
    // because it did start.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child's exec failures: the helper's own exit codes stay below 126.
    if (run.exitCode == 126) run.startError = EACCES;
    if (run.exitCode == 127) run.startError = ENOENT;
    run.output = Trim(run.output);
    return run;
  };
  probe.userName = [] {
    if (const passwd* p = ::getpwuid(::getuid())) return std::string(p->pw_name);
    // A uid without a passwd entry is given as digits, so the name is never empty.
    return std::to_string(::getuid());
  };
  probe.processGroups = [] {
    // The first call only asks for the count. The extra slot keeps the size above 0 for a process
    // without supplementary groups, since a size of 0 would turn the second call into another
    // count query.
    std::vector<gid_t> ids(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
    const int n = ::getgroups(static_cast<int>(ids.size()), ids.data());
    ids.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // POSIX leaves open whether getgroups includes the effective group, so it is added here; its
    // name may therefore appear twice.
    ids.push_back(::getegid());
    std::vector<std::string> names;
    for (const gid_t id : ids) {
      const group* g = ::getgrgid(id);
      names.push_back(g != nullptr ? g->gr_name : std::to_string(id));
    }
    return names;
  };
  probe.isRoot = [] { return ::geteuid() == 0; };
  probe.userId = [] { return static_cast<unsigned>(::getuid()); };
  probe.fileAcl = [](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
    // Room for the 4-byte header and 127 entries of 8 bytes; a longer ACL fails with ERANGE and
    // reads as none.
    std::vector<std::uint8_t> value(1024);
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
    if (n <= 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(n));
    return value;
  };
  probe.access = RealAccessProbe();
  return probe;
}

// The value is little-endian 32-bit words: the magic, then permitted and inheritable for
// capabilities 0 to 31, then the same pair for 32 to 63. Capability 17 is thus bit 17 of the word
// at offset 4, and capability 40 is bit 8 of the word at offset 12.
bool FileCapabilityGrants(const std::vector<std::uint8_t>& xattr, int capability) {
  if (xattr.size() < 12 || capability < 0 || capability > 63) return false;
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(xattr[at]) | static_cast<std::uint32_t>(xattr[at + 1]) << 8 |
           static_cast<std::uint32_t>(xattr[at + 2]) << 16 | static_cast<std::uint32_t>(xattr[at + 3]) << 24;
  };
  const std::uint32_t magic = le32(0);
  const std::uint32_t revision = magic & 0xFF000000u;
  if (revision != 0x02000000u && revision != 0x03000000u) return false;
  if ((magic & 1u) == 0) return false;  // not effective at exec: the program would have to raise it
  if (capability < 32) return (le32(4) >> capability) & 1u;
  // The first size check covers only the low pair of words, so the high pair needs its own before
  // offset 12 is read.
  return xattr.size() >= 20 && ((le32(12) >> (capability - 32)) & 1u);
}

std::optional<unsigned> AclUserRights(const std::vector<std::uint8_t>& xattr, unsigned uid) {
  // A version 2 header, then entries of tag (16 bits), permissions (16 bits) and id (32 bits).
  constexpr std::uint16_t kUser = 0x02, kMask = 0x10;
  // After this check the entries fill the rest exactly, so the loop below can't read past the end:
  // 44 bytes are the header and five entries.
  if (xattr.size() < 4 || (xattr.size() - 4) % 8 != 0) return std::nullopt;
  const auto le = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | xattr[at + static_cast<std::size_t>(i)];
    return value;
  };
  if (le(0, 4) != 2) return std::nullopt;
  std::optional<unsigned> rights;
  // Starts with all bits set, so an ACL without a mask entry limits nothing.
  unsigned mask = 7;
  for (std::size_t at = 4; at < xattr.size(); at += 8) {
    const auto tag = static_cast<std::uint16_t>(le(at, 2));
    const unsigned perm = le(at + 2, 2) & 7u;
    if (tag == kUser && le(at + 4, 4) == uid) rights = perm;
    if (tag == kMask) mask = perm;
  }
  // Applied after the loop because the mask entry follows the named users. An entry of 6 under a
  // mask of 4 gives 4. A result of 0 differs from nullopt: the user is named but gets neither
  // right.
  if (rights) *rights &= mask & 6u;  // read and write; execute means nothing on a node
  return rights;
}

SystemFacts GatherSystemFacts(const FactsProbe& probe) {
  SystemFacts facts;
  facts.user = probe.userName();
  facts.root = probe.isRoot();
  facts.processRawio = HasEffectiveCapability(probe.access.processStatus(), kCapSysRawio);
  // Groups are fixed when a session starts, so this can differ from the /etc/group listing read
  // next: a user just added is listed there but doesn't have the group here yet.
  facts.groupsNow = probe.processGroups();
  if (const auto groupFile = probe.readText("/etc/group")) {
    if (const auto members = GroupMembers(*groupFile, kDriveGroup)) {
      facts.groupExists = true;
      facts.listedInGroupFile = std::find(members->begin(), members->end(), facts.user) != members->end();
    }
  }
  facts.helperPath = HelperPathFor(probe.access.executable());
  // Either sign is enough, and the text itself isn't used.
  facts.helperExists = probe.readText(facts.helperPath).has_value() || probe.fileCapability(facts.helperPath);
  if (!facts.helperExists) {
    // A helper this user may not read is still there: stat it through its folder's listing.
    const auto names = probe.listFolder(Parent(facts.helperPath));
    facts.helperExists = std::find(names.begin(), names.end(), BaseName(facts.helperPath)) != names.end();
  }
  // logind's record of the user (what sd_uid_get_seats reads): ACTIVE_SEATS names the seats whose
  // active session is this user's.
  facts.uid = probe.userId();
  const auto userRecord = probe.readText("/run/systemd/users/" + std::to_string(facts.uid));
  // A user without a record of their own still finds logind through the sessions of others.
  facts.logind = userRecord.has_value() || !probe.listFolder("/run/systemd/sessions").empty();
  if (userRecord) {
    std::istringstream lines(*userRecord);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("ACTIVE_SEATS=")) continue;
      // "ACTIVE_SEATS=" has 13 characters. The rest is split at blanks, so "seat0 seat1" gives two
      // seats and an empty value none.
      std::istringstream seats(line.substr(13));
      for (std::string seat; seats >> seat;) facts.activeSeats.push_back(seat);
    }
  }
  if (facts.helperExists) {
    const auto xattr = probe.fileCapability(facts.helperPath);
    facts.helperHasRawio = xattr && FileCapabilityGrants(*xattr, kCapSysRawio);
    facts.selfTest = probe.selfTest(facts.helperPath);
  }
  return facts;
}

// Each ATTRS key must hold, so the first one that fails, or that can't be parsed, ends the check
// with false.
bool RuleLineMatches(std::string_view line, const std::map<std::string, std::string>& attributes) {
  bool any = false;
  std::size_t at = 0;
  while ((at = line.find("ATTRS{", at)) != std::string_view::npos) {
    const std::size_t close = line.find('}', at);
    if (close == std::string_view::npos) return false;
    // In ATTRS{idVendor}=="04e8" the brace closes at index 14, so the key is the 8 characters from
    // 6. In rest the value starts at 3 and its closing quote is at 7; the next search resumes from
    // that quote, at 14 + 1 + 7 = 22.
    const std::string key(line.substr(at + 6, close - at - 6));
    const std::string_view rest = line.substr(close + 1);
    const bool equal = rest.starts_with("==\"");
    const bool notEqual = rest.starts_with("!=\"");
    if (!equal && !notEqual) return false;
    const std::size_t end = rest.find('"', 3);
    if (end == std::string_view::npos) return false;
    const std::string patterns(rest.substr(3, end - 3));
    const auto value = attributes.find(key);
    bool hit = false;
    if (value != attributes.end()) {
      // '|' separates alternatives, and one matching shell pattern is enough: "04e8|0bda" accepts
      // either id.
      std::stringstream alternatives(patterns);
      for (std::string pattern; std::getline(alternatives, pattern, '|');)
        if (::fnmatch(pattern.c_str(), value->second.c_str(), 0) == 0) hit = true;
    }
    // "==" needs a hit and "!=" needs none. An attribute the disk lacks never hits, so it fails
    // "==" and satisfies "!=".
    if (hit != equal) return false;
    any = true;
    at = close + 1 + end;
  }
  return any;
}

DiskFacts GatherDiskFacts(const DriveInfo& drive, const FactsProbe& probe) {
  DiskFacts facts;
  facts.node = Utf16ToUtf8(drive.Path.View());
  facts.owner = probe.access.describeNode(facts.node);
  if (const auto acl = probe.fileAcl(facts.node)) {
    facts.aclPresent = true;
    facts.userAclRights = AclUserRights(*acl, probe.userId());
  }
  const std::string name = BaseName(facts.node);
  // The class entry is a link; only the resolved path under /sys/devices has the disk's real
  // parents above it. If it can't be resolved, the walk below is skipped and the drive record
  // supplies what it can.
  if (const auto disk = probe.realPath("/sys/class/block/" + name)) facts.sysfsPath = *disk;

  const auto attribute = [&](const std::string& folder, const char* file) {
    const auto text = probe.readText(folder + "/" + file);
    return text ? Trim(*text) : std::string();
  };
  // Up the device tree: the first folder with a USB storage driver, and the USB device above it.
  for (std::string folder = facts.sysfsPath; !folder.empty() && folder != "/sys/devices"; folder = Parent(folder)) {
    // The nearest driver, such as the SCSI disk driver, is kept only until a USB storage driver
    // turns up further on; after that the value is final.
    if (facts.driver.empty() || (facts.driver != "uas" && facts.driver != "usb-storage")) {
      if (const auto link = probe.readLink(folder + "/driver")) {
        const std::string driver = BaseName(*link);
        if (driver == "uas" || driver == "usb-storage" || facts.driver.empty()) facts.driver = driver;
      }
    }
    // Vendor and model come from the same folder, the first with a vendor. Folders higher up can
    // have a vendor file too, a PCI device's numeric id for one, and must not replace it.
    if (facts.attributes.count("vendor") == 0) {
      const std::string vendor = attribute(folder, "vendor");
      if (!vendor.empty()) {
        facts.attributes["vendor"] = vendor;
        facts.attributes["model"] = attribute(folder, "model");
      }
    }
    // Hubs above the device have an idVendor as well, so only the first match counts; the power
    // settings must be those of the drive's own USB device.
    if (facts.usbDevicePath.empty() && !attribute(folder, "idVendor").empty()) {
      facts.usbDevicePath = folder;
      facts.attributes["idVendor"] = attribute(folder, "idVendor");
      facts.attributes["idProduct"] = attribute(folder, "idProduct");
      facts.attributes["product"] = attribute(folder, "product");
      facts.autosuspend = attribute(folder, "power/control");
      facts.autosuspendDelayMs = attribute(folder, "power/autosuspend_delay_ms");
    }
  }
  // What the drive record knows, where sysfs said nothing.
  if (facts.attributes.count("vendor") == 0 && !drive.Vendor.View().empty()) {
    facts.attributes["vendor"] = Trim(std::string(drive.Vendor.View()));
    facts.attributes["model"] = Trim(std::string(drive.Product.View()));
  }
  if (facts.attributes.count("idVendor") == 0 && drive.BusType == kBusTypeUsb && drive.UsbVendorId != 0) {
    facts.attributes["idVendor"] = Hex4(drive.UsbVendorId);
    facts.attributes["idProduct"] = Hex4(drive.UsbProductId);
  }

  std::set<std::string> seen;
  for (const char* folder : kUdevRuleFolders) {
    for (const std::string& file : probe.listFolder(folder)) {
      // The name is noted before the file is read, so even an unreadable file hides its namesakes
      // in later folders. Where /lib is a link to /usr/lib, this also keeps each rule from being
      // listed twice.
      if (!file.ends_with(".rules") || !seen.insert(file).second) continue;
      const auto text = probe.readText(std::string(folder) + "/" + file);
      if (!text) continue;
      std::istringstream lines(*text);
      int number = 0;
      for (std::string line; std::getline(lines, line);) {
        // Blank lines and comments count too, so the number is the one an editor shows.
        ++number;
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        if (trimmed.find("GROUP=\"" + std::string(kDriveGroup) + "\"") == std::string::npos) continue;
        // A rule is recorded whether or not it matches this disk; the flag tells them apart.
        facts.rules.push_back({std::string(folder) + "/" + file, number, RuleLineMatches(trimmed, facts.attributes),
                               trimmed.find("TAG+=\"uaccess\"") != std::string::npos});
      }
    }
  }
  return facts;
}

}  // namespace rle::linuxdev
