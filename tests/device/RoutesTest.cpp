/*
 * Runs a table of drive setups through the client and checks the exact control codes and SCSI
 * commands that each one produces. A case shapes a DriveInfo; the test attaches it to the virtual
 * bus with a fresh scripted target, opens it, makes one client call and compares two recordings:
 * the codes seen at the platform and the CDBs received by the target. Together they pin both the
 * route chosen for an interface, protocol and bridge and the bytes built for it. Payload contents
 * and NVMe calls at the target are not compared.
 */
#include <gtest/gtest.h>

#include <functional>

#include "device/DriveFixture.h"
#include "device/IoRequests.h"

namespace rle::testing {
namespace {

using stack::DataDirection;

// Direction and length are what the target was handed, not what the caller asked for, so a length
// that the client rounds appears here already rounded.
struct Cdb {
  std::vector<std::uint8_t> bytes;
  DataDirection direction;
  std::uint32_t length;
};

// The setup function edits the record before it is attached, while call gets the record read back
// from the bus. Every case that expects 1 also has empty lists, which shows that a refusal comes
// before any request is issued.
struct RouteCase {
  const char* name;
  std::function<void(DriveInfo&)> setup;
  std::function<ResultCode(TDriveClientBase&, DriveHandle*, const DriveInfo&)> call;
  ResultCode expected;
  std::vector<std::uint32_t> ioctls;  // control codes, in order
  std::vector<Cdb> cdbs;              // what reached the device, in order
};

// Pads with zeros because CDBs are compared as whole vectors, so size and trailing zeros count. In
// the 0x85 form, TrustedReceiveIde puts protocol 0xEF in byte 4 and one 512-byte block in byte 6,
// and splits 0x0304 into 0x04 in byte 10 and 0x03 in byte 12.
std::vector<std::uint8_t> Cdb16(std::initializer_list<int> head) {
  auto b = Bytes(head);
  b.resize(16);
  return b;
}
// In the trusted send and receive cases byte 4 counts 512-byte blocks, and bytes 6 and 7 hold the
// protocol-specific value, low byte first. Sending 1024 bytes with 0x0102 gives 2 blocks, then
// 0x02 and 0x01. Receiving 700 bytes gives 700 / 512 = 1 block, so just 512 bytes are transferred.
std::vector<std::uint8_t> Cdb12(std::initializer_list<int> head) {
  auto b = Bytes(head);
  b.resize(12);
  return b;
}

void Iface(DriveInfo& r, const char16_t* name) { r.InterfaceType.Assign(name); }

// Shared by the cases and not cleared between them, which does no harm because data contents are
// not compared. It must stay larger than the biggest transfer in the table, 0x1234 = 4660 bytes.
std::vector<std::uint8_t> g_buffer(8192);
void* Buf() { return g_buffer.data(); }
std::uint8_t* U8() { return g_buffer.data(); }

// Serves the cases that move no data, which pass a null buffer and length 0.
const auto kGetFeatures = NvmeCommand::Make(0x0A, 2);
const auto kSecurityReceive = NvmeCommand::Make(0x82, 0, 512);

constexpr std::uint32_t kPt = io::kIoctlScsiPassThrough;
// Although the request is an ATA one, the target still receives a 16-byte 0x85 CDB, because the
// layer under the platform translates it. That is why the IDE cases list a CDB as well.
constexpr std::uint32_t kAta = io::kIoctlAtaPassThrough;

const std::vector<RouteCase>& Cases() {
  // The interface name picks the route for the identify and trusted commands: "SCSI" wraps them in
  // SCSI pass-through, "IDE" uses ATA pass-through, and "USB" or "USBSTOR" is refused. For
  // identify, an empty name behaves like "SCSI". The two identify CDBs differ too: the SCSI route
  // sets byte 6 to 1 and byte 13 to 0xA0, while the IDE route leaves both at zero.
  static const std::vector<RouteCase> cases = {
      {"IdentifySat",
       [](DriveInfo& r) { Iface(r, u"SCSI"); },
       [](auto& c, auto* h, auto& r) { return c.IdentifyDevice(h, &r, U8()); },
       0,
       {kPt},
       {{Cdb16({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}), DataDirection::In, 512}}},
      {"IdentifyEmptyInterfaceUsesSat",
       [](DriveInfo& r) { Iface(r, u""); },
       [](auto& c, auto* h, auto& r) { return c.IdentifyDevice(h, &r, U8()); },
       0,
       {kPt},
       {{Cdb16({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}), DataDirection::In, 512}}},
      {"IdentifyIde",
       [](DriveInfo& r) { Iface(r, u"IDE"); },
       [](auto& c, auto* h, auto& r) { return c.IdentifyDevice(h, &r, U8()); },
       0,
       {kAta},
       {{Cdb16({0x85, 0x08, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}), DataDirection::In, 512}}},
      {"IdentifyUsbRefused",
       [](DriveInfo& r) { Iface(r, u"USB"); },
       [](auto& c, auto* h, auto& r) { return c.IdentifyDevice(h, &r, U8()); },
       1,
       {},
       {}},
      {"TrustedSendSat",
       [](DriveInfo& r) { Iface(r, u"SCSI"); },
       [](auto& c, auto* h, auto& r) { return c.TrustedSend(h, &r, 0xEF, 0x0102, 1024, Buf()); },
       0,
       {kPt},
       {{Cdb12({0xA1, 0x0A, 0x06, 0xEF, 2, 0, 0x02, 0x01, 0, 0x5E}), DataDirection::Out, 1024}}},
      {"TrustedReceiveSatRoundsDown",
       [](DriveInfo& r) { Iface(r, u"SCSI"); },
       [](auto& c, auto* h, auto& r) { return c.TrustedReceive(h, &r, 0, 0, 700, Buf()); },
       0,
       {kPt},
       {{Cdb12({0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0x5C}), DataDirection::In, 512}}},
      {"TrustedReceiveIde",
       [](DriveInfo& r) { Iface(r, u"IDE"); },
       [](auto& c, auto* h, auto& r) { return c.TrustedReceive(h, &r, 0xEF, 0x0304, 512, Buf()); },
       0,
       {kAta},
       {{Cdb16({0x85, 0x08, 0x0E, 0, 0xEF, 0, 1, 0, 0, 0, 0x04, 0, 0x03, 0, 0x5C, 0}), DataDirection::In, 512}}},
      {"TrustedSendUsbStorRefused",
       [](DriveInfo& r) { Iface(r, u"USBSTOR"); },
       [](auto& c, auto* h, auto& r) { return c.TrustedSend(h, &r, 0xEF, 1, 512, Buf()); },
       1,
       {},
       {}},
      {"SetPasswordAtaSecurity",
       [](DriveInfo& r) {
         Iface(r, u"SCSI");
         // Selects the ATA password command, 0xF1 in byte 14. Byte 2 is 0x26 here but 0x06 in the
         // IDE case; the extra 0x20 is the CK_COND bit, which asks for the ATA registers to be
         // returned as sense data even on success.
         r.AtaSecuritySupported = true;
       },
       [](auto& c, auto* h, auto& r) { return c.SecuritySetPassword(h, &r, "pw", true, 7); },
       0,
       {kPt},
       {{Cdb16({0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0}), DataDirection::Out, 512}}},
      {"DisablePasswordSpOnAta",
       [](DriveInfo& r) {
         Iface(r, u"SCSI");
         // With this flag the password travels through security protocol 0xEF instead of an ATA
         // security command. On an ATA drive that becomes a trusted send of one whole block, with
         // 0x06 in byte 6 for disabling the password.
         r.SpSecuritySupported = true;
       },
       [](auto& c, auto* h, auto& r) { return c.SecurityDisablePassword(h, &r, "pw", false); },
       0,
       {kPt},
       {{Cdb12({0xA1, 0x0A, 0x06, 0xEF, 1, 0, 0x06, 0, 0, 0x5E}), DataDirection::Out, 512}}},
      {"SetPasswordSpOnBridgedNvme",
       [](DriveInfo& r) {
         Iface(r, u"SCSI");
         r.SpSecuritySupported = true;
         r.DeviceProtocol = kProtocolNvme;
         // The bridge kind turns one security command into three steps: a 64-byte command out, the
         // data, then a 16-byte completion in. The data step carries 512 bytes here, against 36 on
         // the native route.
         r.BridgeKind = kBridgeNvmeForm4;
       },
       [](auto& c, auto* h, auto& r) { return c.SecuritySetPassword(h, &r, "pw", false, 0); },
       0,
       {kPt, kPt, kPt},
       {{Cdb12({0xE5, 0x40, 0, 0xF7, 0}), DataDirection::Out, 64},
        {Cdb12({0xE5, 0x00, 0x02, 0xF8, 0, 0, 2}), DataDirection::Out, 512},
        {Cdb12({0xE4, 0x10, 0, 0xF9}), DataDirection::In, 16}}},
      {"SetPasswordSpOnNativeNvme",
       [](DriveInfo& r) {
         Iface(r, u"SCSI");
         r.SpSecuritySupported = true;
         // With the bridge kind left at its default, the NVMe protocol gives a single SCSI
         // command, 0xB5. Bytes 2 and 3 hold the value 1 for setting a password, and byte 9 holds
         // the length of 36, not rounded to a block.
         r.DeviceProtocol = kProtocolNvme;
       },
       [](auto& c, auto* h, auto& r) { return c.SecuritySetPassword(h, &r, "pw", false, 0); },
       0,
       {kPt},
       {{Cdb16({0xB5, 0xEF, 0, 1, 0, 0, 0, 0, 0, 36}), DataDirection::Out, 36}}},
      {"SetPasswordWithoutSecurityRefused",
       [](DriveInfo& r) { Iface(r, u"SCSI"); },
       [](auto& c, auto* h, auto& r) { return c.SecuritySetPassword(h, &r, "pw", false, 0); },
       1,
       {},
       {}},
      {"SetPasswordIde",
       [](DriveInfo& r) { Iface(r, u"IDE"); },
       [](auto& c, auto* h, auto& r) { return c.SecuritySetPassword(h, &r, "pw", false, 0); },
       0,
       {kAta},
       {{Cdb16({0x85, 0x0A, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0}), DataDirection::Out, 512}}},
      {"NvmeForm2DataIn",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNvmeForm2; },
       [](auto& c, auto* h, auto& r) {
         // Byte 1 combines 0x80 for an admin command with the step: 0 sends the command, 2 reads
         // data and 0x0F fetches the completion. Bytes 4 and 5 hold the step's length, high byte
         // first, so 512 is 0x02, 0x00.
         return c.ExecuteNVMeCommand(h, &r, kSecurityReceive, true, true, Buf(), 512, nullptr, 1);
       },
       0,
       {kPt, kPt, kPt},
       {{Cdb12({0xA1, 0x80, 0, 0, 0x02, 0}), DataDirection::Out, 512},
        {Cdb12({0xA1, 0x82, 0, 0, 0x02, 0}), DataDirection::In, 512},
        {Cdb12({0xA1, 0x8F, 0, 0, 0x02, 0}), DataDirection::In, 512}}},
      {"NvmeForm2NoDataNotAdmin",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNvmeForm2; },
       [](auto& c, auto* h, auto& r) {
         // Clearing the admin argument drops the 0x80 from byte 1 in all three steps. The middle
         // step is still sent when there is no data, as step 1 with length 0.
         return c.ExecuteNVMeCommand(h, &r, kGetFeatures, false, true, nullptr, 0, nullptr, 1);
       },
       0,
       {kPt, kPt, kPt},
       {{Cdb12({0xA1, 0x00, 0, 0, 0x02, 0}), DataDirection::Out, 512},
        {Cdb12({0xA1, 0x01}), DataDirection::None, 0},
        {Cdb12({0xA1, 0x0F, 0, 0, 0x02, 0}), DataDirection::In, 512}}},
      {"NvmeForm3DataIn",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNvmeForm3; },
       [](auto& c, auto* h, auto& r) {
         // Byte 2 numbers the steps 0x80, 0x81 and 0x82. Bytes 12 and 13 hold the length, high
         // byte first: 64 for the command, 0x02, 0x00 for 512 bytes of data and 16 for the
         // completion.
         return c.ExecuteNVMeCommand(h, &r, kSecurityReceive, true, true, Buf(), 512, nullptr, 1);
       },
       0,
       {kPt, kPt, kPt},
       {{Cdb16({0xEA, 0x5A, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 64}), DataDirection::Out, 64},
        {Cdb16({0xEB, 0x5A, 0x81, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0}), DataDirection::In, 512},
        {Cdb16({0xEB, 0x5A, 0x82, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 16}), DataDirection::In, 16}}},
      {"NvmeForm3DataOutNotAdmin",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNvmeForm3; },
       [](auto& c, auto* h, auto& r) {
         // A receive opcode is sent with the read argument false, and the data still goes out: the
         // direction follows the argument, not the opcode. Bytes 3 and 4 change from 0, 1 in the
         // admin read to 1, 2 here.
         return c.ExecuteNVMeCommand(h, &r, kSecurityReceive, false, false, Buf(), 1024, nullptr, 1);
       },
       0,
       {kPt, kPt, kPt},
       {{Cdb16({0xEA, 0x5A, 0x80, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 64}), DataDirection::Out, 64},
        {Cdb16({0xEA, 0x5A, 0x81, 1, 2, 0, 0, 0, 0, 0, 0, 0, 4, 0}), DataDirection::Out, 1024},
        {Cdb16({0xEB, 0x5A, 0x82, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 16}), DataDirection::In, 16}}},
      {"NvmeForm4NoData",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNvmeForm4; },
       [](auto& c, auto* h, auto& r) {
         return c.ExecuteNVMeCommand(h, &r, kGetFeatures, true, true, nullptr, 0, nullptr, 1);
       },
       0,
       {kPt, kPt, kPt},
       {{Cdb12({0xE5, 0x40, 0, 0xF7, 0}), DataDirection::Out, 64},
        {Cdb12({0xE4, 0, 0, 0xF8, 0, 0, 0}), DataDirection::None, 0},
        {Cdb12({0xE4, 0x10, 0, 0xF9}), DataDirection::In, 16}}},
      {"NvmeForm4LargeDataIn",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNvmeForm4; },
       [](auto& c, auto* h, auto& r) {
         // This form stores the length low byte first, so 0x1234 becomes 0x34, 0x12 in bytes 1 and
         // 2. Byte 6 of the data step gives the direction: 0 for none, 1 for in and 2 for out.
         // Byte 4 of the first step is 1 because the command is not an admin one.
         return c.ExecuteNVMeCommand(h, &r, kSecurityReceive, false, true, Buf(), 0x1234, nullptr, 1);
       },
       0,
       {kPt, kPt, kPt},
       {{Cdb12({0xE5, 0x40, 0, 0xF7, 1}), DataDirection::Out, 64},
        {Cdb12({0xE4, 0x34, 0x12, 0xF8, 0, 0, 1}), DataDirection::In, 0x1234},
        {Cdb12({0xE4, 0x10, 0, 0xF9}), DataDirection::In, 16}}},
      {"NvmeOnAtaBridgeRefused",
       [](DriveInfo& r) { r.BridgeKind = kBridgeAta; },
       [](auto& c, auto* h, auto& r) {
         return c.ExecuteNVMeCommand(h, &r, kGetFeatures, true, true, nullptr, 0, nullptr, 1);
       },
       1,
       {},
       {}},
      {"NvmeOnUnknownBridgeRefused",
       [](DriveInfo& r) { r.BridgeKind = kBridgeUnknown; },
       [](auto& c, auto* h, auto& r) {
         return c.ExecuteNVMeCommand(h, &r, kGetFeatures, true, true, nullptr, 0, nullptr, 1);
       },
       1,
       {},
       {}},
      {"IdentifyControllerForm3",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNvmeForm3; },
       [](auto& c, auto* h, auto& r) { return c.NVMeIdentifyController(h, &r, U8()); },
       0,
       {kPt},
       {{Cdb16({0xE6, 0x06, 0, 0x01}), DataDirection::In, 4096}}},
      {"IdentifyControllerForm2",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNvmeForm2; },
       [](auto& c, auto* h, auto& r) { return c.NVMeIdentifyController(h, &r, U8()); },
       0,
       {kPt, kPt, kPt},
       {{Cdb12({0xA1, 0x80, 0, 0, 0x02, 0}), DataDirection::Out, 512},
        {Cdb12({0xA1, 0x82, 0, 0, 0x10, 0}), DataDirection::In, 4096},
        {Cdb12({0xA1, 0x8F, 0, 0, 0x02, 0}), DataDirection::In, 512}}},
      {"IdentifyControllerAtaBridgeRefused",
       [](DriveInfo& r) { r.BridgeKind = kBridgeAta; },
       [](auto& c, auto* h, auto& r) { return c.NVMeIdentifyController(h, &r, U8()); },
       1,
       {},
       {}},
      {"IdentifyControllerNative",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNative; },
       [](auto& c, auto* h, auto& r) { return c.NVMeIdentifyController(h, &r, U8()); },
       0,
       {io::kIoctlStorageQueryProperty},
       {}},
      {"IdentifyControllerMiniport",
       [](DriveInfo& r) {
         r.BridgeKind = kBridgeNative;
         // This flag replaces the storage property query with a miniport request, which must be
         // preceded by a query for the drive's SCSI address.
         r.NvmeMiniportWorks = true;
       },
       [](auto& c, auto* h, auto& r) { return c.NVMeIdentifyController(h, &r, U8()); },
       0,
       {io::kIoctlScsiGetAddress, io::kIoctlScsiMiniport},
       {}},
      {"NvmeNativeProtocolCommand",
       [](DriveInfo& r) { r.BridgeKind = kBridgeNative; },
       [](auto& c, auto* h, auto& r) {
         // A native drive gets the command in one protocol request, so no SCSI command reaches the
         // target and the CDB list is empty.
         return c.ExecuteNVMeCommand(h, &r, kSecurityReceive, true, true, Buf(), 512, nullptr, 1);
       },
       0,
       {io::kIoctlStorageProtocolCommand},
       {}},
  };
  return cases;
}

using Routes = DriveFixture;

TEST_F(Routes, EveryRouteSendsItsExactCommands) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A new target for each case keeps CDBs recorded in one case out of the next.
    auto t = std::make_shared<ScriptedTarget>();
    DriveInfo r;
    c.setup(r);
    bus->Attach("virtual:case", t, r);
    // The drive just attached is the last record. The fixture has a drive of its own on the bus,
    // so the first record would not do.
    DriveInfo opened = bus->Records().back();
    DriveHandle h = kInvalidDriveHandle;
    ASSERT_EQ(client->OpenDrive(&opened, &h), 0u);
    // Drops the requests made by opening the drive. The target's list is not cleared, so a SCSI
    // command sent while attaching or opening would fail the count below.
    platform->requests.clear();

    EXPECT_EQ(c.call(*client, &h, opened), c.expected);
    std::vector<std::uint32_t> codes;
    for (const auto& q : platform->requests) codes.push_back(q.code);
    EXPECT_EQ(codes, c.ioctls);
    const auto calls = t->ScsiCalls();
    // Must stop the test on a mismatch, because the loop indexes the expected list by the number
    // of recorded calls.
    ASSERT_EQ(calls.size(), c.cdbs.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(calls[i].cdb, c.cdbs[i].bytes);
      EXPECT_EQ(calls[i].direction, c.cdbs[i].direction);
      EXPECT_EQ(calls[i].dataLength, c.cdbs[i].length);
    }
    client->CloseDrive(&h);
    // Frees the path, which the next case attaches again.
    bus->Detach("virtual:case");
  }
}

}  // namespace
}  // namespace rle::testing
