#include <gtest/gtest.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "GuestSupport.h"
#include "device/CdbForms.h"
#include "platform/linux/HelperClient.h"
#include "support/DebugTrace.h"

// The real drive helper in the guest, set up as the package sets it up: the package's udev rule hands
// the served drive's node to the group registerle and tags it for logind, the helper is root:root 0755
// with the file capability CAP_SYS_RAWIO, and an ordinary user starts it with the program's own client.
namespace rle::kernel {
namespace {

constexpr const char* kHelper = "/usr/libexec/registerle/registerle-helper";

// What the package and its postinst do: root:root 0755, then setcap cap_sys_rawio+ep (as the xattr setcap
// writes; the guest has no setcap).
void InstallHelperAsThePackageDoes() {
  ASSERT_EQ(chown(kHelper, 0, 0), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(kHelper, 0755), 0) << std::strerror(errno);
  vfs_cap_data caps{};
  caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  caps.data[0].permitted = 1u << CAP_SYS_RAWIO;
  ASSERT_EQ(setxattr(kHelper, "security.capability", &caps, XATTR_CAPS_SZ_2, 0), 0) << std::strerror(errno);
}

// The access ACL logind gives the seat's user (as `setfacl -m u:<uid>:r` writes it; the guest has no
// logind and no setfacl): owner rw, the user r, the group r, mask r, others nothing.
bool GiveUserReadAcl(const std::string& node, uid_t user) {
  const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    return std::array<std::uint8_t, 8>{static_cast<std::uint8_t>(tag),      static_cast<std::uint8_t>(tag >> 8),
                                       static_cast<std::uint8_t>(perm),     0,
                                       static_cast<std::uint8_t>(id),       static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
  };
  std::vector<std::uint8_t> xattr = {2, 0, 0, 0};
  for (const auto& e :
       {entry(0x01, 6, ~0u), entry(0x02, 4, user), entry(0x04, 4, ~0u), entry(0x10, 4, ~0u), entry(0x20, 0, ~0u)})
    xattr.insert(xattr.end(), e.begin(), e.end());
  return setxattr(node.c_str(), "system.posix_acl_access", xattr.data(), xattr.size(), 0) == 0;
}

struct Node {
  std::string path;
  gid_t group = 0;
  mode_t mode = 0;
};

Node StatNode(const DriveInfo& record) {
  Node node{Narrow(record.Path.View())};
  struct stat st {};
  EXPECT_EQ(stat(node.path.c_str(), &st), 0) << node.path;
  node.group = st.st_gid;
  node.mode = st.st_mode & 07777;
  return node;
}

class GuestDriveHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const group* registerle = getgrnam("registerle");
    ASSERT_NE(registerle, nullptr);
    group_ = registerle->gr_gid;
    InstallHelperAsThePackageDoes();
    disks_ = DetectDisks(false);
  }
  void SetUp() override {
    const DriveInfo* served = FindByModel(disks_, kServedModel);
    ASSERT_NE(served, nullptr) << "no served drive among " << disks_.size() << " disks";
    served_ = *served;
  }

  static gid_t group_;
  static std::vector<DriveInfo> disks_;
  DriveInfo served_;
};
gid_t GuestDriveHelper::group_ = 0;
std::vector<DriveInfo> GuestDriveHelper::disks_;

struct OpenReport {
  int spawnError = -1;
  ResultCode open = 0;
  char refusal[160] = {};
};

TEST_F(GuestDriveHelper, UdevRuleAndHelperServeTheDriveAloneFromUdevsAttributes) {
  // The package's rule matched the drive's SCSI vendor and model as the guest's udev read them, and
  // no other disk.
  const Node served = StatNode(served_);
  EXPECT_EQ(served.group, group_) << served.path;
  EXPECT_EQ(served.mode, 0640);
  const DriveInfo* usb = FindByBus(disks_, kBusTypeUsb);
  ASSERT_NE(usb, nullptr);
  const Node other = StatNode(*usb);
  EXPECT_NE(other.group, group_) << other.path;

  // The helper refuses the USB disk on udev's word before it tries to open it (which would fail too).
  const OpenReport refused = InChild<OpenReport>([&](OpenReport& r) {
    if (!BecomeUser({group_}, false)) return;
    std::shared_ptr<linuxdev::HelperTarget> target;
    std::string refusal;
    r.open =
        linuxdev::HelperTarget::Open(linuxdev::StartHelper(kHelper, r.spawnError), other.path, {}, target, &refusal);
    std::strncpy(r.refusal, refusal.c_str(), sizeof r.refusal - 1);
  });
  EXPECT_EQ(refused.spawnError, 0);
  EXPECT_EQ(refused.open, win_error::kAccessDenied);
  EXPECT_NE(std::string(refused.refusal).find("is not a supported drive"), std::string::npos) << refused.refusal;
}

// What the seat's user (here nobody, in no group) gets from the helper, once with the ACL and once
// without it.
struct SeatReport {
  int spawnError = -1;
  ResultCode open = ~ResultCode{0};
  stack::ScsiOutcome vendorRead;
  char refusal[160] = {};
};

SeatReport OpenAsUserWithoutGroups(const std::string& node) {
  return InChild<SeatReport>([&](SeatReport& r) {
    if (!BecomeUser({}, false)) return;
    std::shared_ptr<linuxdev::HelperTarget> target;
    std::string refusal;
    r.open = linuxdev::HelperTarget::Open(linuxdev::StartHelper(kHelper, r.spawnError), node, {}, target, &refusal);
    std::strncpy(r.refusal, refusal.c_str(), sizeof r.refusal - 1);
    if (r.open != kResultSuccess) return;
    std::uint8_t status[4] = {};
    const cdb::Cdb read = cdb::VendorReplyStatus();
    stack::ScsiCommand command;
    command.cdb = read.View();
    command.direction = stack::DataDirection::In;
    command.data = status;
    r.vendorRead = target->ExecuteScsi(command);
  });
}

TEST_F(GuestDriveHelper, ServesTheSeatsUserByTheNodesAclAloneAndRefusesThemWithoutIt) {
  const std::string node = Narrow(served_.Path.View());
  // udev tagged the node as the rule says, so that logind would hand it to the seat's user.
  struct stat st {};
  ASSERT_EQ(stat(node.c_str(), &st), 0);
  const std::string database =
      "/run/udev/data/b" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  std::ifstream in(database);
  ASSERT_TRUE(in) << database;
  std::stringstream record;
  record << in.rdbuf();
  EXPECT_NE(record.str().find("G:uaccess"), std::string::npos) << record.str();
  EXPECT_NE(record.str().find("G:seat"), std::string::npos) << record.str();

  const SeatReport before = OpenAsUserWithoutGroups(node);
  ASSERT_TRUE(GiveUserReadAcl(node, kNobody)) << std::strerror(errno);
  const SeatReport granted = OpenAsUserWithoutGroups(node);
  ASSERT_EQ(removexattr(node.c_str(), "system.posix_acl_access"), 0) << std::strerror(errno);
  const SeatReport revoked = OpenAsUserWithoutGroups(node);
  EXPECT_EQ(StatNode(served_).mode, 0640);

  for (const auto& [what, report] : {std::pair{"before the ACL", before}, std::pair{"after the ACL", revoked}}) {
    EXPECT_EQ(report.spawnError, 0) << what;  // anyone may start the helper
    EXPECT_EQ(report.open, win_error::kAccessDenied) << what;
    EXPECT_NE(std::string(report.refusal).find("no permission"), std::string::npos) << what << ": " << report.refusal;
  }
  ASSERT_EQ(granted.open, kResultSuccess) << granted.refusal;
  EXPECT_EQ(granted.vendorRead.transportError, 0u);
  EXPECT_EQ(granted.vendorRead.status, 0);
}

struct CommandReport {
  std::uint64_t capabilities = ~std::uint64_t{0};
  int spawnError = -1;
  ResultCode open = ~ResultCode{0};
  stack::ScsiOutcome testUnitReady, inquiry, erase, freeze, vendorRead, after;
  std::uint8_t identity[36] = {};
  char eraseText[200] = {};
  char freezeText[200] = {};
};

TEST_F(GuestDriveHelper, CarriesTheToolsCommandsAndRefusesEraseAndFreezeBeforeTheDrive) {
  const std::string node = Narrow(served_.Path.View());
  const auto before = TakenByDrive(node);
  ASSERT_TRUE(before) << "the target's counts cannot be read";

  const CommandReport report = InChild<CommandReport>([&](CommandReport& r) {
    if (!BecomeUser({group_}, false)) return;
    r.capabilities = EffectiveCapabilities();
    // The program hears of a refusal's reason through its trace.
    std::string last;
    SetTraceSink([&](std::string_view line) { last = line; });
    std::shared_ptr<linuxdev::HelperTarget> target;
    r.open = linuxdev::HelperTarget::Open(linuxdev::StartHelper(kHelper, r.spawnError), node, {}, target);
    if (r.open != kResultSuccess) return;
    auto run = [&](const cdb::Cdb& cdb, stack::DataDirection direction, std::span<std::uint8_t> data,
                   char* text = nullptr, std::size_t textSize = 0) {
      stack::ScsiCommand command;
      command.cdb = cdb.View();
      command.direction = direction;
      command.data = data;
      last.clear();
      const stack::ScsiOutcome outcome = target->ExecuteScsi(command);
      constexpr std::string_view kPrefix = "drive helper: ";
      if (text && last.starts_with(kPrefix)) std::strncpy(text, last.c_str() + kPrefix.size(), textSize - 1);
      return outcome;
    };
    std::uint8_t inquiry[224] = {};
    r.testUnitReady = run(cdb::TestUnitReady(), stack::DataDirection::None, {});
    r.inquiry = run(cdb::Inquiry(), stack::DataDirection::In, inquiry);
    std::memcpy(r.identity, inquiry, sizeof r.identity);
    // SECURITY PROTOCOL OUT, protocol EFh, ERASE UNIT, 36 bytes; ATA SECURITY FREEZE LOCK.
    std::uint8_t payload[36] = {};
    r.erase = run(cdb::SecurityProtocol(true, 0xEF, 0x0004, sizeof payload), stack::DataDirection::Out, payload,
                  r.eraseText, sizeof r.eraseText);
    cdb::Cdb freeze;
    const std::uint8_t freezeBytes[16] = {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF5, 0};
    std::memcpy(freeze.bytes.data(), freezeBytes, 16);
    r.freeze = run(freeze, stack::DataDirection::None, {}, r.freezeText, sizeof r.freezeText);
    // A vendor CDB, which the kernel carries only for a process with CAP_SYS_RAWIO: the helper holds it.
    std::uint8_t status[4] = {};
    r.vendorRead = run(cdb::VendorReplyStatus(), stack::DataDirection::In, status);
    r.after = run(cdb::TestUnitReady(), stack::DataDirection::None, {});
  });
  EXPECT_EQ(report.capabilities, 0u);  // the program's side holds nothing
  ASSERT_EQ(report.spawnError, 0);
  ASSERT_EQ(report.open, kResultSuccess);

  EXPECT_EQ(report.testUnitReady.transportError, 0u);
  EXPECT_EQ(report.testUnitReady.status, 0);
  EXPECT_EQ(report.inquiry.transportError, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(report.identity + 8), 14), "VADAV   QV-DKL");
  EXPECT_EQ(report.vendorRead.transportError, 0u);
  EXPECT_EQ(report.vendorRead.status, 0);
  EXPECT_EQ(report.after.transportError, 0u);  // a refusal leaves the helper serving

  for (const auto& [what, outcome, text] :
       {std::tuple{"erase", report.erase, report.eraseText}, std::tuple{"freeze", report.freeze, report.freezeText}}) {
    EXPECT_EQ(outcome.transportError, win_error::kAccessDenied) << what;
    EXPECT_TRUE(std::string(text).starts_with("refused:")) << what << ": " << text;
    std::printf("%s: %s\n", what, text);
  }

  const auto after = TakenByDrive(node);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)[0xB5], (*before)[0xB5]) << "the erase reached the drive";
  EXPECT_EQ((*after)[0x85], (*before)[0x85]) << "the freeze reached the drive";
  EXPECT_EQ((*after)[0xE2], (*before)[0xE2] + 1) << "the counts miss what went through";
}

}  // namespace
}  // namespace rle::kernel
