/*
 * Runs the drive client against a fake system call table, so that whole commands are tested
 * without a disk. A recorded USB disk is mapped into the table, the client opens it through the
 * resolver, and onIoctl plays the kernel by editing the SG_IO header in place.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "FakeSyscalls.h"
#include "Fixtures.h"
#include "device/DriveClient.h"
#include "platform/linux/LinuxTargetResolver.h"
#include "platform/linux/SgIo.h"
#include "platform/linux/UdevDriveEnumerator.h"
#include "platform/stack/StackPlatform.h"

// The drive client's Windows request bytes, through the storage stack model, down to SG_IO.
namespace rle::linuxdev {
namespace {

// The fake system is declared first and so destroyed last: the client may still close descriptors
// through it while the fixture is torn down. SetUp has to map the disks before a test opens one,
// since the resolver shares table_.
class LinuxStack : public testing::Test {
 protected:
  void SetUp() override {
    disks_ = MapDisks({test::LoadSnapshot("usb_nvme_bridge.txt").record}, "", *table_);
    auto resolver = std::make_shared<LinuxTargetResolver>(table_, nullptr, system_.Table());
    client_ = std::make_unique<TDriveClientBase>(std::make_shared<stack::StackPlatform>(resolver));
  }

  test::FakeSystem system_;
  std::shared_ptr<DiskTable> table_ = std::make_shared<DiskTable>();
  std::vector<LinuxDisk> disks_;
  std::unique_ptr<TDriveClientBase> client_;
};

TEST_F(LinuxStack, VendorCommandReachesSgIoAndItsAnswerComesBack) {
  DriveHandle slot = kInvalidDriveHandle;
  ASSERT_EQ(client_->OpenDrive(&disks_[0].info, &slot), 0u);
  EXPECT_EQ(system_.opened, std::vector<std::string>{"/dev/sdc"});

  std::uint8_t reply[128] = {};
  system_.onIoctl = [](unsigned long request, void* arg) {
    EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
    auto* h = static_cast<sg_io_hdr_t*>(arg);
    EXPECT_EQ(h->cmdp[0], 0xE2);
    EXPECT_EQ(h->cmd_len, 16);
    EXPECT_EQ(h->dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h->dxfer_len, 128u);
    EXPECT_EQ(h->timeout, 1000u);  // the client's one-second timeout
    std::memset(h->dxferp, 0x5A, 120);
    // A residue of 8 out of 128 means that 120 bytes moved, so index 119 below is the last byte
    // the device filled.
    h->resid = 8;
    return 0;
  };
  const std::uint8_t cdb[16] = {0xE2};
  // Starts at a value no reply here uses, so the zero checked below must have been written by the
  // call.
  std::uint8_t status = 0xFF;
  EXPECT_EQ(client_->ExecuteSCSICommand(&slot, cdb, 16, DataDirection::In, reply, sizeof reply, status), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reply[0], 0x5A);
  EXPECT_EQ(reply[119], 0x5A);

  // CHECK CONDITION with fixed sense: the client reads the sense key.
  system_.onIoctl = [](unsigned long, void* arg) {
    auto* h = static_cast<sg_io_hdr_t*>(arg);
    h->status = 0x02;
    h->driver_status = 0x08;
    // Sense key 5 (illegal request) is in byte 2, and the additional length 10 in byte 7 makes 8 +
    // 10 = 18 bytes in all.
    const std::uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20};
    std::memcpy(h->sbp, sense, sizeof sense);
    h->sb_len_wr = sizeof sense;
    return 0;
  };
  EXPECT_EQ(client_->ExecuteSCSICommand(&slot, cdb, 16, DataDirection::In, reply, sizeof reply, status), 5u);
  EXPECT_EQ(status, 0x02);

  // No CAP_SYS_RAWIO: the kernel refuses the vendor CDB.
  system_.onIoctl = [](unsigned long, void*) { return -EPERM; };
  EXPECT_EQ(client_->ExecuteSCSICommand(&slot, cdb, 16, DataDirection::In, reply, sizeof reply, status), 5u);

  EXPECT_EQ(client_->CloseDrive(&slot), 0u);
  EXPECT_EQ(system_.closed.size(), 1u);
}

TEST_F(LinuxStack, AccessDeniedAtOpenReachesTheCaller) {
  // openErrors takes the plain errno, whereas onIoctl returns it negated. EACCES has to come out
  // as Windows code 5, with the slot still invalid.
  system_.openErrors["/dev/sdc"] = EACCES;
  DriveHandle slot = kInvalidDriveHandle;
  EXPECT_EQ(client_->OpenDrive(&disks_[0].info, &slot), 5u);
  EXPECT_EQ(slot, kInvalidDriveHandle);
}

}  // namespace
}  // namespace rle::linuxdev
