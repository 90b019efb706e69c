/*
 * Runs the drive check against simulated disks and asserts both what ends up in the drive record
 * and which SCSI or NVMe commands were sent to get it. A DiskModel says what a disk answers,
 * MakeDisk turns it into a ScriptedTarget, and the fixture's Check attaches that target to a
 * virtual bus, enumerates it and hands back a copy of the record. The target logs the commands it
 * receives, so a test keeps its own pointer to it and reads the opcodes afterwards. The last two
 * tests cover USB id parsing and the enumeration helpers with no disk behind them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "device/DriveCheck.h"
#include "device/Enumeration.h"
#include "device/ScriptedTarget.h"
#include "platform/stack/StackPlatform.h"
#include "platform/virtual/VirtualBus.h"

namespace rle::testing {
namespace {

// A disk as the check sees it: which command sets it answers and what it answers.
struct DiskModel {
  bool ataIdentify = false;       // answers the SAT IDENTIFY
  std::uint16_t word77 = 0x0004;  // negotiated link speed bits 1-3
  std::uint32_t nvmeForm = 0;     // the bridge form it speaks (2, 3, 4), 0 none
  bool passwordProtocol = true;   // EFh in the security protocol list
  std::uint8_t efFlags = 0x03;    // supported, enabled
};

// Word numbers count 16-bit units, so word 77 lands at bytes 154-155 and needs a buffer of at
// least 156 bytes. A shorter buffer is left as it is.
void Put16(std::span<std::uint8_t> d, std::size_t word, std::uint16_t v) {
  if (d.size() >= 2 * word + 2) std::memcpy(&d[2 * word], &v, 2);
}

// Byte 7 counts the entries that start at byte 8. With a count of 3 the list is 00h, 01h, EFh;
// with 2 it ends at byte 9, so the 02h at byte 10 lies outside it.
void FillProtocolList(std::span<std::uint8_t> d, bool withPassword) {
  if (d.size() < 12) return;
  d[7] = withPassword ? 3 : 2;
  d[8] = 0x00;
  d[9] = 0x01;
  d[10] = withPassword ? 0xEF : 0x02;
}

// Bytes 6-7 hold the password id high byte first: 12h 34h is read back as 0x1234 in
// SpMasterPasswordId.
void FillPasswordInfo(std::span<std::uint8_t> d, std::uint8_t flags) {
  if (d.size() < 16) return;
  d[6] = 0x12;
  d[7] = 0x34;
  d[9] = flags;
}

// The handlers capture the model by value, so the disk keeps its answers after the caller's
// temporary is gone. A command set the model lacks is answered with sense 05h/20h, an illegal
// request for an unknown operation code, which is what moves the detection on to its next attempt.
std::shared_ptr<ScriptedTarget> MakeDisk(DiskModel m) {
  auto t = std::make_shared<ScriptedTarget>();
  // Form 3 splits one NVMe command over several SCSI commands, so this value has to outlive a
  // single handler call. The shared pointer lets the handler change it although its captures are
  // const.
  auto form3Security = std::make_shared<std::uint32_t>(0);
  t->onScsi = [m, form3Security](const stack::ScsiCommand& c) {
    stack::ScsiOutcome good;
    good.transferred = static_cast<std::uint32_t>(c.data.size());
    const std::uint8_t op = c.cdb[0];
    switch (op) {
      case 0x00: return good;
      // The text fills bytes 8-35: 8 characters of vendor, 16 of product padded with blanks, 4 of
      // revision. The buffer must hold at least 36 bytes.
      case 0x12: std::memcpy(&c.data[8], "QVVENDORQV-DKL          1.00", 28); return good;
      case 0x85:
        if (!m.ataIdentify) return FixedSense(0x05, 0x20);
        Put16(c.data, 0, 0x0040);
        Put16(c.data, 77, m.word77);
        Put16(c.data, 92, 0xFFFE);
        // In word 128 bit 0 means supported, bit 1 enabled and bit 2 locked, so 0x0005 reads as
        // supported and locked but not enabled.
        Put16(c.data, 128, 0x0005);
        return good;
      case 0xA1:
        if (c.cdb[1] == 0x08 && m.ataIdentify) {  // trusted receive
          FillProtocolList(c.data, m.passwordProtocol);
          return good;
        }
        // A1h is shared by the ATA command above and by bridge form 2, so the ATA case must be
        // tested first or an ATA disk would refuse its protocol list. For form 2 the buffer length
        // tells the 4096-byte reply from the 512-byte protocol list.
        if (m.nvmeForm != 2) return FixedSense(0x05, 0x20);
        if (c.cdb[1] == 0x82 && c.data.size() == 4096) c.data[0] = 0x4D;
        if (c.cdb[1] == 0x82 && c.data.size() == 512) FillProtocolList(c.data, m.passwordProtocol);
        return good;
      case 0xE6:
        if (m.nvmeForm != 3) return FixedSense(0x05, 0x20);
        c.data[0] = 0x4D;
        return good;
      case 0xEA:
      case 0xEB:
        if (m.nvmeForm != 3) return FixedSense(0x05, 0x20);
        // The step with 80h in byte 2 brings the command block. Its CDW10 is remembered because
        // the later 81h step, which fetches the data, does not say what was asked: zero gets the
        // protocol list, any other value the password information.
        if (c.cdb[2] == 0x80) std::memcpy(form3Security.get(), &c.data[40], 4);  // CDW10 of the command
        if (c.cdb[2] == 0x81 && c.data.size() == 512) {
          if (*form3Security == 0)
            FillProtocolList(c.data, m.passwordProtocol);
          else
            FillPasswordInfo(c.data, m.efFlags);
        }
        return good;
      case 0xE4:
      case 0xE5:
        // Form 4 reports success without writing to the buffer, so a test sees this form through
        // the opcodes and the resulting BridgeKind, not through reply data.
        if (m.nvmeForm != 4) return FixedSense(0x05, 0x20);
        return good;
      default: return FixedSense(0x05, 0x20);
    }
  };
  // NVMe admin commands succeed whatever the model says. Opcode 06h writes to the first data byte
  // and therefore needs a buffer that is not empty.
  t->onNvme = [m](const stack::NvmeAdminCommand& c) {
    if (c.opcode == 0x06) c.data[0] = 0x4D;
    return stack::NvmeOutcome{0, 0, 0, static_cast<std::uint32_t>(c.data.size())};
  };
  return t;
}

std::vector<std::uint8_t> Opcodes(const ScriptedTarget& t) {
  std::vector<std::uint8_t> ops;
  for (const auto& c : t.ScsiCalls()) ops.push_back(c.cdb[0]);
  return ops;
}

class DriveCheck : public ::testing::Test {
 protected:
  DriveInfo Usb(const char16_t* iface = u"SCSI") {
    DriveInfo r;
    r.BusType = kBusTypeUsb;
    r.DiskNumber = 3;
    r.InterfaceType.Assign(iface);
    r.PnpDeviceId.Assign(u"USBSTOR\\DISK&VEN_QV\\0001");
    r.ParentDeviceId.Assign(u"USB\\VID_0A1B&PID_0014\\0001");
    r.Removable = true;
    return r;
  }
  DriveInfo Check(std::shared_ptr<ScriptedTarget> disk, DriveInfo attached) {
    // Some tests call Check several times on one bus. They count on the new disk taking the place
    // of the old one under this name, as the list must hold one record.
    bus->Attach("virtual:disk", disk, attached);
    auto env = bus->Environment();
    TDriveClient client(env, false);
    DriveList list;
    EXPECT_EQ(EnumerateDrives(&client, &list, true), 0u);
    EXPECT_EQ(list.size(), 1u);
    // Counted while the client still exists, so the check itself must have closed its handles; the
    // client's destructor cannot hide a leak here.
    EXPECT_EQ(std::static_pointer_cast<stack::StackPlatform>(env.platform)->OpenHandleCount(), 0u);
    // The list owns the record and dies with this call, hence the copy.
    return list.empty() ? DriveInfo{} : *list.front();
  }
  std::shared_ptr<virt::VirtualBus> bus = virt::VirtualBus::Create();
};

TEST_F(DriveCheck, UsbAtaBridge) {
  auto disk = MakeDisk({.ataIdentify = true});
  const DriveInfo r = Check(disk, Usb());
  EXPECT_EQ(r.BridgeKind, kBridgeAta);
  EXPECT_EQ(r.DeviceProtocol, kProtocolAta);
  EXPECT_EQ(r.Vendor.View(), "QVVENDOR");
  // The ten padding blanks of the 16-character field are kept, not trimmed.
  EXPECT_EQ(r.Product.View(), "QV-DKL          ");
  EXPECT_EQ(r.Revision.View(), "1.00");
  EXPECT_TRUE(r.Removable);
  EXPECT_EQ(r.ParentDeviceId.View(), u"USB\\VID_0A1B&PID_0014\\0001");
  EXPECT_EQ(r.UsbVendorId, 0x0A1B);
  EXPECT_EQ(r.UsbProductId, 0x0014);
  EXPECT_EQ(r.AtaMasterPasswordId, 0xFFFE);
  EXPECT_TRUE(r.AtaSecuritySupported);
  EXPECT_FALSE(r.AtaSecurityEnabled);
  EXPECT_TRUE(r.AtaSecurityLocked);
  // TUR, IDENTIFY, INQUIRY, protocol list; the EFh information of a bridged disk goes the NVMe way,
  // which an ATA bridge refuses, so the Sp fields stay clear.
  EXPECT_EQ(Opcodes(*disk), (std::vector<std::uint8_t>{0x00, 0x85, 0x12, 0xA1}));
  EXPECT_FALSE(r.SpSecuritySupported);
}

TEST_F(DriveCheck, NvmeBridgesAreTriedInOrder3Then2Then4) {
  struct Case {
    std::uint32_t form;
    std::vector<std::uint8_t> identifyOps;  // after TUR and the SAT IDENTIFY
    std::uint32_t bridge;
    std::uint32_t protocol;
  };
  // A refused form costs one opcode before the next is tried. For form 4, E6h and A1h fail first,
  // then E5h is accepted and two E4h follow; with form 0 all three attempts fail and the kind
  // stays unknown.
  const std::vector<Case> cases = {
      {3, {0xE6}, kBridgeNvmeForm3, kProtocolNvme},
      {2, {0xE6, 0xA1, 0xA1, 0xA1}, kBridgeNvmeForm2, kProtocolNvme},
      {4, {0xE6, 0xA1, 0xE5, 0xE4, 0xE4}, kBridgeNvmeForm4, kProtocolNvme},
      {0, {0xE6, 0xA1, 0xE5}, kBridgeUnknown, kProtocolUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    auto disk = MakeDisk({.nvmeForm = c.form});
    const DriveInfo r = Check(disk, Usb());
    EXPECT_EQ(r.BridgeKind, c.bridge);
    EXPECT_EQ(r.DeviceProtocol, c.protocol);
    auto ops = Opcodes(*disk);
    // Guards the iterators and the index below. For form 4 that means at least 2 + 5 + 1 = 8
    // commands.
    ASSERT_GE(ops.size(), 2u + c.identifyOps.size() + 1);
    EXPECT_EQ(std::vector<std::uint8_t>(ops.begin() + 2, ops.begin() + 2 + c.identifyOps.size()), c.identifyOps);
    EXPECT_EQ(ops[2 + c.identifyOps.size()], 0x12);  // INQUIRY follows the detection either way
    EXPECT_EQ(r.Vendor.View(), "QVVENDOR");
  }
}

TEST_F(DriveCheck, NoLinkSpeedMeansNvmeBehindTheBridge) {
  // The disk answers the SAT IDENTIFY, but 0x0001 leaves bits 1-3 of word 77 clear, while the
  // default 0x0004 sets bit 2. The ATA answer is therefore dropped, with its security word, and
  // the bridge forms are tried.
  auto disk = MakeDisk({.ataIdentify = true, .word77 = 0x0001, .nvmeForm = 3});
  const DriveInfo r = Check(disk, Usb());
  EXPECT_EQ(r.BridgeKind, kBridgeNvmeForm3);
  EXPECT_FALSE(r.AtaSecuritySupported);
  EXPECT_EQ(r.SpMasterPasswordId, 0x1234);
  EXPECT_TRUE(r.SpSecuritySupported);
  EXPECT_TRUE(r.SpSecurityEnabled);
  EXPECT_FALSE(r.SpSecurityLocked);
}

TEST_F(DriveCheck, SataAndNvmeDisksGetNoInquiry) {
  DriveInfo sata;
  sata.BusType = kBusTypeSata;
  sata.InterfaceType.Assign(u"IDE");
  auto sataDisk = MakeDisk({.ataIdentify = true});
  DriveInfo r = Check(sataDisk, sata);
  EXPECT_EQ(r.BridgeKind, kBridgeNative);
  EXPECT_EQ(r.DeviceProtocol, kProtocolAta);
  EXPECT_TRUE(r.Vendor.View().empty());
  EXPECT_TRUE(r.AtaSecuritySupported);
  for (auto op : Opcodes(*sataDisk)) EXPECT_NE(op, 0x12);

  DriveInfo nvme;
  nvme.BusType = kBusTypeNvme;
  nvme.InterfaceType.Assign(u"SCSI");
  auto nvmeDisk = MakeDisk({});
  nvmeDisk->port = 2;
  r = Check(nvmeDisk, nvme);
  EXPECT_TRUE(r.NvmeMiniportWorks);
  EXPECT_EQ(r.BridgeKind, kBridgeNative);
  EXPECT_EQ(r.DeviceProtocol, kProtocolNvme);
  const auto admin = nvmeDisk->NvmeCalls();
  ASSERT_GE(admin.size(), 2u);
  // Get Features (0Ah) with CDW10 = 2 goes out before Identify (06h); cdw[0] stands for CDW10.
  EXPECT_EQ(admin[0].command.opcode, 0x0A);
  EXPECT_EQ(admin[0].command.cdw[0], 2u);
  EXPECT_EQ(admin[1].command.opcode, 0x06);
  // MakeDisk has no case for A2h and refuses it, yet the kind and protocol found earlier stay in
  // the record.
  EXPECT_EQ(Opcodes(*nvmeDisk), (std::vector<std::uint8_t>{0x00, 0xA2}));  // TUR, protocol list
}

TEST_F(DriveCheck, FailurePathsKeepWhatIsKnown) {
  // A USB parent id without the ids ends the check after the parent is stored.
  DriveInfo malformed = Usb();
  malformed.ParentDeviceId.Assign(u"USB\\VID_0A1B");
  auto disk = MakeDisk({.ataIdentify = true});
  DriveInfo r = Check(disk, malformed);
  EXPECT_TRUE(r.Removable);
  EXPECT_EQ(r.ParentDeviceId.View(), u"USB\\VID_0A1B");
  EXPECT_EQ(r.BridgeKind, 0u);
  EXPECT_EQ(Opcodes(*disk), (std::vector<std::uint8_t>{0x00}));

  // An interface type outside "SCSI,IDE,USB" skips detection and the security state.
  disk = MakeDisk({.ataIdentify = true});
  // USBSTOR begins with USB but is not matched by it: the name has to be equal as a whole.
  r = Check(disk, Usb(u"USBSTOR"));
  EXPECT_EQ(r.BridgeKind, kBridgeUnknown);
  EXPECT_EQ(r.DeviceProtocol, kProtocolUnknown);
  EXPECT_EQ(Opcodes(*disk), (std::vector<std::uint8_t>{0x00}));
}

TEST_F(DriveCheck, UnopenableDiskKeepsItsEnumerationRecord) {
  TDriveClient client(bus->Environment(), false);
  DriveList list;
  list.push_back(std::make_unique<DriveInfo>());
  list[0]->DiskNumber = 9;
  list[0]->Removable = true;
  // No disk 9 is on the bus. One drive that cannot be opened does not fail the whole run, and its
  // record is left as it was.
  ASSERT_EQ(client.CheckDrives(list), 0u);
  EXPECT_EQ(list[0]->BridgeKind, 0u);
  EXPECT_TRUE(list[0]->Removable);
}

TEST_F(DriveCheck, ChecksMoreThanOneGroupOfDisks) {
  std::vector<std::shared_ptr<ScriptedTarget>> disks;
  for (int i = 0; i < 70; ++i) {
    auto disk = MakeDisk({.ataIdentify = true});
    DriveInfo r = Usb();
    r.DiskNumber = i;
    // The last character runs from 0x41 to 0x86, which gives the 70 disks different ids.
    r.PnpDeviceId.Assign(u"USBSTOR\\DISK\\" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    bus->Attach("virtual:" + std::to_string(i), disk, r);
    disks.push_back(disk);
  }
  TDriveClient client(bus->Environment(), false);
  DriveList list;
  ASSERT_EQ(EnumerateDrives(&client, &list, true), 0u);
  ASSERT_EQ(list.size(), 70u);
  for (const auto& r : list) EXPECT_EQ(r->BridgeKind, kBridgeAta);
}

TEST(UsbIds, ParentIdForms) {
  struct Case {
    const char16_t* id;
    bool ok;
    std::uint16_t vendor, product;
  };
  // An id is read from the last four characters of its part as hexadecimal in either case, so
  // PID_0012 gives 0x12 while PID_12 leaves "D_12".
  const Case cases[] = {
      {u"USB\\VID_0A1B&PID_0014\\serial", true, 0x0A1B, 0x0014},
      {u"USB\\VID_abcd&PID_0012\\x", true, 0xABCD, 0x12},
      {u"USB\\VID_abcd&PID_12\\x", false, 0, 0},           // "D_12" is no number
      {u"USB\\VID_0A1B&PID_0014", false, 0x0A1B, 0x0014},  // ids stored, then the missing segment fails
      {u"USB\\VID_0A1B\\serial", false, 0, 0},
      {u"USB", false, 0, 0},
      {u"USB\\VID_XYZW&PID_0014\\s", false, 0, 0},
      {u"USB\\&\\s", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    std::uint16_t vendor = 0, product = 0;
    EXPECT_EQ(ParseUsbIds(c.id, vendor, product), c.ok);
    EXPECT_EQ(vendor, c.vendor);
    EXPECT_EQ(product, c.product);
  }
}

TEST(Enumeration, HelpersForPlatformEnumerators) {
  DriveInfo r;
  // A, B and the zero character are dropped; the letters that remain are joined with one blank.
  for (char16_t letter : {u'A', u'E', u'B', u'F', u'\0'}) AppendDriveLetter(r, letter);
  EXPECT_EQ(r.DriveLetters.View(), u"E F");

  r.PnpDeviceId.Assign(u"USBSTOR\\DISK&VEN_QV");
  // USB stands earlier in the list and is also a prefix of this id, yet the longer USBSTOR has to
  // be chosen.
  ApplyAcceptedInterface(r, {u"SCSI", u"IDE", u"USB", u"USBSTOR"});
  EXPECT_EQ(r.InterfaceType.View(), u"USBSTOR");
  r.PnpDeviceId.Assign(u"SCSI\\DISK&VEN_NVME");
  ApplyAcceptedInterface(r, {u"SCSI", u"IDE", u"USB", u"USBSTOR"});
  EXPECT_EQ(r.InterfaceType.View(), u"SCSI");

  DriveList list;
  EXPECT_EQ(EnumerateDrives(nullptr, &list, false), kResultFailed);
  TDriveClient client(DeviceEnvironment{}, false);
  EXPECT_EQ(EnumerateDrives(&client, nullptr, false), kResultFailed);
  EXPECT_EQ(EnumerateDrives(&client, &list, false), kResultFailed);  // no enumerator
}

}  // namespace
}  // namespace rle::testing
