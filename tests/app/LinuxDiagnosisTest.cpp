/*
 * Checks how Linux facts about a drive, its device node, the udev rules, the user's groups and the
 * helper program are gathered and then judged. Tree describes a machine in maps, and its Probe()
 * hands those maps to the gathering functions as callbacks in place of the real system. The
 * judging tests change a Tree, run JudgeTree or JudgeSystem on it and pick a finding by name with
 * Check. Other tests feed hand-built bytes or rule lines straight to the ACL, capability and rule
 * parsers. The lock test works differently: it forks a real child process and uses real files in
 * the temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/FileLockSpace.h"
#include "app/diagnosis/LinuxFindings.h"
#include "app/diagnosis/MachineDiagnosis.h"

// The Linux facts read from a fixture tree (sysfs, /etc/group, udev rule folders) and judged.
namespace rle::diagnosis {
namespace {

using linuxdev::DiskFacts;
using linuxdev::FactsProbe;
using linuxdev::SystemFacts;

// Reads the rule from the source tree, so the tests judge the text that is packaged and not a copy
// of it. A file that cannot be opened gives an empty string without an error here; it shows only
// later, in the assertions about rules.
std::string PackagedRule() {
  std::ifstream in(RLE_SOURCE_DIR "/packaging/linux/70-registerle.rules");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A USB drive behind uas at /dev/sdb, as sysfs shows it; the package's rule installed.
struct Tree {
  // Path to content. The keys also serve as the folder listing, so adding or erasing an entry
  // changes what listFolder reports.
  std::map<std::string, std::string> files;
  // Link targets are kept as written, relative and unresolved; the driver's name is their last
  // component.
  std::map<std::string, std::string> links;
  // Resolved paths, kept apart from links because the block device's class entry has to lead to
  // its full place in the device tree.
  std::map<std::string, std::string> real;
  // Raw bytes of a file's capability attribute. A path without an entry stands for a file that has
  // none.
  std::map<std::string, std::vector<std::uint8_t>> capabilities;
  // Groups the running process holds. The default differs on purpose from /etc/group below, which
  // already lists alice: this is the state of a user who was added but has not logged in again.
  std::vector<std::string> groupsNow = {"alice"};
  // In order: the error from starting the helper, its exit status and its output.
  FactsProbe::Run selfTest{0, 0, "registerle-helper self-test: passed"};
  // The errno from opening the node, 0 for success. The default is a refusal, so a test about a
  // node that opens must set 0 itself.
  int openError = EACCES;
  linuxdev::NodeOwner owner{"root", "registerle", "0640"};
  std::optional<std::vector<std::uint8_t>> nodeAcl;  // system.posix_acl_access of /dev/sdb

  // kUsb is a leading part of this path, with the USB interface folder 2-1:1.0 in between. Going
  // up through the parents of the block device therefore meets the SCSI attributes first and the
  // USB ones later.
  static constexpr const char* kScsi = "/sys/devices/pci0000:00/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0";
  static constexpr const char* kUsb = "/sys/devices/pci0000:00/usb2/2-1";

  Tree() {
    real["/sys/class/block/sdb"] = std::string(kScsi) + "/block/sdb";
    // SCSI identification strings are padded with blanks, the vendor to 8 characters, and sysfs
    // adds a newline. Both must be stripped before comparing; a test below expects plain "VADAV".
    files[std::string(kScsi) + "/vendor"] = "VADAV   \n";
    files[std::string(kScsi) + "/model"] = "QV-DKL          \n";
    // Two driver links lie on the way up from the block device. The one wanted is uas on the USB
    // interface; sd on the SCSI device is nearer and must not be reported in its place.
    links[std::string(kUsb) + "/2-1:1.0/driver"] = "../../../../bus/usb/drivers/uas";
    links[std::string(kScsi) + "/driver"] = "../../../../bus/scsi/drivers/sd";
    files[std::string(kUsb) + "/idVendor"] = "3a4c\n";
    files[std::string(kUsb) + "/idProduct"] = "000e\n";
    files[std::string(kUsb) + "/product"] = "QV-DKL\n";
    files[std::string(kUsb) + "/power/control"] = "auto\n";
    files[std::string(kUsb) + "/power/autosuspend_delay_ms"] = "2000\n";
    files["/usr/lib/udev/rules.d/70-registerle.rules"] = PackagedRule();
    files["/etc/group"] = "root:x:0:\nregisterle:x:998:alice,bob\n";
    files["/opt/rle/libexec/registerle/registerle-helper"] = "ELF";
    // Revision 2, effective, permitted CAP_SYS_RAWIO (bit 17).
    capabilities["/opt/rle/libexec/registerle/registerle-helper"] = {0x01, 0, 0, 0x02, 0, 0, 0x02, 0, 0, 0,
                                                                     0,    0, 0, 0,    0, 0, 0,    0, 0, 0};
  }

  // The callbacks capture this, so the Tree must outlive the probe and stay where it is. They read
  // the maps when called, which means a change made after Probe() still shows through an existing
  // probe.
  FactsProbe Probe() {
    FactsProbe p;
    p.readText = [this](const std::string& path) -> std::optional<std::string> {
      const auto it = files.find(path);
      // A path without an entry reads as absent, which is how a test removes a file: it erases the
      // key.
      return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    p.realPath = [this](const std::string& path) -> std::optional<std::string> {
      const auto it = real.find(path);
      return it == real.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    p.readLink = [this](const std::string& path) -> std::optional<std::string> {
      const auto it = links.find(path);
      return it == links.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Derives a folder's content from the keys of files. A path counts when it begins with the
    // folder and a slash and has no further slash: for /usr/lib/udev/rules.d the answer is
    // 70-registerle.rules. A folder without files gives an empty list, not an error.
    p.listFolder = [this](const std::string& folder) {
      std::vector<std::string> names;
      for (const auto& [path, text] : files)
        if (path.rfind(folder + "/", 0) == 0 && path.find('/', folder.size() + 1) == std::string::npos)
          names.push_back(path.substr(folder.size() + 1));
      return names;
    };
    p.fileCapability = [this](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
      const auto it = capabilities.find(path);
      return it == capabilities.end() ? std::nullopt : std::optional<std::vector<std::uint8_t>>(it->second);
    };
    p.selfTest = [this](const std::string&) { return selfTest; };
    p.userName = [] { return std::string("alice"); };
    p.processGroups = [this] { return groupsNow; };
    p.isRoot = [] { return false; };
    // This number ties the fixture together: it selects /run/systemd/users/1000 and the named ACL
    // entries for uid 1000.
    p.userId = [] { return 1000u; };
    p.fileAcl = [this](const std::string&) { return nodeAcl; };
    p.access.openNode = [this](const std::string&) { return openError; };
    // No effective capability at all, so the program itself lacks CAP_SYS_RAWIO even in tests
    // where the node opens.
    p.access.processStatus = [] { return std::string("CapEff:\t0000000000000000\n"); };
    p.access.describeNode = [this](const std::string&) { return std::optional<linuxdev::NodeOwner>(owner); };
    // The helper is expected relative to the program: bin/registerle leads to
    // libexec/registerle/registerle-helper under the same /opt/rle prefix. Changing one of the two
    // paths alone makes the helper look not installed.
    p.access.executable = [] { return std::string("/opt/rle/bin/registerle"); };
    return p;
  }
};

// An access ACL xattr as setfacl writes it: owner rw, then `named` (uid, rights) users, group r, mask,
// others nothing.
std::vector<std::uint8_t> Acl(std::vector<std::pair<std::uint32_t, std::uint16_t>> named, std::uint16_t mask = 6) {
  // A little-endian version word, 2, followed by entries of 8 bytes: tag (2), rights (2), id (4).
  // The pair {1000, 6} becomes 02 00 06 00 E8 03 00 00. With one named user the attribute is 4 + 5
  // * 8 = 44 bytes long.
  std::vector<std::uint8_t> x = {2, 0, 0, 0};
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    for (const std::uint8_t b :
         {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(perm),
          static_cast<std::uint8_t>(perm >> 8), static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)})
      x.push_back(b);
  };
  // Owner, owning group, mask and others carry no id of their own, which the format writes as all
  // one bits. The entries follow in ascending tag order, as the kernel stores them.
  entry(0x01, 6, ~0u);
  for (const auto& [uid, rights] : named) entry(0x02, rights, uid);
  entry(0x04, 4, ~0u);
  // The mask caps named users and the owning group but not the owner. A mask of 0 therefore takes
  // away the rights of a named user whose entry is still present.
  entry(0x10, mask, ~0u);
  entry(0x20, 0, ~0u);
  return x;
}

// Agrees with the default Tree: the path selects sdb and the ids equal idVendor and idProduct
// there. Tests that describe another drive change the Tree and leave this as it is, so the rule is
// judged by the sysfs attributes.
DriveInfo UsbDrive() {
  DriveInfo drive;
  drive.Path.Assign(u"/dev/sdb");
  drive.BusType = kBusTypeUsb;
  drive.Model.Assign(u"QV-DKL");
  drive.UsbVendorId = 0x3A4C;
  drive.UsbProductId = 0x000E;
  return drive;
}

// Returns a copy, so the list may be a temporary and the caller may bind the result to a const
// reference. The first finding of that name wins. A missing one is recorded as a failure without
// stopping the test, and the later comparisons then run against an empty finding.
Finding Check(const std::vector<Finding>& findings, std::string_view check) {
  for (const Finding& f : findings)
    if (f.check == check) return f;
  const Finding none;
  ADD_FAILURE() << "no finding " << check;
  return none;
}

// Looks at the whole list and compares the id alone, not the values. Tests that care about order
// or values compare fix.front() instead.
bool HasFix(const Finding& f, std::string_view id) {
  for (const Sentence& s : f.fix)
    if (s.id == id) return true;
  return false;
}

// Runs the whole chain on one probe. The system facts must come first because JudgeDisk takes them
// along with the disk facts and the access result; the severity of a disk finding can depend on
// them.
std::vector<Finding> JudgeTree(Tree& tree) {
  const FactsProbe probe = tree.Probe();
  const SystemFacts system = linuxdev::GatherSystemFacts(probe);
  const DriveInfo drive = UsbDrive();
  const DiskFacts disk = linuxdev::GatherDiskFacts(drive, probe);
  // This process without the helper: the node and capability as the program itself would need them.
  const linuxdev::DriveAccess access = linuxdev::CheckDriveAccess(drive, probe.access);
  std::vector<Finding> out = JudgeSystem(system);
  // Moving out of the loop variable is sound because the temporary vector from JudgeDisk lives
  // until the loop ends.
  for (Finding& f : JudgeDisk(drive, disk, system, access)) out.push_back(std::move(f));
  return out;
}

TEST(LinuxDiagnosisFacts, SysfsGivesTheDriverTheUsbDeviceAndItsAutosuspend) {
  Tree tree;
  const DiskFacts disk = linuxdev::GatherDiskFacts(UsbDrive(), tree.Probe());
  EXPECT_EQ(disk.driver, "uas");
  EXPECT_EQ(disk.usbDevicePath, Tree::kUsb);
  EXPECT_EQ(disk.autosuspend, "auto");
  // The attributes from different levels end up in one map: vendor comes from the SCSI device,
  // idProduct from the USB device above it.
  EXPECT_EQ(disk.attributes.at("vendor"), "VADAV");
  EXPECT_EQ(disk.attributes.at("idProduct"), "000e");
  // ASSERT and not EXPECT, because the next lines index the vector.
  ASSERT_EQ(disk.rules.size(), 2u) << "both lines of the packaged rule give the group";
  EXPECT_TRUE(disk.rules[0].matches);
  EXPECT_TRUE(disk.rules[1].matches);

  const auto findings = JudgeTree(tree);
  const Finding& driver = Check(findings, "kernel-driver");
  EXPECT_EQ(driver.outcome, "uas");
  // The quirk value is built from the USB ids as four lower-case hex digits each, leading zeros
  // kept: 0x3A4C and 0x000E give 3a4c:000e, and the flag u tells usb-storage to leave uas aside.
  EXPECT_EQ(driver.fix.front(), (Sentence{"ID_DIAG_FIX_UAS_QUIRK", {"3a4c:000e:u"}}));
  const Finding& suspend = Check(findings, "autosuspend");
  EXPECT_EQ(suspend.severity, Severity::Warning);
  EXPECT_EQ(suspend.fix.front(), (Sentence{"ID_DIAG_FIX_AUTOSUSPEND", {std::string(Tree::kUsb) + "/power/control"}}));

  // The same tree with the other driver and autosuspend off. Both findings must still be present,
  // now without a complaint, so a good state is reported and not dropped.
  tree.links[std::string(Tree::kUsb) + "/2-1:1.0/driver"] = "../../../../bus/usb/drivers/usb-storage";
  tree.files[std::string(Tree::kUsb) + "/power/control"] = "on\n";
  const auto plain = JudgeTree(tree);
  EXPECT_EQ(Check(plain, "kernel-driver").outcome, "usb-storage");
  EXPECT_TRUE(Check(plain, "kernel-driver").fix.empty());
  EXPECT_EQ(Check(plain, "autosuspend").severity, Severity::Ok);
}

// Separates the reasons why a rule does not help: absent, present but not for this drive, or
// matching while the node still has its old group. The last case relies on udev's precedence: a
// file in /etc/udev/rules.d replaces the one of the same name in /usr/lib, even when it holds
// nothing but a comment.
TEST(LinuxDiagnosisFacts, TheUdevRuleMatchesAppliedOrNot) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> change;
    const char* outcome;
    const char* fix;
  };
  const Case cases[] = {
      {"matches and applied", [](Tree&) {}, "ok", nullptr},
      {"matches, node kept its group",
       [](Tree& t) {
         // The rule still matches, but the node belongs to disk and not registerle. That mismatch
         // is the sign that udev has not applied the rule to this node yet.
         t.owner = {"root", "disk", "0660"};
       },
       "not-applied", "ID_DIAG_FIX_UDEV_TRIGGER"},
      {"another drive",
       [](Tree& t) {
         // Two attributes from two levels are changed, because the packaged rule has two matching
         // lines and one of them still matching would spoil the no-match outcome.
         t.files[std::string(Tree::kScsi) + "/vendor"] = "OTHER\n";
         t.files[std::string(Tree::kUsb) + "/product"] = "Stick\n";
       },
       "no-match", "ID_DIAG_FIX_UDEV_ATTRIBUTES"},
      {"no rule", [](Tree& t) { t.files.erase("/usr/lib/udev/rules.d/70-registerle.rules"); }, "missing",
       "ID_ACCESS_FIX_UDEV_RULE"},
      {"a rule of the same name in /etc hides the package's",
       [](Tree& t) { t.files["/etc/udev/rules.d/70-registerle.rules"] = "# emptied by the administrator\n"; },
       "missing", "ID_ACCESS_FIX_UDEV_RULE"},
  };
  // A fresh Tree for each case keeps one case's change out of the next.
  for (const Case& c : cases) {
    Tree tree;
    c.change(tree);
    const Finding rule = Check(JudgeTree(tree), "udev-rule");
    EXPECT_EQ(rule.outcome, c.outcome) << c.name;
    if (c.fix) {
      EXPECT_TRUE(HasFix(rule, c.fix)) << c.name;
    }
    // The node does not open for this user in the fixture: a missing rule is the cause, not a remark.
    if (std::string(c.outcome) != "ok") {
      EXPECT_EQ(rule.severity, Severity::Problem) << c.name;
    }
  }
}

// Here the rule exists and fits the drive, but logind would not add its ACL: the uaccess tag is
// absent, or is set in a file read after logind's own rule has looked for it.
TEST(LinuxDiagnosisFacts, ARuleLogindCannotActOnIsAWarning) {
  const std::string packaged = "/usr/lib/udev/rules.d/70-registerle.rules";
  struct Case {
    const char* name;
    std::function<void(Tree&)> change;
    const char* outcome;
  };
  const Case cases[] = {
      {"an older rule without the uaccess tag",
       [&](Tree& t) {
         std::string& rule = t.files[packaged];
         // Takes the tag out of each line that has it. The loop ends because every erase destroys
         // the match it found.
         for (std::size_t at; (at = rule.find("TAG+=\"uaccess\", ")) != std::string::npos;) rule.erase(at, 15);
       },
       "no-uaccess"},
      {"the rule under a name read after logind's",
       [&](Tree& t) {
         // Copied before the old entry is erased. Files are read in the order of their names, so
         // the prefix 99 moves the same text behind logind's rule.
         t.files["/etc/udev/rules.d/99-registerle.rules"] = t.files[packaged];
         t.files.erase(packaged);
       },
       "too-late"},
  };
  for (const Case& c : cases) {
    Tree tree;
    // The node opens, so the defect blocks nobody at the moment and stays a warning. With the
    // default refusal the same kind of finding could count as the cause of the failure.
    tree.openError = 0;
    c.change(tree);
    const Finding rule = Check(JudgeTree(tree), "udev-rule");
    EXPECT_EQ(rule.outcome, c.outcome) << c.name;
    EXPECT_EQ(rule.severity, Severity::Warning) << c.name;
    EXPECT_TRUE(HasFix(rule, "ID_HELPER_REINSTALL")) << c.name;
  }
}

// Access can come from logind's ACL, for the user at the seat, or from the group. The test pins
// which one is blamed: at an active seat a missing ACL is the problem and the group is a remark,
// while over ssh or without logind it is the other way round.
TEST(LinuxDiagnosisFacts, ThePersonAtTheMachineNeedsTheAclNotTheGroup) {
  struct Case {
    const char* name;
    const char* userRecord;  // /run/systemd/users/1000; null: no logind
    std::optional<std::vector<std::uint8_t>> acl;
    int openError;
    const char* seat;
    const char* aclOutcome;
    Severity aclSeverity;
    Severity groupSeverity;  // alice is not in the group
  };
  const Case cases[] = {
      {"at the seat, logind's ACL on the node", "STATE=active\nACTIVE_SEATS=seat0\n", Acl({{1000, 6}}), 0, "active",
       "grants", Severity::Ok, Severity::Info},
      {"at the seat, no ACL yet", "STATE=active\nACTIVE_SEATS=seat0\n", std::nullopt, EACCES, "active",
       "missing-at-seat", Severity::Problem, Severity::Info},
      {"at the seat, the mask takes the read right", "ACTIVE_SEATS=seat0\n", Acl({{1000, 6}}, 0), EACCES, "active",
       "missing-at-seat", Severity::Problem, Severity::Info},
      {"over ssh, another user's ACL", "STATE=online\nACTIVE_SEATS=\n", Acl({{1001, 6}}), EACCES, "away", "none",
       Severity::Info, Severity::Problem},
      {"no logind", nullptr, std::nullopt, EACCES, "no-logind", "none", Severity::Info, Severity::Problem},
  };
  for (const Case& c : cases) {
    Tree tree;
    // A null record leaves the file out of the tree, which is how a machine without logind looks.
    if (c.userRecord) tree.files["/run/systemd/users/1000"] = c.userRecord;
    tree.nodeAcl = c.acl;
    tree.openError = c.openError;
    tree.groupsNow = {"alice"};
    // Alice is left out of the file as well as out of the current groups. With the default file
    // the outcome would be log-in-again and not not-member.
    tree.files["/etc/group"] = "registerle:x:998:bob\n";
    const auto findings = JudgeTree(tree);
    EXPECT_EQ(Check(findings, "seat").outcome, c.seat) << c.name;
    const Finding acl = Check(findings, "node-acl");
    EXPECT_EQ(acl.outcome, c.aclOutcome) << c.name;
    EXPECT_EQ(acl.severity, c.aclSeverity) << c.name;
    if (acl.severity == Severity::Problem) {
      EXPECT_TRUE(HasFix(acl, "ID_DIAG_FIX_UDEV_TRIGGER")) << c.name;
    }
    const Finding group = Check(findings, "group");
    EXPECT_EQ(group.outcome, "not-member") << c.name;
    EXPECT_EQ(group.severity, c.groupSeverity) << c.name;
  }
  // A right to read alone still counts as a grant. Rights 4 under the default mask 6 stay 4, shown
  // as "r".
  Tree reader;
  reader.nodeAcl = Acl({{1000, 4}});
  EXPECT_EQ(Check(JudgeTree(reader), "node-acl").found, (Sentence{"ID_DIAG_ACL_GRANTS", {"alice", "r"}}));
}

// Two kinds of result matter here: a number when the user has an entry, cut down by the mask, and
// no value when there is no entry or the bytes cannot be relied on.
TEST(LinuxDiagnosisFacts, AclXattrsThatAreNotWellFormedGiveNothing) {
  // 7 is read, write and execute; under the default mask 6 it gives 6.
  EXPECT_EQ(linuxdev::AclUserRights(Acl({{1000, 7}}), 1000), 6u) << "execute means nothing on a node";
  EXPECT_EQ(linuxdev::AclUserRights(Acl({{1000, 6}}, 4), 1000), 4u) << "the mask limits a named user";
  // No entry for the uid gives no value, which callers can tell apart from an entry whose rights
  // are 0.
  EXPECT_EQ(linuxdev::AclUserRights(Acl({}), 1000), std::nullopt);
  std::vector<std::uint8_t> version1 = Acl({{1000, 6}});
  version1[0] = 1;
  EXPECT_EQ(linuxdev::AclUserRights(version1, 1000), std::nullopt);
  std::vector<std::uint8_t> cut = Acl({{1000, 6}});
  // 43 bytes are left, and 43 - 4 is not a multiple of 8. A truncated attribute is refused as a
  // whole, although the entry for uid 1000 is still complete in it.
  cut.pop_back();
  EXPECT_EQ(linuxdev::AclUserRights(cut, 1000), std::nullopt);
  EXPECT_EQ(linuxdev::AclUserRights({}, 1000), std::nullopt);
}

// Two obstacles at once: the node refuses to open and the program lacks the capability. The
// finding must name the node's owner, group and mode, give the capability as the reason and offer
// a fix for each.
TEST(LinuxDiagnosisFacts, ANodeThatDoesNotOpenNamesItsOwnerGroupModeAndTheFix) {
  Tree tree;
  tree.owner = {"root", "disk", "0660"};
  const auto findings = JudgeTree(tree);
  const Finding& node = Check(findings, "node-access");
  EXPECT_EQ(node.outcome, "cannot-open");
  EXPECT_EQ(node.severity, Severity::Problem);
  EXPECT_EQ(node.found.id, "ID_ACCESS_NODE_OWNED");
  EXPECT_EQ(node.found.values[2], "root");
  EXPECT_EQ(node.found.values[3], "disk");
  EXPECT_EQ(node.found.values[4], "0660");
  EXPECT_EQ(node.why.id, "ID_ACCESS_NO_CAPABILITY");
  EXPECT_TRUE(HasFix(node, "ID_ACCESS_FIX_UDEV_RULE"));
  EXPECT_TRUE(HasFix(node, "ID_ACCESS_FIX_INSTALL_HELPER"));
  EXPECT_EQ(node.facts.at("mode"), "0660");
  const Finding& group = Check(findings, "node-group");
  EXPECT_EQ(group.outcome, "not-member");
  // This is the group that owns the node, disk, and not the registerle group judged by the "group"
  // finding.
  EXPECT_EQ(group.found, (Sentence{"ID_DIAG_NODE_GROUP_NOT_MEMBER", {"disk", "alice"}}));

  tree.openError = 0;
  tree.owner = {"root", "registerle", "0640"};
  const auto fine = JudgeTree(tree);
  // The node opens but the program lacks CAP_SYS_RAWIO: still a problem, with the helper as the fix.
  EXPECT_EQ(Check(fine, "node-access").outcome, "no-capability");
  EXPECT_TRUE(HasFix(Check(fine, "node-access"), "ID_ACCESS_FIX_INSTALL_HELPER"));
}

// Compares the groups the process holds with those in /etc/group. A process keeps the groups it
// got at login, so being listed in the file but not in the process means logging in again, not
// joining again.
TEST(LinuxDiagnosisFacts, GroupMembershipNowOrFromTheNextLogin) {
  struct Case {
    const char* name;
    std::vector<std::string> groupsNow;
    std::string groupFile;
    const char* outcome;
    const char* fix;
  };
  const Case cases[] = {
      {"member", {"alice", "registerle"}, "registerle:x:998:alice\n", "member", nullptr},
      {"added after login", {"alice"}, "registerle:x:998:bob,alice\n", "log-in-again", "ID_ACCESS_LOG_IN_AGAIN"},
      {"not a member", {"alice"}, "registerle:x:998:bob\n", "not-member", "ID_ACCESS_FIX_JOIN_GROUP"},
      {"no such group", {"alice"}, "root:x:0:\n", "no-group", "ID_DIAG_FIX_GROUPADD"},
  };
  for (const Case& c : cases) {
    Tree tree;
    tree.groupsNow = c.groupsNow;
    tree.files["/etc/group"] = c.groupFile;
    // The system facts suffice here, so no disk is gathered. The tree has no logind record, which
    // leaves the group as the way to the drive and makes its absence a problem.
    const Finding group = Check(JudgeSystem(linuxdev::GatherSystemFacts(tree.Probe())), "group");
    EXPECT_EQ(group.outcome, c.outcome) << c.name;
    if (c.fix) {
      EXPECT_TRUE(HasFix(group, c.fix)) << c.name;
    }
    // The helper is installed: without the group the drive cannot be used.
    if (c.fix) {
      EXPECT_EQ(group.severity, Severity::Problem) << c.name;
    }
  }
}

// Follows the helper from absent to working. In the case "capability not effective" the first byte
// is cleared: the permitted bit stays set, but a program that does not raise it itself would start
// without it.
TEST(LinuxDiagnosisFacts, TheHelperItsCapabilityAndSelfTest) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> change;
    const char* outcome;
    Severity severity;
  };
  const std::string helper = "/opt/rle/libexec/registerle/registerle-helper";
  const Case cases[] = {
      {"installed and working", [](Tree&) {}, "ok", Severity::Ok},
      {"no file capability", [&](Tree& t) { t.capabilities.erase(helper); }, "no-capability", Severity::Problem},
      {"capability not effective", [&](Tree& t) { t.capabilities[helper][0] = 0; }, "no-capability", Severity::Problem},
      {"self-test fails",
       [](Tree& t) {
         t.selfTest = {0, 1, "registerle-helper self-test: FAILED"};
       },
       "self-test-failed", Severity::Problem},
      {"user may not run it",
       [](Tree& t) {
         // A refusal to start with EACCES is put down to missing membership, not to a failed
         // self-test, because the helper never ran.
         t.selfTest = {EACCES, 126, ""};
       },
       "not-member", Severity::Problem},
      {"not installed",
       [&](Tree& t) {
         t.files.erase(helper);
         t.capabilities.erase(helper);
       },
       "not-installed", Severity::Info},
  };
  for (const Case& c : cases) {
    Tree tree;
    c.change(tree);
    const Finding f = Check(JudgeSystem(linuxdev::GatherSystemFacts(tree.Probe())), "helper");
    EXPECT_EQ(f.outcome, c.outcome) << c.name;
    EXPECT_EQ(f.severity, c.severity) << c.name;
    // The expected path is reported in the not-installed case too, so the user can see where the
    // helper was looked for.
    EXPECT_EQ(f.facts.at("path"), helper) << c.name;
  }
}

TEST(LinuxDiagnosisFacts, FileCapabilityRevisionsAndBits) {
  // The first word, little-endian, holds the revision in its top byte and the effective flag in
  // bit 0. Bytes 4 to 7 are the low permitted word: 00 00 02 00 is 0x00020000, bit 17,
  // CAP_SYS_RAWIO. CAP_SYS_ADMIN is bit 21 and must not be read from it.
  std::vector<std::uint8_t> v2 = {0x01, 0, 0, 0x02, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(linuxdev::FileCapabilityGrants(v2, linuxdev::kCapSysRawio));
  EXPECT_FALSE(linuxdev::FileCapabilityGrants(v2, linuxdev::kCapSysAdmin));
  std::vector<std::uint8_t> v3 = v2;
  v3[3] = 0x03;
  // Revision 3 has the layout of revision 2 with 4 bytes added, 24 in all. The length must fit the
  // revision, so both are changed together.
  v3.insert(v3.end(), {0, 0, 0, 0});  // root id
  EXPECT_TRUE(linuxdev::FileCapabilityGrants(v3, linuxdev::kCapSysRawio));
  std::vector<std::uint8_t> unknown = v2;
  // The permitted bit is still set; the revision alone must be enough to refuse it.
  unknown[3] = 0x01;
  EXPECT_FALSE(linuxdev::FileCapabilityGrants(unknown, linuxdev::kCapSysRawio));
  EXPECT_FALSE(linuxdev::FileCapabilityGrants({0x01, 0, 0}, linuxdev::kCapSysRawio));
}

// Matching is a conjunction over the ATTRS conditions, with udev's patterns: * for any text and |
// between alternatives. In "X*|QV-DKL" the first alternative fails and the second matches exactly.
// A negated condition whose pattern matches makes the line fail.
TEST(LinuxDiagnosisFacts, RuleLinesNeedEveryAttributeToHold) {
  const std::map<std::string, std::string> attributes = {{"vendor", "VADAV"}, {"model", "QV-DKL"}};
  EXPECT_TRUE(
      linuxdev::RuleLineMatches(R"(ATTRS{vendor}=="VADAV*", ATTRS{model}=="QV-DKL*", GROUP="registerle")", attributes));
  EXPECT_FALSE(
      linuxdev::RuleLineMatches(R"(ATTRS{vendor}=="VADAV*", ATTRS{model}=="OTHER*", GROUP="registerle")", attributes));
  EXPECT_TRUE(linuxdev::RuleLineMatches(R"(ATTRS{model}=="X*|QV-DKL", GROUP="registerle")", attributes));
  EXPECT_FALSE(linuxdev::RuleLineMatches(R"(ATTRS{product}=="QV-DKL*", GROUP="registerle")", attributes))
      << "an attribute the disk lacks";
  EXPECT_FALSE(linuxdev::RuleLineMatches(R"(SUBSYSTEM=="block", GROUP="registerle")", attributes))
      << "a line without attributes matches nothing in particular";
  EXPECT_FALSE(linuxdev::RuleLineMatches(R"(ATTRS{vendor}!="VADAV*", GROUP="registerle")", attributes));
}

// The holder has to be another process, since the test is about finding its pid. Two pipes keep
// the order: the child reports that it holds the lock, the parent looks for holders, and then the
// parent lets the child go.
TEST(LinuxDiagnosisLocks, TheProcessHoldingASiblingsMarkIsNamed) {
  // The pid in the name keeps test runs in parallel out of each other's folders.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("rle-diag-locks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  FileLockSpace space(folder);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must drop its copy of release[1]; while it held that write end open itself, its read
  // below would never see the end of the pipe. It leaves by _exit, so that neither the rest of the
  // tests nor the exit handlers run twice.
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    FileLockSpace childSpace(folder);
    // The result stays in scope until the process ends, which keeps the lock held while the child
    // waits.
    const auto held = childSpace.Hold("Setting_Mutex");
    const char byte = held ? 1 : 0;
    (void)!::write(ready[1], &byte, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = 0;
  // If the child dies before writing, the read returns 0 and the assertion fails instead of
  // hanging. That works because the parent has closed its own write end.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 1);

  // Must run before release[1] is closed: after that the child may exit and its lock is gone.
  const std::vector<RunningTool> tools =
      FindRunningTools(space, [&space](std::string_view name) { return LockHolders(space, name); });
  ::close(release[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove_all(folder);

  // The child is reaped and the folder removed before these assertions, so a failure here leaves
  // neither behind.
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].lockName, "Setting_Mutex");
  ASSERT_EQ(tools[0].holders.size(), 1u);
  EXPECT_EQ(tools[0].holders[0].pid, child);
  EXPECT_FALSE(tools[0].holders[0].name.empty());
  EXPECT_TRUE(LockHolders(space, "Register_Mutex").empty()) << "a name nobody holds";
}

}  // namespace
}  // namespace rle::diagnosis
