/*
 * Turns Linux facts gathered beforehand into findings; the code here opens no device and changes
 * nothing. JudgeSystem covers what holds for the whole machine, JudgeDisk what holds for one node,
 * and each appends its findings in a fixed order. Whether the user sits at the machine and whether
 * the helper is in use decide how grave a missing right is. That choice reaches the verdict, since
 * Diagnosis::Conclude counts only findings of severity Problem as a lack of rights.
 */
#include "app/diagnosis/LinuxFindings.h"

#include <algorithm>
#include <cerrno>

#include "platform/linux/HelperClient.h"
#include "support/Utf.h"

namespace rle::diagnosis {
namespace {

using linuxdev::kDriveGroup;

// Looks at the groups the process holds now, not at the group file, so a membership added since
// login does not count.
bool InGroupNow(const linuxdev::SystemFacts& system, std::string_view group) {
  return std::find(system.groupsNow.begin(), system.groupsNow.end(), group) != system.groupsNow.end();
}

// The helper carries the drive's commands for ordinary users; root and a program holding the
// capability reach drives themselves.
bool UsesHelper(const linuxdev::SystemFacts& system) {
  return system.helperExists && !system.root && !system.processRawio;
}

// logind hands the drive to the user of the seat's active session: no group is needed there.
bool AtTheMachine(const linuxdev::SystemFacts& system) { return !system.activeSeats.empty(); }

// Uses the bits of a file mode, 4 for read and 2 for write: 6 gives "rw", 4 gives "r", and 0 or 1
// gives "-".
std::string Rights(unsigned rights) {
  std::string text;
  if (rights & 4u) text += 'r';
  if (rights & 2u) text += 'w';
  return text.empty() ? "-" : text;
}

// The file name of a rule; udev reads all its folders' files in the order of their names.
std::string FileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

// Returns three findings: helper, seat and group. The helper's tests run from presence to
// capability, start and exit code, and the first that fails is the one reported, since the later
// ones mean little without it.
std::vector<Finding> JudgeSystem(const linuxdev::SystemFacts& system) {
  std::vector<Finding> out;
  Finding helper;
  helper.check = "helper";
  helper.checked = {"ID_DIAG_CHECK_HELPER", {system.helperPath}};
  helper.facts["path"] = system.helperPath;
  if (!system.helperExists) {
    helper.outcome = "not-installed";
    helper.severity = Severity::Info;
    helper.found = {"ID_DIAG_HELPER_ABSENT", {}};
  } else if (!system.helperHasRawio) {
    helper.outcome = "no-capability";
    helper.severity = Severity::Problem;
    helper.found = {"ID_DIAG_HELPER_NO_CAPABILITY", {"CAP_SYS_RAWIO"}};
    helper.why = {"ID_DIAG_WHY_HELPER_CAPABILITY", {}};
    helper.fix = {{"ID_ACCESS_FIX_RUN_ONCE", {}},
                  {"ID_ACCESS_FIX_SETCAP", {"cap_sys_rawio+ep", system.helperPath}},
                  {"ID_HELPER_REINSTALL", {}}};
  } else if (system.selfTest && system.selfTest->startError != 0) {
    // These two errors mean that the system refused to run the helper for this user, which joining
    // the group cures. Other start errors point to the installation, and their number goes into
    // the sentence.
    const bool denied = system.selfTest->startError == EACCES || system.selfTest->startError == EPERM;
    helper.outcome = denied ? "not-member" : "cannot-start";
    // Root, or a process with the capability itself, does not depend on the helper, so its failure
    // to start is only information.
    helper.severity = UsesHelper(system) ? Severity::Problem : Severity::Info;
    if (denied) {
      helper.found = {"ID_HELPER_NOT_MEMBER", {system.helperPath}};
      helper.fix = {
          {"ID_ACCESS_FIX_RUN_ONCE", {}}, {"ID_ACCESS_FIX_JOIN_GROUP", {system.user}}, {"ID_ACCESS_LOG_IN_AGAIN", {}}};
    } else {
      helper.found = {"ID_HELPER_CANNOT_START", {system.helperPath, std::to_string(system.selfTest->startError)}};
      helper.fix = {{"ID_HELPER_REINSTALL", {}}};
    }
  } else if (system.selfTest && system.selfTest->exitCode != 0) {
    helper.outcome = "self-test-failed";
    helper.severity = Severity::Problem;
    helper.found = {"ID_DIAG_HELPER_SELF_TEST_FAILED", {system.selfTest->output}};
    helper.fix = {{"ID_HELPER_REINSTALL", {}}};
  } else {
    // Also reached when there is no self-test result: presence and capability then decide alone.
    helper.outcome = "ok";
    helper.severity = Severity::Ok;
    helper.found = {"ID_DIAG_HELPER_OK", {}};
  }
  out.push_back(std::move(helper));

  Finding seat;
  seat.check = "seat";
  seat.checked = {"ID_DIAG_CHECK_SEAT", {system.user}};
  seat.facts = {{"user", system.user}};
  // The seat finding is never a problem in itself; it explains why the group below matters or does
  // not.
  if (!system.logind) {
    seat.outcome = "no-logind";
    seat.severity = Severity::Info;
    seat.found = {"ID_DIAG_SEAT_NO_LOGIND", {}};
  } else if (AtTheMachine(system)) {
    std::string seats;
    // Joins the names with commas: seat0 and seat1 become "seat0, seat1".
    for (const std::string& name : system.activeSeats) seats += (seats.empty() ? "" : ", ") + name;
    seat.facts["seats"] = seats;
    seat.outcome = "active";
    seat.severity = Severity::Ok;
    seat.found = {"ID_DIAG_SEAT_ACTIVE", {seats}};
  } else {
    seat.outcome = "away";
    seat.severity = Severity::Info;
    seat.found = {"ID_DIAG_SEAT_NONE", {}};
  }
  out.push_back(std::move(seat));

  Finding group;
  group.check = "group";
  group.checked = {"ID_DIAG_CHECK_GROUP", {system.user, std::string(kDriveGroup)}};
  group.facts = {{"user", system.user}, {"group", std::string(kDriveGroup)}};
  // At the machine the seat gives the drive; the group is for everyone else.
  const bool needed = UsesHelper(system) && !AtTheMachine(system);
  // Root comes first, as it needs no membership. For the others, a missing group is a problem only
  // when `needed` holds: with the helper in use and no active seat it is Problem, while at an
  // active seat the same gap is Info.
  if (system.root) {
    group.outcome = "root";
    group.severity = Severity::Ok;
    group.found = {"ID_DIAG_GROUP_ROOT", {}};
  } else if (InGroupNow(system, kDriveGroup)) {
    group.outcome = "member";
    group.severity = Severity::Ok;
    group.found = {"ID_DIAG_GROUP_MEMBER", {std::string(kDriveGroup)}};
  } else if (system.listedInGroupFile) {
    // Added to the group after this session began: the process's groups are those of the login.
    group.outcome = "log-in-again";
    // Milder than a problem when not needed, yet above Info, because the membership is set up and
    // only a new login is missing.
    group.severity = needed ? Severity::Problem : Severity::Warning;
    group.found = {"ID_DIAG_GROUP_NOT_YET", {std::string(kDriveGroup)}};
    group.fix = {{"ID_ACCESS_LOG_IN_AGAIN", {}}};
  } else {
    group.outcome = system.groupExists ? "not-member" : "no-group";
    group.severity = needed ? Severity::Problem : Severity::Info;
    group.found = {system.groupExists ? "ID_DIAG_GROUP_NOT_MEMBER" : "ID_DIAG_GROUP_MISSING",
                   {std::string(kDriveGroup)}};
    group.why = {"ID_DIAG_WHY_GROUP", {}};
    group.fix = {{"ID_ACCESS_FIX_RUN_ONCE", {}}};
    // Must come before the join line: a user cannot be added to a group that does not exist.
    if (!system.groupExists) group.fix.push_back({"ID_DIAG_FIX_GROUPADD", {}});
    group.fix.push_back({"ID_ACCESS_FIX_JOIN_GROUP", {system.user}});
    group.fix.push_back({"ID_ACCESS_LOG_IN_AGAIN", {}});
  }
  out.push_back(std::move(group));
  return out;
}

// Gives node-access and udev-rule for each disk; node-group, node-acl, kernel-driver and
// autosuspend are added only when their facts are there. A right that is missing weighs less when
// the node opens anyway.
std::vector<Finding> JudgeDisk(const DriveInfo& drive, const linuxdev::DiskFacts& disk,
                               const linuxdev::SystemFacts& system, const linuxdev::DriveAccess& access) {
  std::vector<Finding> out;
  const std::string node = Utf16ToUtf8(drive.Path.View());
  const auto finding = [&](std::string check, std::string checkedId) {
    return DriveFinding(std::move(check), std::move(checkedId), node);
  };

  Finding nodeAccess = finding("node-access", "ID_DIAG_CHECK_NODE");
  if (disk.owner) {
    nodeAccess.facts = {{"owner", disk.owner->owner}, {"group", disk.owner->group}, {"mode", disk.owner->mode}};
  }
  if (access.Ok()) {
    nodeAccess.outcome = "ok";
    nodeAccess.severity = Severity::Ok;
    nodeAccess.found = disk.owner
                           ? Sentence{"ID_DIAG_NODE_OK", {disk.owner->owner, disk.owner->group, disk.owner->mode}}
                           : Sentence{"ID_DIAG_NODE_OK_PLAIN", {}};
  } else {
    // A node that fails both ways is named after the open, the first obstacle met.
    nodeAccess.outcome = !access.nodeOpens ? "cannot-open" : "no-capability";
    nodeAccess.severity = Severity::Problem;
    // The first sentence of the problem says what was found and the rest are fix lines. The test
    // for empty is needed, as front() and begin() + 1 are undefined on an empty list.
    if (!access.problem.empty()) {
      nodeAccess.found = access.problem.front();
      nodeAccess.fix.assign(access.problem.begin() + 1, access.problem.end());
    }
    // The two halves are said separately: the capability line is a finding of its own when the node
    // does not open either.
    if (!access.nodeOpens && !access.capability && nodeAccess.fix.size() > 0 &&
        nodeAccess.fix.front().id == "ID_ACCESS_NO_CAPABILITY") {
      // Moves the capability line out of the fixes: a problem of A, ID_ACCESS_NO_CAPABILITY, B
      // ends as found A, why the capability, fix B. Copy before erasing, since erase destroys that
      // element.
      nodeAccess.why = nodeAccess.fix.front();
      nodeAccess.fix.erase(nodeAccess.fix.begin());
    }
  }
  out.push_back(std::move(nodeAccess));

  // The node's group against the user's, when the node does not open for this user.
  if (disk.owner && !access.nodeOpens && !system.root) {
    Finding group = finding("node-group", "ID_DIAG_CHECK_NODE_GROUP");
    group.facts = {{"group", disk.owner->group}, {"user", system.user}};
    // A member who still cannot open the node is shown its mode, since the group may lack the
    // rights there.
    if (InGroupNow(system, disk.owner->group)) {
      group.outcome = "member";
      group.severity = Severity::Info;
      group.found = {"ID_DIAG_NODE_GROUP_MEMBER", {disk.owner->group, disk.owner->mode}};
    } else {
      group.outcome = "not-member";
      // At the machine the node's ACL finding says what is missing.
      group.severity = AtTheMachine(system) ? Severity::Info : Severity::Problem;
      group.found = {"ID_DIAG_NODE_GROUP_NOT_MEMBER", {disk.owner->group, system.user}};
      group.why = {"ID_DIAG_WHY_NODE_GROUP", {}};
      // Joining is advised only for the drive group. When the node belongs to another group, such
      // as "disk", the advice points to the udev rule instead.
      if (disk.owner->group == kDriveGroup)
        group.fix = {{"ID_ACCESS_FIX_RUN_ONCE", {}},
                     {"ID_ACCESS_FIX_JOIN_GROUP", {system.user}},
                     {"ID_ACCESS_LOG_IN_AGAIN", {}}};
      else
        group.fix = {{"ID_DIAG_FIX_SEE_UDEV", {}}};
    }
    out.push_back(std::move(group));
  }

  // What logind gave this user on the node (the ACL that `getfacl` shows).
  if (disk.owner && !system.root) {
    Finding acl = finding("node-acl", "ID_DIAG_CHECK_NODE_ACL");
    acl.facts = {{"user", system.user}, {"acl", disk.aclPresent ? "yes" : "no"}};
    // An entry counts as a grant only with the read bit: rights 6 or 4 pass, 2 alone does not.
    if (disk.userAclRights && (*disk.userAclRights & 4u)) {
      acl.facts["rights"] = Rights(*disk.userAclRights);
      acl.outcome = "grants";
      acl.severity = Severity::Ok;
      acl.found = {"ID_DIAG_ACL_GRANTS", {system.user, Rights(*disk.userAclRights)}};
    } else if (AtTheMachine(system)) {
      acl.outcome = "missing-at-seat";
      // The node may still open by another way, such as group membership, so a missing ACL is then
      // only a warning.
      acl.severity = access.nodeOpens ? Severity::Warning : Severity::Problem;
      acl.found = {"ID_DIAG_ACL_MISSING_AT_SEAT", {}};
      acl.fix = {{"ID_ACCESS_FIX_RUN_ONCE", {}}, {"ID_DIAG_FIX_UDEV_TRIGGER", {}}, {"ID_HELPER_REPLUG", {}}};
    } else {
      acl.outcome = "none";
      // Away from the seat no ACL is expected, so its absence is no fault.
      acl.severity = Severity::Info;
      acl.found = {"ID_DIAG_ACL_NONE", {system.user}};
    }
    out.push_back(std::move(acl));
  }

  Finding rule = finding("udev-rule", "ID_DIAG_CHECK_UDEV");
  // Only the first matching rule in the list is judged; later matches are not looked at.
  const auto match = std::find_if(disk.rules.begin(), disk.rules.end(), [](const auto& r) { return r.matches; });
  // Without a working rule, a node that opens loses nothing now, so the finding is only
  // information.
  const Severity missing = access.nodeOpens ? Severity::Info : Severity::Problem;
  if (match != disk.rules.end()) {
    rule.facts = {{"file", match->file}, {"line", std::to_string(match->line)}};
    // A rule that matches while the node has another group has not taken effect on it. This is
    // tested before the rule's own contents, and skipped when the owner is unknown.
    if (disk.owner && disk.owner->group != kDriveGroup) {
      rule.outcome = "not-applied";
      rule.severity = missing;
      rule.found = {"ID_DIAG_UDEV_NOT_APPLIED", {match->file, disk.owner->group}};
      rule.fix = {{"ID_ACCESS_FIX_RUN_ONCE", {}}, {"ID_DIAG_FIX_UDEV_TRIGGER", {}}, {"ID_HELPER_REPLUG", {}}};
    } else if (!match->uaccess) {
      rule.outcome = "no-uaccess";
      rule.severity = Severity::Warning;
      rule.found = {"ID_DIAG_UDEV_NO_UACCESS", {match->file}};
      rule.fix = {{"ID_HELPER_REINSTALL", {}}};
    } else if (FileName(match->file) >= "73-seat-late.rules") {
      // logind's builtin runs from that file for nodes tagged by then; a later tag is never seen.
      rule.outcome = "too-late";
      // The names are compared as text: "70-a.rules" sorts before "73-seat-late.rules" and passes,
      // "99-a.rules" sorts after it and is too late. An equal name counts as too late as well.
      rule.severity = Severity::Warning;
      rule.found = {"ID_DIAG_UDEV_TOO_LATE", {match->file}};
      rule.fix = {{"ID_HELPER_REINSTALL", {}}};
    } else {
      rule.outcome = "ok";
      rule.severity = Severity::Ok;
      rule.found = {"ID_DIAG_UDEV_MATCHES", {match->file, std::to_string(match->line)}};
    }
  } else if (!disk.rules.empty()) {
    // Rule files were found but none fits this disk; the sentence names the first one, and the fix
    // shows how to read the node's attributes to compare.
    rule.outcome = "no-match";
    rule.severity = missing;
    rule.found = {"ID_DIAG_UDEV_NO_MATCH", {disk.rules.front().file}};
    rule.why = {"ID_DIAG_WHY_UDEV", {}};
    rule.fix = {{"ID_DIAG_FIX_UDEV_ATTRIBUTES", {node}}};
  } else {
    rule.outcome = "missing";
    rule.severity = missing;
    rule.found = {"ID_DIAG_UDEV_MISSING", {}};
    rule.why = {"ID_DIAG_WHY_UDEV", {}};
    rule.fix = {{"ID_ACCESS_FIX_AS_ROOT", {}}, {"ID_ACCESS_FIX_UDEV_RULE", {}}};
  }
  out.push_back(std::move(rule));

  if (!disk.driver.empty()) {
    Finding driver = finding("kernel-driver", "ID_DIAG_CHECK_DRIVER");
    // The outcome is the driver's own name, such as "uas", not a word from a fixed set.
    driver.outcome = disk.driver;
    driver.severity = Severity::Info;
    driver.found = {"ID_DIAG_DRIVER", {disk.driver}};
    driver.facts["driver"] = disk.driver;
    const auto vid = disk.attributes.find("idVendor");
    const auto pid = disk.attributes.find("idProduct");
    if (disk.driver == "uas" && vid != disk.attributes.end() && pid != disk.attributes.end()) {
      // Some bridges carry vendor commands only under the older driver.
      driver.why = {"ID_DIAG_WHY_UAS", {}};
      // Builds a usb-storage quirk, where the flag u tells the kernel to ignore UAS for that
      // device: ids 1234 and 5678 give "1234:5678:u".
      driver.fix = {{"ID_DIAG_FIX_UAS_QUIRK", {vid->second + ":" + pid->second + ":u"}}};
    }
    out.push_back(std::move(driver));
  }

  // Both facts are needed: the path names the control file in the facts and in the fix.
  if (!disk.usbDevicePath.empty() && !disk.autosuspend.empty()) {
    Finding suspend = finding("autosuspend", "ID_DIAG_CHECK_AUTOSUSPEND");
    suspend.facts = {{"control", disk.autosuspend}, {"path", disk.usbDevicePath + "/power/control"}};
    // In this kernel file "auto" allows suspending and "on" keeps the device powered, so a control
    // value of "on" is reported with the outcome "off".
    if (disk.autosuspend == "auto") {
      suspend.outcome = "on";
      suspend.severity = Severity::Warning;
      // An unknown delay is shown as "?" so that the sentence keeps its argument.
      suspend.found = {"ID_DIAG_AUTOSUSPEND_ON", {disk.autosuspendDelayMs.empty() ? "?" : disk.autosuspendDelayMs}};
      suspend.why = {"ID_DIAG_WHY_AUTOSUSPEND", {}};
      suspend.fix = {{"ID_DIAG_FIX_AUTOSUSPEND", {disk.usbDevicePath + "/power/control"}}};
    } else {
      suspend.outcome = "off";
      suspend.severity = Severity::Ok;
      suspend.found = {"ID_DIAG_AUTOSUSPEND_OFF", {}};
    }
    out.push_back(std::move(suspend));
  }
  return out;
}

}  // namespace rle::diagnosis
