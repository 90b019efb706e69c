/*
 * Runs IsSupportedDrive over recorded udev snapshots, then over copies with single attributes or
 * device types altered, to pin down what counts as proof of the model. Drive() loads a fresh
 * record on each call, so an edit made through NodeOf stays within one copy. The last test reads
 * the packaged udev rules as text and compares them with model::kSecureSsd.
 */
#include "platform/linux/SupportedDrive.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Fixtures.h"
#include "device/SupportedModel.h"
#include "support/Hex.h"

namespace rle::linuxdev {
namespace {

UdevDiskRecord Drive() { return test::LoadSnapshot("qv_dkl_usb.txt").record; }

// Returns a reference into the record, so callers change the node in place. The first node with
// this subsystem and type wins. A missing node throws, because an edit that hit nothing could let
// a test pass for the wrong reason.
UdevNode& NodeOf(UdevDiskRecord& record, std::string_view subsystem, std::string_view devtype) {
  for (UdevNode& node : record.chain)
    if (node.subsystem == subsystem && node.devtype == devtype) return node;
  throw std::runtime_error("no such node");
}

TEST(SupportedDrive, TheSecureSsdIsSupportedOtherDisksAreNot) {
  EXPECT_TRUE(IsSupportedDrive(Drive()));                                           // usb-storage
  EXPECT_TRUE(IsSupportedDrive(test::LoadSnapshot("usb_nvme_bridge.txt").record));  // uas
  for (const char* other :
       {"usb_sata_bridge.txt", "native_nvme.txt", "native_sata.txt", "loop_device.txt", "virtio.txt"})
    EXPECT_FALSE(IsSupportedDrive(test::LoadSnapshot(other).record)) << other;
  EXPECT_FALSE(IsSupportedDrive(UdevDiskRecord{}));
}

TEST(SupportedDrive, EitherTheScsiIdentityOrTheUsbDeviceSuffices) {
  auto usbOnly = Drive();
  NodeOf(usbOnly, "scsi", "scsi_device").attributes["vendor"] = "OTHER   ";
  EXPECT_TRUE(IsSupportedDrive(usbOnly));
  // The SCSI vendor is still wrong here, so the USB device alone decides, and its hex ID has to
  // match in upper case too.
  NodeOf(usbOnly, "usb", "usb_device").attributes["idProduct"] = "000E";
  EXPECT_TRUE(IsSupportedDrive(usbOnly));

  auto scsiOnly = Drive();
  NodeOf(scsiOnly, "usb", "usb_device").attributes["idProduct"] = "000f";
  EXPECT_TRUE(IsSupportedDrive(scsiOnly));
}

TEST(SupportedDrive, LookAlikesAndPartsAreRefused) {
  auto wrongModel = Drive();
  // Either identity is enough by itself, so a refusal can only be tested with both of them
  // spoiled.
  NodeOf(wrongModel, "scsi", "scsi_device").attributes["model"] = "QV-DKX          ";
  NodeOf(wrongModel, "usb", "usb_device").attributes["product"] = "QV-DKX";
  EXPECT_FALSE(IsSupportedDrive(wrongModel));

  auto wrongProductId = Drive();
  NodeOf(wrongProductId, "scsi", "scsi_device").attributes["vendor"] = "OTHER   ";
  NodeOf(wrongProductId, "usb", "usb_device").attributes["idProduct"] = "000f";
  EXPECT_FALSE(IsSupportedDrive(wrongProductId));

  // The disk's udev properties say QV-DKL, but those come from rules anyone could write; only the
  // device's own attributes count.
  auto propertiesOnly = Drive();
  NodeOf(propertiesOnly, "scsi", "scsi_device").attributes.clear();
  NodeOf(propertiesOnly, "usb", "usb_device").attributes.clear();
  EXPECT_FALSE(IsSupportedDrive(propertiesOnly));

  auto partition = Drive();
  // The front of the chain is the block device itself. Its parents still carry the right identity,
  // so only the type can cause the refusal.
  partition.chain.front().devtype = "partition";
  EXPECT_FALSE(IsSupportedDrive(partition));
}

// The udev rule gives the group its access and the helper then checks the same names: a model
// changed in one place only would leave the drive unreachable.
TEST(SupportedDrive, TheUdevRuleNamesTheSupportedModel) {
  const auto path =
      std::filesystem::path(RLE_TESTDATA_DIR).parent_path() / "packaging" / "linux" / "70-registerle.rules";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const std::string rules{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const model::SupportedModel& ours = model::kSecureSsd;
  std::string productId = HexOfNumber(ours.usbProductId, 4);
  // udev compares attribute text case-sensitively, so the ID is searched for in lower case: 0x000E
  // has to appear as 000e.
  for (char& c : productId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string model(ours.model);
  for (const std::string& match :
       {"ATTRS{vendor}==\"" + std::string(ours.scsiVendor) + "*\"", "ATTRS{model}==\"" + model + "*\"",
        "ATTRS{idProduct}==\"" + productId + "\"", "ATTRS{product}==\"" + model + "*\""})
    EXPECT_NE(rules.find(match), std::string::npos) << match;
}

}  // namespace
}  // namespace rle::linuxdev
