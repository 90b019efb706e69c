#include <gtest/gtest.h>

#include <cerrno>

#include "platform/linux/DriveAccess.h"

namespace rle::linuxdev {
namespace {

constexpr const char* kRoot = "Name:\tregisterle\nCapInh:\t0000000000000000\nCapEff:\t000001ffffffffff\n";
constexpr const char* kUser = "Name:\tregisterle\nCapEff:\t0000000000000000\n";
constexpr const char* kRawIoOnly = "CapEff:\t0000000000020000\n";

AccessProbe Probe(int openError, const char* status) {
  AccessProbe p;
  p.openNode = [openError](const std::string&) { return openError; };
  p.processStatus = [status] { return std::string(status); };
  p.describeNode = [](const std::string&) { return std::string("owner root, group disk, mode 0660"); };
  p.executable = [] { return std::string("/usr/bin/registerle"); };
  return p;
}

DriveInfo Drive(const char16_t* path, std::uint16_t bus = kBusTypeUsb, const char16_t* model = u"QV-DKL") {
  DriveInfo d;
  d.Path.Assign(path);
  d.BusType = bus;
  d.Model.Assign(model);
  return d;
}

TEST(Capabilities, EffectiveBitsFromProcessStatus) {
  EXPECT_TRUE(HasEffectiveCapability(kRoot, kCapSysRawio));
  EXPECT_FALSE(HasEffectiveCapability(kUser, kCapSysRawio));
  EXPECT_TRUE(HasEffectiveCapability(kRawIoOnly, kCapSysRawio));
  EXPECT_FALSE(HasEffectiveCapability(kRawIoOnly, kCapSysAdmin));
  EXPECT_FALSE(HasEffectiveCapability("Name:\tx\n", kCapSysRawio));
  EXPECT_FALSE(HasEffectiveCapability("CapEff:\tzz\n", kCapSysRawio));
}

TEST(DriveAccess, SaysExactlyWhatIsMissingAndHowToFixIt) {
  const DriveInfo qv = Drive(u"/dev/sdc");

  const DriveAccess ok = CheckDriveAccess(qv, Probe(0, kRawIoOnly));
  EXPECT_TRUE(ok.Ok());
  EXPECT_TRUE(ok.message.empty());

  const DriveAccess noNode = CheckDriveAccess(qv, Probe(EACCES, kRawIoOnly));
  EXPECT_FALSE(noNode.nodeOpens);
  EXPECT_TRUE(noNode.capability);
  EXPECT_NE(noNode.message.find("Cannot open /dev/sdc for reading: Permission denied"), std::string::npos);
  EXPECT_NE(noNode.message.find("owner root, group disk, mode 0660"), std::string::npos);
  EXPECT_NE(noNode.message.find("99-registerle.rules"), std::string::npos);
  EXPECT_EQ(noNode.message.find("setcap"), std::string::npos);

  const DriveAccess noCap = CheckDriveAccess(qv, Probe(0, kUser));
  EXPECT_NE(noCap.message.find("lacks CAP_SYS_RAWIO"), std::string::npos);
  EXPECT_NE(noCap.message.find("setcap cap_sys_rawio+ep /usr/bin/registerle"), std::string::npos);
  EXPECT_EQ(noCap.message.find("99-registerle.rules"), std::string::npos);

  const DriveAccess neither = CheckDriveAccess(qv, Probe(EACCES, kUser));
  EXPECT_NE(neither.message.find("Cannot open"), std::string::npos);
  EXPECT_NE(neither.message.find("setcap"), std::string::npos);
  EXPECT_NE(neither.message.find("sudo"), std::string::npos);

  // NVMe admin commands need CAP_SYS_ADMIN instead.
  const DriveAccess nvme = CheckDriveAccess(Drive(u"/dev/nvme0n1", kBusTypeNvme), Probe(0, kRawIoOnly));
  EXPECT_NE(nvme.message.find("CAP_SYS_ADMIN"), std::string::npos);
}

TEST(DriveAccess, ChecksOnlyDrivesOfOurModel) {
  const std::vector<DriveInfo> drives = {Drive(u"/dev/sda", kBusTypeSata, u"Example SSD"), Drive(u"/dev/sdc"),
                                         Drive(u"/dev/sdd", kBusTypeUsb, u"qv-dkl")};
  std::vector<std::string> checked;
  AccessProbe probe = Probe(EACCES, kUser);
  probe.openNode = [&](const std::string& node) {
    checked.push_back(node);
    return EACCES;
  };
  EXPECT_EQ(AccessProblemsOfSupportedModels(drives, probe).size(), 1u);
  EXPECT_EQ(checked, std::vector<std::string>{"/dev/sdc"});
  EXPECT_TRUE(AccessProblemsOfSupportedModels(drives, Probe(0, kRoot)).empty());
}

TEST(HelperAccess, TellsAUserOutsideTheGroupExactlyWhatToRun) {
  const std::string helper = "/usr/libexec/registerle/registerle-helper";
  auto with = [](HelperOpenResult result) { return [result](const std::string&) { return result; }; };
  const DriveInfo drive = Drive(u"/dev/sdc");

  EXPECT_TRUE(CheckHelperAccess(drive, with({}), helper, "alice").Ok());

  const DriveAccess cannotStart = CheckHelperAccess(drive, with({EACCES, 0, ""}), helper, "alice");
  EXPECT_FALSE(cannotStart.Ok());
  EXPECT_NE(cannotStart.message.find("only members of the group registerle"), std::string::npos);
  EXPECT_NE(cannotStart.message.find("sudo usermod -aG registerle alice"), std::string::npos);
  EXPECT_NE(cannotStart.message.find("log out and back in"), std::string::npos);

  const DriveAccess noNode =
      CheckHelperAccess(drive, with({0, 5, "cannot open /dev/sdc: no permission (the group registerle has access)"}),
                        helper, "alice");
  EXPECT_NE(noNode.message.find("sudo usermod -aG registerle alice"), std::string::npos);
  EXPECT_NE(noNode.message.find("re-plug"), std::string::npos);

  const DriveAccess refused =
      CheckHelperAccess(drive, with({0, 5, "/dev/sdc is not a supported drive (QV-DKL)"}), helper, "alice");
  EXPECT_NE(refused.message.find("not a supported drive"), std::string::npos);
  EXPECT_EQ(refused.message.find("usermod"), std::string::npos);

  const DriveAccess missing = CheckHelperAccess(drive, with({ENOENT, 0, ""}), helper, "alice");
  EXPECT_NE(missing.message.find("Reinstalling"), std::string::npos);
}

}  // namespace
}  // namespace rle::linuxdev
