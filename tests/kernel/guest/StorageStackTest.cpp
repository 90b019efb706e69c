#include <gtest/gtest.h>

#include <cstring>

#include "GuestSupport.h"
#include "device/IoRequests.h"
#include "device/NvmeCommand.h"

// The Linux layer against the guest kernel's real drivers: a USB disk on qemu-xhci (usb-storage, sd, sg)
// whose one partition init mounted at /mnt/usb, and an NVMe disk (nvme). Serial numbers are the host's.
namespace rle::kernel {
namespace {

constexpr const char* kUsbSerial = "RLEUSB0001";
constexpr const char* kNvmeSerial = "RLENVME0001";

TEST(GuestEnumeration, UsbDiskIsARemovableUsbRecordWithItsMountPoint) {
  const auto disks = DetectDisks();
  const DriveInfo* usb = FindByBus(disks, kBusTypeUsb);
  ASSERT_NE(usb, nullptr) << "no USB disk among " << disks.size();
  EXPECT_EQ(Narrow(usb->InterfaceType.View()), "USB");  // usb-storage: USBSTOR on Windows
  EXPECT_EQ(Narrow(usb->Model.View()), "QEMU HARDDISK");
  EXPECT_EQ(Narrow(usb->SerialNumber.View()), kUsbSerial);
  EXPECT_TRUE(usb->Removable);
  EXPECT_EQ(Narrow(usb->DriveLetters.View()), "/mnt/usb");
  EXPECT_EQ(Narrow(usb->ParentDeviceId.View()), std::string("USB\\VID_46F4&PID_0001\\") + kUsbSerial);
  EXPECT_EQ(usb->UsbVendorId, 0x46F4);
  EXPECT_EQ(usb->UsbProductId, 0x0001);
  EXPECT_EQ(Narrow(usb->PnpDeviceId.View()).rfind("USBSTOR\\DISK&VEN_QEMU&PROD_QEMU_HARDDISK", 0), 0u)
      << Narrow(usb->PnpDeviceId.View());
  // The drive check read INQUIRY through SG_IO; the emulated disk speaks neither SAT nor a bridge's NVMe.
  EXPECT_EQ(std::string(usb->Vendor.View()), "QEMU    ");
  EXPECT_EQ(std::string(usb->Product.View()), "QEMU HARDDISK   ");
  EXPECT_EQ(usb->BridgeKind, kBridgeUnknown);
  EXPECT_EQ(usb->DeviceProtocol, kProtocolUnknown);
}

TEST(GuestEnumeration, NvmeDiskIsANativeNvmeRecord) {
  const auto disks = DetectDisks();
  const DriveInfo* nvme = FindByBus(disks, kBusTypeNvme);
  ASSERT_NE(nvme, nullptr) << "no NVMe disk among " << disks.size();
  EXPECT_EQ(Narrow(nvme->InterfaceType.View()), "SCSI");
  EXPECT_EQ(Narrow(nvme->Model.View()), "QEMU NVMe Ctrl");
  EXPECT_EQ(Narrow(nvme->SerialNumber.View()), kNvmeSerial);
  EXPECT_FALSE(nvme->Removable);
  EXPECT_TRUE(nvme->DriveLetters.Empty());
  EXPECT_EQ(nvme->BridgeKind, kBridgeNative);
  EXPECT_EQ(nvme->DeviceProtocol, kProtocolNvme);
  EXPECT_TRUE(nvme->NvmeMiniportWorks);      // Get Features through the controller node
  EXPECT_TRUE(nvme->Vendor.View().empty());  // native NVMe disks get no INQUIRY
  // The emulated controller has no security commands, so no password security was found.
  EXPECT_FALSE(nvme->SpSecuritySupported);
}

// The guest's disk on one bus, opened for the tests on it.
template <std::uint16_t BusType>
class GuestDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto disks = DetectDisks();
    const DriveInfo* disk = FindByBus(disks, BusType);
    ASSERT_NE(disk, nullptr);
    record_ = *disk;
    ASSERT_EQ(client_.OpenDrive(&record_, &handle_), 0u);
  }
  void TearDown() override { client_.CloseDrive(&handle_); }

  DriveInfo record_;
  TDriveClient client_{GuestEnvironment(), false};
  DriveHandle handle_ = kInvalidDriveHandle;
};
using GuestUsbDisk = GuestDisk<kBusTypeUsb>;
using GuestNvmeDisk = GuestDisk<kBusTypeNvme>;

TEST_F(GuestUsbDisk, InquiryAndTestUnitReadyThroughSgIo) {
  EXPECT_EQ(client_.TestUnitReady(&handle_), 0u);
  EXPECT_EQ(client_.LastSCSIStatus, 0);
  std::uint8_t inquiry[224] = {};
  ASSERT_EQ(client_.Inquiry(&handle_, inquiry), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 8), "QEMU    ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 16), "QEMU HARDDISK   ");
}

TEST_F(GuestUsbDisk, VendorCdbCheckConditionComesBackAsIllegalRequest) {
  // The vendor read CDB, which an emulated USB disk refuses as an unknown opcode: the kernel returns
  // CHECK CONDITION with fixed sense, and the triage hands the sense key (5) up as the result.
  const std::uint8_t cdb[16] = {0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::uint8_t data[128] = {};
  std::uint8_t status = 0xFF;
  EXPECT_EQ(client_.ExecuteSCSICommand(&handle_, cdb, 16, 1, data, sizeof data, status), 5u);
  EXPECT_EQ(status, 2);  // CHECK CONDITION
  // The write CDB fails the same way and the drive stays usable.
  const std::uint8_t write[16] = {0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(client_.ExecuteSCSICommand(&handle_, write, 16, 0, data, sizeof data, status), 5u);
  EXPECT_EQ(client_.TestUnitReady(&handle_), 0u);
}

TEST_F(GuestNvmeDisk, IdentifyControllerThroughTheAdminIoctl) {
  std::uint8_t identify[4096] = {};
  ASSERT_EQ(client_.NVMeIdentifyController(&handle_, &record_, identify), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(identify + 4), 11), kNvmeSerial);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(identify + 24), 14), "QEMU NVMe Ctrl");
  // The same command as a protocol command on the disk handle.
  const NvmeCommand command = NvmeCommand::Make(nvme::kOpIdentify, nvme::kIdentifyController);
  std::uint8_t again[4096] = {};
  EXPECT_EQ(client_.ExecuteNVMeCommand(&handle_, &record_, command, true, true, again, sizeof again, nullptr, 1), 0u);
  EXPECT_EQ(std::memcmp(identify, again, 64), 0);
}

TEST_F(GuestNvmeDisk, SecurityReceiveIsRefusedWithItsNvmeStatus) {
  const NvmeCommand receive = NvmeCommand::Make(nvme::kOpSecurityReceive, 0, 512);
  std::uint8_t data[512] = {};
  // On the adapter: the completion's status field comes back, and is the result: invalid command
  // opcode with do-not-retry, as the kernel hands it up.
  constexpr std::uint32_t kInvalidOpcodeDnr = 0x4001;
  DriveHandle port = kInvalidDriveHandle;
  ASSERT_EQ(client_.OpenSCSIDrive(&handle_, &port), 0u);
  std::uint32_t status = 0;
  const ResultCode miniport =
      client_.ExecuteNVMeMiniportCommand(&port, receive, true, data, sizeof data, nullptr, &status, 1);
  client_.CloseDrive(&port);
  EXPECT_EQ(status, kInvalidOpcodeDnr);
  EXPECT_EQ(miniport, kInvalidOpcodeDnr);
  // The disk's own route goes through the adapter while the miniport works, and through the protocol
  // command otherwise, which fails the call as the system's driver does.
  EXPECT_EQ(client_.ExecuteNVMeCommand(&handle_, &record_, receive, true, true, data, sizeof data, nullptr, 1),
            kInvalidOpcodeDnr);
  DriveInfo withoutMiniport = record_;
  withoutMiniport.NvmeMiniportWorks = false;
  EXPECT_EQ(client_.ExecuteNVMeCommand(&handle_, &withoutMiniport, receive, true, true, data, sizeof data, nullptr, 1),
            win_error::kIoDevice);
  // As SECURITY PROTOCOL IN it is translated, and the refusal is ILLEGAL REQUEST.
  EXPECT_EQ(client_.SecurityProtocolIn(&handle_, 0, 0, 512, data), 5u);
}

}  // namespace
}  // namespace rle::kernel
