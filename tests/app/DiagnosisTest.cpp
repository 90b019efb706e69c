/*
 * Feeds the drive diagnosis with prepared facts and checks the findings, verdicts and fixes that
 * come out. JudgeVendorRead gets single read results from a table, while Diagnose runs over a
 * FakeMachine whose probes return fixed lists and count their calls, so a test can also prove that
 * something was not asked. The last test looks for running tools through an in-memory lock space.
 * Results are compared by outcome code and sentence ID, so most checks do not depend on translated
 * wording.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/InstanceGuard.h"
#include "app/diagnosis/Diagnose.h"
#include "support/Utf.h"

namespace rle::diagnosis {
namespace {

// Removable follows from the bus, so a USB disk is removable and a SATA disk is not. DiskNumber is
// 1 for every disk, so a test with two disks must give them different paths to tell them apart.
DriveInfo Disk(std::uint16_t bus, std::u16string model, std::u16string path = u"/dev/sdb") {
  DriveInfo drive;
  drive.BusType = bus;
  drive.Model.Assign(model);
  drive.Path.Assign(path);
  drive.Removable = bus == kBusTypeUsb;
  drive.DiskNumber = 1;
  return drive;
}

// Builds SCSI sense data in the fixed format: the key sits in byte 2, ASC in byte 12 and ASCQ in
// byte 13. Byte 7 holds the number of bytes that follow it, 18 - 8 = 10. FixedSense(5, 0x20, 0) is
// therefore an illegal request with an invalid operation code.
std::vector<std::uint8_t> FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  std::vector<std::uint8_t> sense(18, 0);
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 10;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

// Returns the first finding with that check name, or nullptr. The pointer leads into d.findings,
// so it is valid only while d lives and its list is unchanged.
const Finding* FindCheck(const Diagnosis& d, std::string_view check) {
  for (const Finding& f : d.findings)
    if (f.check == check) return &f;
  return nullptr;
}

TEST(DiagnosisVendorRead, EachRefusalIsNamedWithItsSenseInWords) {
  struct Case {
    const char* name;
    std::uint16_t bus;
    // Filled in the order open error, request error, SCSI status, sense bytes. Access denied in
    // the first place gives "not-opened"; the same code in the second gives "kernel-refuses".
    VendorRead read;
    const char* outcome;
    Severity severity;
    const char* foundId;
  };
  // The descriptor format starts with 0x72 and keeps key, ASC and ASCQ in bytes 1 to 3. It carries
  // the same 05/20/00 as the fixed-format case before it, so both must reach the same outcome
  // although the bytes lie elsewhere.
  const std::vector<std::uint8_t> descriptor = {0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0};
  // An illegal request is judged by bus: over USB the bridge is blamed and it is a problem, on
  // SATA the device itself refuses and it is only information. Status 2 (check condition) without
  // sense still counts as "refused", but is worded by its status because there is no key to
  // explain.
  const Case cases[] = {
      {"usb disk, invalid opcode",
       kBusTypeUsb,
       {0, 0, 2, FixedSense(5, 0x20, 0)},
       "bridge-refuses-vendor-commands",
       Severity::Problem,
       "ID_DIAG_VENDOR_BRIDGE_REFUSES"},
      {"usb disk, descriptor sense",
       kBusTypeUsb,
       {0, 0, 2, descriptor},
       "bridge-refuses-vendor-commands",
       Severity::Problem,
       "ID_DIAG_VENDOR_BRIDGE_REFUSES"},
      {"sata disk, invalid field",
       kBusTypeSata,
       {0, 0, 2, FixedSense(5, 0x24, 0)},
       "device-refuses-vendor-commands",
       Severity::Info,
       "ID_DIAG_VENDOR_DEVICE_REFUSES"},
      {"no medium",
       kBusTypeUsb,
       {0, 0, 2, FixedSense(2, 0x3A, 0)},
       "not-ready",
       Severity::Problem,
       "ID_DIAG_VENDOR_NOT_READY"},
      {"reset",
       kBusTypeUsb,
       {0, 0, 2, FixedSense(6, 0x29, 0)},
       "unit-attention",
       Severity::Warning,
       "ID_DIAG_VENDOR_UNIT_ATTENTION"},
      {"hardware error",
       kBusTypeUsb,
       {0, 0, 2, FixedSense(4, 0x44, 0)},
       "refused",
       Severity::Problem,
       "ID_DIAG_VENDOR_REFUSED"},
      {"kernel refuses",
       kBusTypeUsb,
       {0, win_error::kAccessDenied, 0, {}},
       "kernel-refuses",
       Severity::Problem,
       "ID_DIAG_VENDOR_KERNEL_REFUSES"},
      {"timeout",
       kBusTypeUsb,
       {0, win_error::kSemTimeout, 0, {}},
       "no-answer",
       Severity::Problem,
       "ID_DIAG_VENDOR_NO_ANSWER"},
      {"not opened",
       kBusTypeUsb,
       {win_error::kAccessDenied, 0, 0, {}},
       "not-opened",
       Severity::Problem,
       "ID_DIAG_VENDOR_NOT_OPENED"},
      {"busy", kBusTypeUsb, {0, 0, 8, {}}, "busy", Severity::Problem, "ID_DIAG_VENDOR_STATUS"},
      {"check condition without sense",
       kBusTypeUsb,
       {0, 0, 2, {}},
       "refused",
       Severity::Problem,
       "ID_DIAG_VENDOR_STATUS"},
      {"answered", kBusTypeUsb, {0, 0, 0, {}}, "ok", Severity::Ok, "ID_DIAG_VENDOR_OK"},
  };
  for (const Case& c : cases) {
    const Finding f = JudgeVendorRead(Disk(c.bus, u"QEMU HARDDISK"), c.read);
    EXPECT_EQ(f.check, "vendor-read") << c.name;
    EXPECT_EQ(f.outcome, c.outcome) << c.name;
    EXPECT_EQ(f.severity, c.severity) << c.name;
    EXPECT_EQ(f.found.id, c.foundId) << c.name;
    EXPECT_EQ(f.drive, "/dev/sdb") << c.name;
    // Even the Info case must offer a fix; only a successful read may come without one.
    if (c.severity != Severity::Ok) {
      EXPECT_FALSE(f.fix.empty()) << c.name << ": every refusal has a fix";
    }
  }
  // The table compares IDs only, so one case is repeated here to check the value put into the
  // sentence and the fact kept beside it. The key appears as words in the sentence and as two hex
  // digits, "05", in the facts.
  const Finding bridge = JudgeVendorRead(Disk(kBusTypeUsb, u"X"), {0, 0, 2, FixedSense(5, 0x20, 0)});
  ASSERT_EQ(bridge.found.values.size(), 1u);
  EXPECT_EQ(bridge.found.values[0], "ILLEGAL REQUEST, invalid command operation code (ASC 20h, ASCQ 00h)");
  EXPECT_EQ(bridge.fix.front().id, "ID_DIAG_FIX_CONNECT_DIRECT");
  EXPECT_EQ(bridge.facts.at("senseKey"), "05");
}

TEST(DiagnosisCandidates, OnlyDisksThatMayBeOursAreProbedFurther) {
  // The first two count as ours for different reasons, and a foreign model name does not exclude a
  // USB disk that merely failed to identify. The stick is on USB as well, so the bus alone is not
  // enough once the model has been rejected.
  DiskReport ours{Disk(kBusTypeUsb, u"QV-DKL"), DriveRejection::NoDriveLetter};
  DiskReport usbNotIdentified{Disk(kBusTypeUsb, u"QEMU HARDDISK"), DriveRejection::NotIdentified};
  DiskReport usbStick{Disk(kBusTypeUsb, u"Stick"), DriveRejection::Model};
  DiskReport system{Disk(kBusTypeSata, u"System SSD"), DriveRejection::NotRemovable};
  EXPECT_TRUE(LooksLikeOurs(ours));
  EXPECT_TRUE(LooksLikeOurs(usbNotIdentified));
  EXPECT_FALSE(LooksLikeOurs(usbStick));
  EXPECT_FALSE(LooksLikeOurs(system));
}

// Probes over fixed facts; counts what the engine asked.
struct FakeMachine {
  std::vector<RunningTool> tools;
  Detection detection;
  std::vector<Finding> driveFacts;
  std::vector<Finding> systemFacts;
  VendorRead read;
  int detected = 0;
  int vendorReads = 0;
  std::vector<std::string> driveFactsAskedFor;

  // The lambdas capture this, so the machine must outlive the returned probes. They read the
  // fields when called, not when Probes() runs.
  DiagnosisProbes Probes() {
    DiagnosisProbes probes;
    probes.runningTools = [this] { return tools; };
    probes.system = [this] { return systemFacts; };
    probes.detect = [this] {
      ++detected;
      // Hands out the address of the fake's own member; the engine reads it in place and must not
      // outlive the machine.
      return &detection;
    };
    probes.drive = [this](const DriveInfo& drive) {
      driveFactsAskedFor.push_back(Utf16ToUtf8(drive.Path.View()));
      return driveFacts;
    };
    probes.vendorRead = [this](const DriveInfo&) {
      ++vendorReads;
      return read;
    };
    return probes;
  }
};

TEST(DiagnosisVerdict, ARunningToolStopsBeforeAnyDriveIsTouched) {
  FakeMachine machine;
  machine.tools = {{"Setting_Mutex", "ID_CANNOT_RUN_WITH_SETTING", {{4242, "QVSetting"}}, {}}};
  const Diagnosis d = Diagnose(machine.Probes());
  EXPECT_EQ(d.verdict, Verdict::Busy);
  // Zero detections prove that the search for other tools comes first and ends the run, as the
  // test name promises.
  EXPECT_EQ(machine.detected, 0);
  const Finding* tool = FindCheck(d, "other-tool");
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->outcome, "sibling-tool");
  EXPECT_EQ(tool->found.id, "ID_CANNOT_RUN_WITH_SETTING");
  EXPECT_EQ(tool->facts.at("processes"), "4242 QVSetting");
  EXPECT_EQ(tool->fix.front(), (Sentence{"ID_DIAG_FIX_CLOSE_PROCESS", {"4242 QVSetting"}}));
  EXPECT_EQ(d.summary.id, "ID_DIAG_SUMMARY_BUSY");
}

TEST(DiagnosisVerdict, FromTheMostSeriousCause) {
  {
    // A default machine has no tools, no disks and a vendor read without errors, so the missing
    // disk is the only cause left.
    FakeMachine machine;  // nothing attached
    const Diagnosis d = Diagnose(machine.Probes());
    EXPECT_EQ(d.verdict, Verdict::NoDrive);
    ASSERT_NE(FindCheck(d, "disks"), nullptr);
    EXPECT_EQ(FindCheck(d, "disks")->fix.front().id, "ID_DIAG_FIX_CONNECT_DIRECT");
  }
  {
    // A USB disk that did not identify, whose node does not open: a lack of rights, not a missing drive.
    FakeMachine machine;
    machine.detection.disks.push_back({Disk(kBusTypeUsb, u"QV-DKL"), DriveRejection::NotIdentified});
    // Rejected as not removable, so it gets a "disk" finding but no further probing. The path
    // differs from the first disk's so that the check on driveFactsAskedFor can tell which one was
    // asked about.
    machine.detection.disks.push_back({Disk(kBusTypeSata, u"System", u"/dev/sda"), DriveRejection::NotRemovable});
    Finding node;
    node.check = "node-access";
    node.outcome = "cannot-open";
    node.severity = Severity::Problem;
    machine.driveFacts = {node};
    machine.read = {win_error::kAccessDenied, 0, 0, {}};
    const Diagnosis d = Diagnose(machine.Probes());
    EXPECT_EQ(d.verdict, Verdict::Permission);
    EXPECT_EQ(machine.driveFactsAskedFor, std::vector<std::string>{"/dev/sdb"});  // not the system disk
    EXPECT_EQ(machine.vendorReads, 1);
    const auto disks =
        std::count_if(d.findings.begin(), d.findings.end(), [](const Finding& f) { return f.check == "disk"; });
    EXPECT_EQ(disks, 2) << "every disk found is named";
  }
  {
    // The bridge refuses: the drive cannot be reached, and nothing else is wrong.
    FakeMachine machine;
    machine.detection.disks.push_back({Disk(kBusTypeUsb, u"QEMU HARDDISK"), DriveRejection::NotIdentified});
    // Both error codes are zero, so the node opened and the request went through; only the SCSI
    // answer is a refusal. That rules out Permission and leaves NoDrive.
    machine.read = {0, 0, 2, FixedSense(5, 0x20, 0)};
    const Diagnosis d = Diagnose(machine.Probes());
    EXPECT_EQ(d.verdict, Verdict::NoDrive);
    ASSERT_NE(FindCheck(d, "vendor-read"), nullptr);
    EXPECT_EQ(FindCheck(d, "vendor-read")->outcome, "bridge-refuses-vendor-commands");
    ASSERT_NE(FindCheck(d, "bridge"), nullptr);
  }
}

// A lack of rights is the verdict only where a drive that looks like ours is there to be reached.
TEST(DiagnosisVerdict, RightsMatterOnlyWithADriveThatLooksLikeOurs) {
  struct Case {
    const char* name;
    std::vector<DiskReport> disks;
    Verdict verdict;
  };
  const Case cases[] = {
      {"no disk at all", {}, Verdict::NoDrive},
      {"only the system disk",
       {{Disk(kBusTypeSata, u"System", u"/dev/sda"), DriveRejection::NotRemovable}},
       Verdict::NoDrive},
      {"a USB stick of another model", {{Disk(kBusTypeUsb, u"Stick"), DriveRejection::Model}}, Verdict::NoDrive},
      {"our model, not identified",
       {{Disk(kBusTypeUsb, u"QV-DKL"), DriveRejection::NotIdentified}},
       Verdict::Permission},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    // Each case gets the same missing group membership and the same denied read. Only the disk
    // list changes, so it alone decides between NoDrive and Permission.
    Finding group;
    group.check = "group";
    group.outcome = "not-member";
    group.severity = Severity::Problem;
    machine.systemFacts = {group};
    machine.detection.disks = c.disks;
    machine.read = {win_error::kAccessDenied, 0, 0, {}};
    EXPECT_EQ(Diagnose(machine.Probes()).verdict, c.verdict) << c.name;
  }
}

TEST(DiagnosisRunningTools, ThisToolAndItsSiblingsInTheirOrder) {
  class Space final : public NamedLockSpace {
   public:
    std::vector<std::string> present;
    bool IsPresent(std::string_view name) override {
      return std::find(present.begin(), present.end(), name) != present.end();
    }
    // Only presence is looked up in this test, so no lock is ever handed out.
    std::unique_ptr<NamedLock> Hold(std::string_view) override { return nullptr; }
  } space;
  EXPECT_TRUE(FindRunningTools(space, nullptr).empty());
  // The sibling is listed first on purpose: this tool must still come out first, so the order is
  // set by FindRunningTools and not by the lock space.
  space.present = {"BulkRegister_Mutex", std::string(kToolLockName)};
  const auto tools = FindRunningTools(space, [](std::string_view name) {
    // Pid 7 goes with this tool's lock and 8 with another, which shows that holders are looked up
    // by lock name.
    return std::vector<ProcessInfo>{{name == kToolLockName ? 7 : 8, "x"}};
  });
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].messageId, "ID_ERR_MULTI1");
  EXPECT_EQ(tools[0].holders.front().pid, 7);
  EXPECT_EQ(tools[1].messageId, "ID_CANNOT_RUN_WITH_BULKREG");
  // The window holds the tool's own mark while it diagnoses: only the sibling counts.
  const auto fromWindow = FindRunningTools(space, nullptr, true);
  ASSERT_EQ(fromWindow.size(), 1u);
  EXPECT_EQ(fromWindow[0].lockName, "BulkRegister_Mutex");
  EXPECT_TRUE(fromWindow[0].holders.empty()) << "no holders asked for";
}

}  // namespace
}  // namespace rle::diagnosis
