#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "GuestSupport.h"
#include "app/FileLockSpace.h"
#include "app/diagnosis/MachineDiagnosis.h"
#include "platform/linux/LinuxDeviceEnvironment.h"

// The diagnosis on a real kernel: QEMU's USB storage refuses vendor CDBs itself, so the guest's USB disk
// must come out as the bridge refusing vendor commands; and a node this user cannot use must come out
// as the permission finding with its fix.
namespace rle::kernel {
namespace {

// What a child reports of one finding (a trivially copyable record crosses the pipe).
struct Seen {
  char outcome[64] = {};
  char severity[16] = {};
  char foundId[64] = {};
  char fixIds[256] = {};  // the fix's sentence ids, space-separated
  char sense[16] = {};    // senseKey/asc/ascq facts, "05 20 00"
};
struct Report {
  char verdict[32] = {};
  Seen vendorRead;
  Seen nodeAccess;
  Seen nodeGroup;
  Seen driver;
  Seen rule;
};

void Copy(char* to, std::size_t size, const std::string& from) {
  const std::size_t n = std::min(from.size(), size - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The diagnosis of this machine, with the USB disk's findings picked out.
void Diagnose(Report& report, const std::string& node) {
  FileLockSpace noTools{std::filesystem::path()};  // nothing else runs in the guest
  const DeviceEnvironment environment = linuxdev::MakeLinuxDeviceEnvironment();
  diagnosis::DiagnosisProbes probes = diagnosis::MachineProbes(noTools, environment);
  Detection detection;
  probes.detect = [&] {
    detection = EnumerateAndDetectDrives(environment);
    return &detection;
  };
  const diagnosis::Diagnosis result = diagnosis::Diagnose(probes);
  Copy(report.verdict, sizeof report.verdict, std::string(diagnosis::VerdictWord(result.verdict)));
  for (const diagnosis::Finding& f : result.findings) {
    if (f.drive != node) continue;
    Seen* seen = f.check == "vendor-read"     ? &report.vendorRead
                 : f.check == "node-access"   ? &report.nodeAccess
                 : f.check == "node-group"    ? &report.nodeGroup
                 : f.check == "kernel-driver" ? &report.driver
                 : f.check == "udev-rule"     ? &report.rule
                                              : nullptr;
    if (seen == nullptr) continue;
    Copy(seen->outcome, sizeof seen->outcome, f.outcome);
    Copy(seen->severity, sizeof seen->severity, std::string(diagnosis::SeverityWord(f.severity)));
    Copy(seen->foundId, sizeof seen->foundId, f.found.id);
    std::string fixes;
    for (const Sentence& line : f.fix) fixes += line.id + " ";
    Copy(seen->fixIds, sizeof seen->fixIds, fixes);
    if (f.facts.count("senseKey"))
      Copy(seen->sense, sizeof seen->sense,
           f.facts.at("senseKey") + " " + f.facts.at("asc") + " " + f.facts.at("ascq"));
  }
}

class GuestDiagnosis : public ::testing::Test {
 protected:
  void SetUp() override {
    const DriveInfo* usb = nullptr;
    const auto disks = DetectDisks(false);
    usb = FindByBus(disks, kBusTypeUsb);
    ASSERT_NE(usb, nullptr);
    node_ = Narrow(usb->Path.View());
    struct stat st {};
    ASSERT_EQ(stat(node_.c_str(), &st), 0);
    mode_ = st.st_mode & 07777;
  }
  void TearDown() override { chmod(node_.c_str(), mode_); }

  std::string node_;
  mode_t mode_ = 0;
};

TEST_F(GuestDiagnosis, TheUsbDiskBehindQemusBridgeRefusesVendorCommands) {
  // As root: the node opens and the CDB reaches QEMU's USB storage, which answers ILLEGAL REQUEST.
  Report report;
  Diagnose(report, node_);
  EXPECT_STREQ(report.vendorRead.outcome, "bridge-refuses-vendor-commands");
  EXPECT_STREQ(report.vendorRead.foundId, "ID_DIAG_VENDOR_BRIDGE_REFUSES");
  EXPECT_STREQ(report.vendorRead.sense, "05 20 00");
  EXPECT_EQ(std::string(report.vendorRead.fixIds).rfind("ID_DIAG_FIX_CONNECT_DIRECT", 0), 0u)
      << report.vendorRead.fixIds;
  EXPECT_STREQ(report.nodeAccess.outcome, "ok");
  EXPECT_STREQ(report.driver.outcome, "usb-storage");
  // The package's rule is installed in the guest and names another drive.
  EXPECT_STREQ(report.rule.outcome, "no-match");
  EXPECT_STREQ(report.rule.severity, "info");
}

TEST_F(GuestDiagnosis, ANodeThisUserMayNotUseIsThePermissionFindingWithItsFix) {
  struct Case {
    mode_t mode;
    const char* nodeOutcome;
    const char* fix;         // a fix line the node finding must hold
    const char* vendorRead;  // what the vendor read then meets
  };
  // root:disk 0660: the node does not open at all. 0644: it opens read-only, and the kernel refuses the
  // vendor CDB for want of CAP_SYS_RAWIO.
  const Case cases[] = {{0660, "cannot-open", "ID_ACCESS_FIX_UDEV_RULE", "not-opened"},
                        {0644, "no-capability", "ID_ACCESS_FIX_INSTALL_HELPER", "kernel-refuses"}};
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(node_.c_str(), c.mode), 0);
    const Report report = InChild<Report>([&](Report& r) {
      if (BecomeUser({}, false)) Diagnose(r, node_);
    });
    EXPECT_STREQ(report.verdict, "permission") << c.mode;
    EXPECT_STREQ(report.nodeAccess.outcome, c.nodeOutcome) << c.mode;
    EXPECT_STREQ(report.nodeAccess.severity, "problem") << c.mode;
    EXPECT_NE(std::string(report.nodeAccess.fixIds).find(c.fix), std::string::npos) << report.nodeAccess.fixIds;
    EXPECT_STREQ(report.vendorRead.outcome, c.vendorRead) << c.mode;
    if (c.mode == 0660) {
      EXPECT_STREQ(report.nodeAccess.foundId, "ID_ACCESS_NODE_OWNED");
      EXPECT_STREQ(report.nodeGroup.outcome, "not-member");
    }
  }
}

}  // namespace
}  // namespace rle::kernel
