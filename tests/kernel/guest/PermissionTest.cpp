#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "GuestSupport.h"
#include "app/LanguageCatalogue.h"
#include "device/CdbForms.h"
#include "platform/linux/DriveAccess.h"
#include "platform/linux/LinuxDeviceEnvironment.h"
#include "platform/linux/SgIoTarget.h"
#include "platform/stack/StackPlatform.h"
#include "protocol/VendorCommands.h"

// The permission path as an ordinary user of the guest: what the access check says, what the real
// kernel does with a vendor CDB from a process without CAP_SYS_RAWIO, and what it carries on a
// descriptor opened read-only.
namespace rle::kernel {
namespace {

struct ChildReport {
  bool nodeOpens = true;
  bool capability = true;
  ResultCode open = 0;
  ResultCode testUnitReady = 0;
  ResultCode vendor = 0;
  std::uint8_t vendorStatus = 0xFF;
  char message[2048] = {};
};

// Runs the check and the commands in a child that has become "nobody" (which drops every capability).
ChildReport RunAsNobody(const DriveInfo& record) {
  return InChild<ChildReport>([&](ChildReport& report) {
    if (!BecomeUser({}, false)) return;
    const linuxdev::DriveAccess access = linuxdev::CheckDriveAccess(record);
    report.nodeOpens = access.nodeOpens;
    report.capability = access.capability;
    LoadLanguageCatalogue();
    SetLanguage("EN");
    std::strncpy(report.message, SayInCatalogue(access.problem).c_str(), sizeof report.message - 1);
    TDriveClient client(linuxdev::MakeLinuxDeviceEnvironment(), false);
    DriveHandle handle = kInvalidDriveHandle;
    report.open = client.OpenDrive(&record, &handle);
    if (report.open == 0) {
      report.testUnitReady = client.TestUnitReady(&handle);
      const std::uint8_t cdb[16] = {0xE2};
      std::uint8_t data[128] = {};
      report.vendor = client.ExecuteSCSICommand(&handle, cdb, 16, 1, data, sizeof data, report.vendorStatus);
      client.CloseDrive(&handle);
    }
  });
}

class GuestPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto disks = DetectDisks();
    const DriveInfo* usb = FindByBus(disks, kBusTypeUsb);
    ASSERT_NE(usb, nullptr);
    record_ = *usb;
    node_ = Narrow(record_.Path.View());
    struct stat st {};
    ASSERT_EQ(stat(node_.c_str(), &st), 0);
    mode_ = st.st_mode & 07777;
  }
  void TearDown() override { chmod(node_.c_str(), mode_); }

  DriveInfo record_;
  std::string node_;
  mode_t mode_ = 0;
};

TEST_F(GuestPermissions, ReadOnlyNodeAndNoCapabilityNameBothFixes) {
  ASSERT_EQ(chmod(node_.c_str(), 0660), 0);
  const ChildReport report = RunAsNobody(record_);
  EXPECT_FALSE(report.nodeOpens);
  EXPECT_FALSE(report.capability);
  const std::string message = report.message;
  EXPECT_NE(message.find("Cannot open " + node_ + " for reading"), std::string::npos) << message;
  EXPECT_NE(message.find("70-registerle.rules"), std::string::npos) << message;
  EXPECT_NE(message.find("setcap cap_sys_rawio+ep"), std::string::npos) << message;
  EXPECT_EQ(report.open, win_error::kAccessDenied);
}

TEST_F(GuestPermissions, WritableNodeWithoutCapabilityIsRefusedVendorCdbsByTheKernel) {
  ASSERT_EQ(chmod(node_.c_str(), 0666), 0);
  const ChildReport report = RunAsNobody(record_);
  EXPECT_TRUE(report.nodeOpens);
  EXPECT_FALSE(report.capability);
  const std::string message = report.message;
  EXPECT_EQ(message.find("70-registerle.rules"), std::string::npos) << message;
  EXPECT_NE(message.find("lacks CAP_SYS_RAWIO"), std::string::npos) << message;
  ASSERT_EQ(report.open, 0u);
  // The kernel lets anyone send TEST UNIT READY, but refuses the vendor CDB before the device sees it:
  // access denied with no SCSI status, not the device's CHECK CONDITION.
  EXPECT_EQ(report.testUnitReady, 0u);
  EXPECT_EQ(report.vendor, win_error::kAccessDenied);
  EXPECT_EQ(report.vendorStatus, 0);
}

// Least privilege for the drive's node: which of the tool's commands the kernel carries through SG_IO on
// a descriptor opened read-only, for a member of the group that holds CAP_SYS_RAWIO alone (as the helper
// does) and for one that holds nothing, through a node of the served drive that is root:registerle 0640
// (the group can open it for reading only). What the drive took is counted by the host's target.
struct ReadOnlyRow {
  const char* name;
  cdb::Cdb cdb;
  stack::DataDirection direction;
  std::uint32_t length;
  bool withoutRawIo;  // the kernel carries it on a read-only descriptor without the capability
};

// What this kernel does (its SG_IO filter lets anyone with the node open send a short list of read
// commands, and a few more only on a writable descriptor; everything else needs CAP_SYS_RAWIO).
const ReadOnlyRow kReadOnlyRows[] = {
    {"TEST UNIT READY", cdb::TestUnitReady(), stack::DataDirection::None, 0, true},
    {"INQUIRY", cdb::Inquiry(), stack::DataDirection::In, 224, true},
    {"SECURITY PROTOCOL IN 00h", cdb::SecurityProtocol(false, 0, 0, 512), stack::DataDirection::In, 512, false},
    {"ATA PASS-THROUGH (16) IDENTIFY DEVICE", cdb::SatIdentify(), stack::DataDirection::In, 512, false},
    {"vendor reply status E2h", cdb::VendorReplyStatus(), stack::DataDirection::In, 4, false},
};
constexpr std::size_t kReadOnlyRowCount = std::size(kReadOnlyRows);

struct ReadOnlyReport {
  bool ran = false;
  std::uint64_t capabilities = 0;
  int readWriteErrno = 0;  // of the O_RDWR open the node's mode must refuse
  int readOnlyErrno = 0;
  std::array<stack::ScsiOutcome, kReadOnlyRowCount> outcomes{};
  std::array<int, kReadOnlyRowCount> ioctlErrno{};
  ResultCode exchange = 0;  // a vendor command: its frame out with E3h, status and reply in with E2h
  int exchangeErrno = 0;
};

// Hands every path to the one target it holds.
class OneTarget final : public stack::TargetResolver {
 public:
  explicit OneTarget(std::shared_ptr<stack::CommandTarget> target) : target_(std::move(target)) {}
  ResultCode Resolve(const std::string&, std::shared_ptr<stack::CommandTarget>& target) override {
    target = target_;
    return kResultSuccess;
  }

 private:
  std::shared_ptr<stack::CommandTarget> target_;
};

ReadOnlyReport RunReadOnly(const std::string& node, const DriveInfo& record, gid_t group, bool rawio) {
  return InChild<ReadOnlyReport>([&](ReadOnlyReport& report) {
    if (!BecomeUser({group}, rawio)) return;
    report.capabilities = EffectiveCapabilities();
    auto sys = std::make_shared<linuxdev::Syscalls>(*linuxdev::RealSyscalls());
    report.readWriteErrno = -sys->open(node, O_RDWR | O_NONBLOCK);
    const int fd = sys->open(node, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      report.readOnlyErrno = -fd;
      return;
    }
    // The ioctl's own errno, which the target maps to a result code.
    int lastErrno = 0;
    sys->ioctl = [real = sys->ioctl, &lastErrno](int f, unsigned long request, void* arg) {
      const int result = real(f, request, arg);
      lastErrno = result < 0 ? -result : 0;
      return result;
    };
    auto target = std::make_shared<linuxdev::SgIoTarget>(std::make_unique<linuxdev::DeviceFile>(sys, fd),
                                                         linuxdev::NodeIdentity{});
    for (std::size_t i = 0; i < kReadOnlyRowCount; ++i) {
      std::vector<std::uint8_t> data(kReadOnlyRows[i].length);
      stack::ScsiCommand command;
      command.cdb = kReadOnlyRows[i].cdb.View();
      command.direction = kReadOnlyRows[i].direction;
      command.data = data;
      report.outcomes[i] = target->ExecuteScsi(command);
      report.ioctlErrno[i] = lastErrno;
    }
    TDriveClient client(DeviceEnvironment{std::make_shared<stack::StackPlatform>(std::make_shared<OneTarget>(target)),
                                          nullptr, nullptr, nullptr},
                        false);
    DriveHandle handle = kInvalidDriveHandle;
    VendorStatus status;
    if (client.OpenDrive(&record, &handle) == kResultSuccess) {
      report.exchange = VcReadStatus(&client, &handle, status);
      report.exchangeErrno = lastErrno;
      client.CloseDrive(&handle);
    }
    report.ran = true;
  });
}

class GuestReadOnlyNode : public ::testing::Test {
 protected:
  void SetUp() override {
    const group* registerle = getgrnam("registerle");
    ASSERT_NE(registerle, nullptr);
    group_ = registerle->gr_gid;
    const auto disks = DetectDisks(false);
    const DriveInfo* served = FindByModel(disks, kServedModel);
    ASSERT_NE(served, nullptr);
    record_ = *served;
    node_ = Narrow(record_.Path.View());
    // A node of its own for the same disk, root:registerle 0640: udev, which sets the mode of /dev's
    // node again whenever a writer closes it, leaves this one alone.
    struct stat st {};
    ASSERT_EQ(stat(node_.c_str(), &st), 0);
    ASSERT_EQ(mknod(kReadOnlyNode, S_IFBLK | 0640, st.st_rdev), 0) << std::strerror(errno);
    ASSERT_EQ(chown(kReadOnlyNode, 0, group_), 0);
    ASSERT_EQ(chmod(kReadOnlyNode, 0640), 0);  // whatever the umask took
  }
  void TearDown() override { unlink(kReadOnlyNode); }

  static constexpr const char* kReadOnlyNode = "/tmp/served-disk";
  gid_t group_ = 0;
  DriveInfo record_;
  std::string node_;
};

TEST_F(GuestReadOnlyNode, SgIoNeedsNoWritableDescriptorWithRawIoAndCarriesOnlyReadsWithout) {
  utsname system{};
  uname(&system);
  std::printf("kernel %s %s\n", system.release, system.version);
  const std::uint8_t vendorWrite = cdb::VendorWrite(0).bytes[0];
  for (const bool rawio : {true, false}) {
    SCOPED_TRACE(rawio ? "with CAP_SYS_RAWIO" : "without capabilities");
    const auto before = TakenByDrive(node_);
    ASSERT_TRUE(before);
    const ReadOnlyReport report = RunReadOnly(kReadOnlyNode, record_, group_, rawio);
    const auto after = TakenByDrive(node_);
    ASSERT_TRUE(after);
    ASSERT_TRUE(report.ran) << "open O_RDONLY: " << std::strerror(report.readOnlyErrno);
    EXPECT_EQ(report.capabilities, rawio ? std::uint64_t{1} << CAP_SYS_RAWIO : 0);
    EXPECT_EQ(report.readWriteErrno, EACCES);  // the descriptor is read-only because it must be
    auto reached = [&](std::uint8_t opcode) { return (*after)[opcode] > (*before)[opcode]; };

    std::string carried;
    for (std::size_t i = 0; i < kReadOnlyRowCount; ++i) {
      const ReadOnlyRow& row = kReadOnlyRows[i];
      const bool expected = rawio || row.withoutRawIo;
      const stack::ScsiOutcome& outcome = report.outcomes[i];
      // Carried: the drive answered (its CHECK CONDITION counts); refused: EPERM before the drive.
      EXPECT_EQ(outcome.transportError, expected ? 0u : win_error::kAccessDenied) << row.name;
      EXPECT_EQ(report.ioctlErrno[i], expected ? 0 : EPERM) << row.name;
      EXPECT_EQ(reached(row.cdb.bytes[0]), expected) << row.name;
      if (outcome.transportError == 0) carried += std::string(carried.empty() ? "" : ", ") + row.name;
    }
    EXPECT_EQ(report.exchange, rawio ? kResultSuccess : win_error::kAccessDenied);
    EXPECT_EQ(report.exchangeErrno, rawio ? 0 : EPERM);
    EXPECT_EQ(reached(vendorWrite), rawio);
    if (report.exchange == kResultSuccess) carried += ", the vendor exchange (E3h out, E2h in)";
    std::printf("read-only SG_IO %s: carried %s\n", rawio ? "with CAP_SYS_RAWIO" : "without capabilities",
                carried.c_str());
  }
}

}  // namespace
}  // namespace rle::kernel
