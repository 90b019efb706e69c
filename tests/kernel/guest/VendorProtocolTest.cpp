#include <gtest/gtest.h>

#include "GuestSupport.h"
#include "app/LanguageCatalogue.h"
#include "app/flows/DriveService.h"
#include "app/flows/KeyRequests.h"
#include "app/flows/LockFlows.h"
#include "app/testing/ScriptedPrompter.h"
#include "device/DriveCheck.h"
#include "protocol/KTWSession.h"

// The vendor protocol through the guest kernel's SCSI stack: the host serves a virtual drive as an
// iSCSI LUN, QEMU hands it to the guest on virtio-scsi, and every vendor CDB goes sd/sg -> SCSI
// midlayer -> virtio-scsi -> QEMU -> iSCSI -> drive model and back. The drive sits on a SCSI bus here.
namespace rle::kernel {
namespace {

const DiskReport* FindModel(const Detection& detection, std::u16string_view model) {
  for (const DiskReport& disk : detection.disks)
    if (disk.record.Model.View() == model) return &disk;
  return nullptr;
}

class GuestVendorProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadLanguageCatalogue();
    SetLanguage("EN");
  }
};

TEST_F(GuestVendorProtocol, DetectionSeesTheDriveOnItsScsiBusAndDoesNotServeIt) {
  const Detection detection = EnumerateAndDetectDrives(GuestEnvironment());
  const DiskReport* disk = FindModel(detection, u"QV-DKL");
  ASSERT_NE(disk, nullptr) << "no QV-DKL disk among " << detection.disks.size();
  EXPECT_EQ(Narrow(disk->record.InterfaceType.View()), "SCSI");
  EXPECT_NE(disk->record.BusType, kBusTypeUsb);
  EXPECT_TRUE(disk->record.Removable);  // the drive's INQUIRY says removable medium
  // A supported drive is always a USB drive: on another bus the check reads no INQUIRY, so the
  // session cannot identify it, and it is not served.
  EXPECT_EQ(disk->rejection, DriveRejection::NotIdentified);
  EXPECT_TRUE(detection.drives.empty());
}

TEST_F(GuestVendorProtocol, FirstKeyRegistrationAndLastKeyDeletionThroughTheKernel) {
  const Detection detection = EnumerateAndDetectDrives(GuestEnvironment());
  const DiskReport* disk = FindModel(detection, u"QV-DKL");
  ASSERT_NE(disk, nullptr);
  // What the drive check learns of a USB drive and the SCSI bus cannot say: the bridge, the NVMe
  // identify data and the INQUIRY identity (found here through the kernel with the check's own USB
  // steps), and the USB product id.
  DriveInfo record = disk->record;
  {
    TDriveClient client(GuestEnvironment(), false);
    DriveHandle handle = kInvalidDriveHandle;
    ASSERT_EQ(client.OpenDrive(&record, &handle), 0u);
    const std::uint16_t bus = record.BusType;
    record.BusType = kBusTypeUsb;
    std::vector<std::uint8_t> identify(4096);
    DetectProtocol(client, &handle, record, identify.data());
    record.BusType = bus;
    client.CloseDrive(&handle);
  }
  record.UsbProductId = 0x000E;
  EXPECT_EQ(std::string(record.Vendor.View()), "VADAV   ");
  EXPECT_EQ(record.BridgeKind, kBridgeNvmeForm3);  // the bridge's EAh/EBh CDBs went through too
  EXPECT_EQ(record.DeviceProtocol, kProtocolNvme);

  TKTWSession session(false, &record, GuestEnvironment());
  ASSERT_EQ(session.RefreshStatus(), 0u);
  ASSERT_TRUE(session.Supported());
  ASSERT_TRUE(session.VendorCommandSet());
  EXPECT_TRUE(session.SecurityAvailable());
  EXPECT_FALSE(session.SecurityEnabled());

  ScriptedPrompter prompter;
  const DriveSelection selection = SelectDrive(session, prompter);
  ASSERT_TRUE(selection.opened);
  EXPECT_TRUE(selection.userPasswordsRead);
  EXPECT_EQ(session.KeyCount(), 0);

  PrompterDeletionConfirmer confirmer(prompter);
  TLockFlows flows(&session, prompter, confirmer, KeyOptionFlags{}, selection.clockValid);
  KeyOptionChoice choice;
  choice.comment = "through the kernel";
  UserPasswordRequest request(SecretString("kernel-tier-secret"), choice);
  ASSERT_EQ(flows.RegisterKey(KeyKind::UserPassword, 0, request), FlowOutcome::Done);
  EXPECT_TRUE(session.SecurityEnabled());
  EXPECT_TRUE(session.MasterPasswordSet());
  EXPECT_EQ(session.UserPasswordCount(), 1);

  // The drive holds what the tool reports: a fresh session reads it back through the kernel.
  {
    TKTWSession again(false, &record, GuestEnvironment());
    ASSERT_EQ(again.RefreshStatus(), 0u);
    EXPECT_TRUE(again.SecurityEnabled());
    ASSERT_EQ(again.ReadUserPasswordList(), 0u);
    EXPECT_EQ(again.UserPasswordCount(), 1);
  }

  ASSERT_EQ(flows.DeleteKey(KeyKind::UserPassword, 0), FlowOutcome::Done);
  EXPECT_FALSE(session.SecurityEnabled());
  EXPECT_EQ(session.KeyCount(), 0);
  TKTWSession after(false, &record, GuestEnvironment());
  ASSERT_EQ(after.RefreshStatus(), 0u);
  EXPECT_FALSE(after.SecurityEnabled());
}

}  // namespace
}  // namespace rle::kernel
