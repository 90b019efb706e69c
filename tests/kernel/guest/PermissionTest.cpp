#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "GuestSupport.h"
#include "platform/linux/DriveAccess.h"
#include "platform/linux/LinuxDeviceEnvironment.h"

// The permission path as an ordinary user of the guest: what the access check says, and what the real
// kernel does with a vendor CDB from a process without CAP_SYS_RAWIO.
namespace rle::kernel {
namespace {

constexpr uid_t kNobody = 65534;

struct ChildReport {
  bool nodeWritable = true;
  bool capability = true;
  ResultCode open = 0;
  ResultCode testUnitReady = 0;
  ResultCode vendor = 0;
  std::uint8_t vendorStatus = 0xFF;
  char message[2048] = {};
};

// Runs the check and the commands in a child that has become "nobody" (which drops every capability).
ChildReport RunAsNobody(const DriveInfo& record) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ChildReport report;
    if (setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
        setresuid(kNobody, kNobody, kNobody) == 0) {
      const linuxdev::DriveAccess access = linuxdev::CheckDriveAccess(record);
      report.nodeWritable = access.nodeWritable;
      report.capability = access.capability;
      std::strncpy(report.message, access.message.c_str(), sizeof report.message - 1);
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
    }
    const ssize_t written = write(fds[1], &report, sizeof report);
    _exit(written == sizeof report ? 0 : 1);
  }
  close(fds[1]);
  ChildReport report;
  const ssize_t got = read(fds[0], &report, sizeof report);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof report));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return report;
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
  EXPECT_FALSE(report.nodeWritable);
  EXPECT_FALSE(report.capability);
  const std::string message = report.message;
  EXPECT_NE(message.find("Cannot open " + node_ + " for reading and writing"), std::string::npos) << message;
  EXPECT_NE(message.find("99-registerle.rules"), std::string::npos) << message;
  EXPECT_NE(message.find("setcap cap_sys_rawio+ep"), std::string::npos) << message;
  EXPECT_EQ(report.open, win_error::kAccessDenied);
}

TEST_F(GuestPermissions, WritableNodeWithoutCapabilityIsRefusedVendorCdbsByTheKernel) {
  ASSERT_EQ(chmod(node_.c_str(), 0666), 0);
  const ChildReport report = RunAsNobody(record_);
  EXPECT_TRUE(report.nodeWritable);
  EXPECT_FALSE(report.capability);
  const std::string message = report.message;
  EXPECT_EQ(message.find("99-registerle.rules"), std::string::npos) << message;
  EXPECT_NE(message.find("lacks CAP_SYS_RAWIO"), std::string::npos) << message;
  ASSERT_EQ(report.open, 0u);
  // The kernel lets anyone send TEST UNIT READY, but refuses the vendor CDB before the device sees it:
  // access denied with no SCSI status, not the device's CHECK CONDITION.
  EXPECT_EQ(report.testUnitReady, 0u);
  EXPECT_EQ(report.vendor, win_error::kAccessDenied);
  EXPECT_EQ(report.vendorStatus, 0);
}

}  // namespace
}  // namespace rle::kernel
