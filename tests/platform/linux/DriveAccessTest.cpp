/*
 * These tests check what a user is told when a drive cannot be used, with no real device involved.
 * Lambdas stand in for opening the node, reading the process status and starting the helper, and
 * the checks return a DriveAccess whose problem is a list of catalogue sentences. Said puts that
 * list into English so that tests can look for phrases that must or must not appear. The chosen
 * language is shared state, so the test that switches it sets English again at the end.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "app/LanguageCatalogue.h"
#include "platform/linux/DriveAccess.h"

namespace rle::linuxdev {
namespace {

// CapEff is a hexadecimal mask with one bit per capability. CapInh comes first and is all zero
// here, so reading the wrong line would make root look powerless.
constexpr const char* kRoot = "Name:\tregisterle\nCapInh:\t0000000000000000\nCapEff:\t000001ffffffffff\n";
constexpr const char* kUser = "Name:\tregisterle\nCapEff:\t0000000000000000\n";
// 0x20000 is 1 << 17, the bit of CAP_SYS_RAWIO alone; CAP_SYS_ADMIN is bit 21 and stays clear.
constexpr const char* kRawIoOnly = "CapEff:\t0000000000020000\n";

// An openError of 0 means the node opens; other values are the errno of the failure. The status
// pointer is kept and read when the check runs, so it must outlive the probe, as the string
// constants above do.
AccessProbe Probe(int openError, const char* status) {
  AccessProbe p;
  p.openNode = [openError](const std::string&) { return openError; };
  p.processStatus = [status] { return std::string(status); };
  p.describeNode = [](const std::string&) { return std::optional<NodeOwner>(NodeOwner{"root", "disk", "0660"}); };
  p.executable = [] { return std::string("/usr/bin/registerle"); };
  return p;
}

// What the user reads, in English.
std::string Said(const DriveAccess& access) {
  // Loading the catalogue and setting the language on each call keeps the result independent of
  // the tests that ran before.
  LoadLanguageCatalogue();
  SetLanguage("EN");
  return SayInCatalogue(access.problem);
}

// The defaults describe a supported USB drive, so a test names just what differs from that.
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
  // A status without a CapEff line, or with a value that is not hexadecimal, counts as lacking the
  // capability.
  EXPECT_FALSE(HasEffectiveCapability("Name:\tx\n", kCapSysRawio));
  EXPECT_FALSE(HasEffectiveCapability("CapEff:\tzz\n", kCapSysRawio));
}

TEST(DriveAccess, SaysExactlyWhatIsMissingAndHowToFixIt) {
  const DriveInfo qv = Drive(u"/dev/sdc");

  const DriveAccess ok = CheckDriveAccess(qv, Probe(0, kRawIoOnly));
  EXPECT_TRUE(ok.Ok());
  EXPECT_TRUE(ok.problem.empty());

  // With the capability present and only the node closed, the advice must name the udev rule and
  // leave out setcap, so the user is not sent to change something that already works.
  const DriveAccess noNode = CheckDriveAccess(qv, Probe(EACCES, kRawIoOnly));
  EXPECT_FALSE(noNode.nodeOpens);
  EXPECT_TRUE(noNode.capability);
  const std::string noNodeSaid = Said(noNode);
  EXPECT_NE(noNodeSaid.find("Cannot open /dev/sdc for reading: Permission denied (owner root, group disk, mode 0660)."),
            std::string::npos)
      << noNodeSaid;
  EXPECT_NE(noNodeSaid.find("70-registerle.rules"), std::string::npos);
  EXPECT_EQ(noNodeSaid.find("setcap"), std::string::npos);

  // When the owner cannot be read, a different sentence is used that carries just the path and the
  // error text, with no gaps for owner, group and mode.
  AccessProbe unknownOwner = Probe(ENOENT, kRawIoOnly);
  unknownOwner.describeNode = [](const std::string&) { return std::optional<NodeOwner>(); };
  EXPECT_EQ(CheckDriveAccess(qv, unknownOwner).problem.front(),
            (Sentence{"ID_ACCESS_NODE_NOT_READABLE", {"/dev/sdc", std::strerror(ENOENT)}}));

  // The reverse case: the node opens but the capability is missing, so setcap is advised for the
  // helper and the udev rule is not mentioned.
  const std::string noCap = Said(CheckDriveAccess(qv, Probe(0, kUser)));
  EXPECT_NE(noCap.find("lacks CAP_SYS_RAWIO"), std::string::npos);
  EXPECT_NE(noCap.find("setcap cap_sys_rawio+ep /usr/local/libexec/registerle/registerle-helper"), std::string::npos);
  EXPECT_EQ(noCap.find("/usr/bin/registerle"), std::string::npos) << "the program itself never gets a capability";
  EXPECT_EQ(noCap.find("70-registerle.rules"), std::string::npos);

  const std::string neither = Said(CheckDriveAccess(qv, Probe(EACCES, kUser)));
  EXPECT_NE(neither.find("Cannot open"), std::string::npos);
  EXPECT_NE(neither.find("setcap"), std::string::npos);
  EXPECT_NE(neither.find("sudo"), std::string::npos);

  // NVMe admin commands need CAP_SYS_ADMIN instead.
  const DriveAccess nvme = CheckDriveAccess(Drive(u"/dev/nvme0n1", kBusTypeNvme), Probe(0, kRawIoOnly));
  EXPECT_NE(Said(nvme).find("CAP_SYS_ADMIN"), std::string::npos);
}

// Every sentence a check can give is in the catalogue in both languages, with each of its values.
TEST(DriveAccess, EverySentenceIsSaidInBothLanguages) {
  const std::string helper = "/usr/libexec/registerle/registerle-helper";
  // Wraps a fixed result as the helper opener. In the results below, a non-zero first value is the
  // errno of a helper that could not be started; with 0 there, the helper ran and the text is its
  // own report.
  auto with = [](HelperOpenResult result) { return [result](const std::string&) { return result; }; };
  const DriveInfo drive = Drive(u"/dev/sdc");
  AccessProbe unknownOwner = Probe(EACCES, kUser);
  unknownOwner.describeNode = [](const std::string&) { return std::optional<NodeOwner>(); };
  // Together these cover a node with known and unknown owner, a helper that may not be started or
  // does not exist, and a helper that reports no permission or an unsupported drive.
  const std::vector<DriveAccess> problems = {
      CheckDriveAccess(drive, Probe(EACCES, kUser)),
      CheckDriveAccess(drive, unknownOwner),
      CheckHelperAccess(drive, with({EACCES, 0, ""}), helper, "alice"),
      CheckHelperAccess(drive, with({ENOENT, 0, ""}), helper, "alice"),
      CheckHelperAccess(drive, with({0, 5, "cannot open /dev/sdc: no permission (x)"}), helper, "alice"),
      CheckHelperAccess(drive, with({0, 5, "/dev/sdc is not a supported drive (QV-DKL)"}), helper, "alice"),
  };
  LoadLanguageCatalogue();
  for (const char* language : {"EN", "JA"}) {
    // Stops the test if the switch fails, as the checks below would otherwise run in the previous
    // language.
    ASSERT_TRUE(SetLanguage(language));
    for (const DriveAccess& access : problems) {
      ASSERT_FALSE(access.problem.empty());
      for (const Sentence& sentence : access.problem) {
        const std::string said = SayInCatalogue(sentence);
        EXPECT_FALSE(GetCatalogueText(sentence.id).empty()) << sentence.id << " " << language;
        // A percent sign left in the text would mean a placeholder that got no value.
        EXPECT_EQ(said.find('%'), std::string::npos) << said;
        for (const std::string& value : sentence.values)
          EXPECT_NE(said.find(value), std::string::npos) << sentence.id << " " << language << " lacks " << value;
      }
    }
  }
  // Later tests in the same process would otherwise start in Japanese.
  SetLanguage("EN");
}

// The model must match exactly, including case: of the three drives just /dev/sdc is opened, and
// "qv-dkl" is passed over. Recording the opened nodes shows that the others are not even touched,
// which the count of problems alone would not prove.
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

  // An empty result has no errno and no report, which means success.
  EXPECT_TRUE(CheckHelperAccess(drive, with({}), helper, "alice").Ok());

  const std::string cannotStart = Said(CheckHelperAccess(drive, with({EACCES, 0, ""}), helper, "alice"));
  EXPECT_NE(cannotStart.find("only members of the group registerle"), std::string::npos);
  EXPECT_NE(cannotStart.find("sudo usermod -aG registerle alice"), std::string::npos);
  EXPECT_NE(cannotStart.find("log out and back in"), std::string::npos);

  // Here the helper started but could not open the node, so there are two ways out: making the
  // session the active one, or joining the group.
  const std::string noNode = Said(CheckHelperAccess(
      drive,
      with({0, 5,
            "cannot open /dev/sdc: no permission (the person at the machine and the group registerle have access)"}),
      helper, "alice"));
  EXPECT_NE(noNode.find("may not open /dev/sdc"), std::string::npos);
  EXPECT_NE(noNode.find("At the machine: make your session the active one"), std::string::npos);
  EXPECT_NE(noNode.find("sudo usermod -aG registerle alice"), std::string::npos);
  EXPECT_NE(noNode.find("re-plug"), std::string::npos);

  const std::string refused =
      Said(CheckHelperAccess(drive, with({0, 5, "/dev/sdc is not a supported drive (QV-DKL)"}), helper, "alice"));
  EXPECT_NE(refused.find("not a supported drive"), std::string::npos);
  // The helper turned down the drive itself, so group membership would not help and must not be
  // suggested.
  EXPECT_EQ(refused.find("usermod"), std::string::npos);

  // ENOENT means the helper is not there, so the advice is to reinstall and not to change
  // permissions.
  EXPECT_NE(Said(CheckHelperAccess(drive, with({ENOENT, 0, ""}), helper, "alice")).find("Reinstalling"),
            std::string::npos);
}

}  // namespace
}  // namespace rle::linuxdev
