/*
 * Checks the command policy from both sides: requests that must pass and near neighbours that must
 * be refused. A request is a Case of CDB, direction, length and outgoing data; Check hands it to
 * RefuseScsi, which answers with an empty string to allow it or with a reason to refuse it. NVMe
 * admin commands go to RefuseNvmeAdmin under the same convention. Most CDBs come from the cdb
 * builders, while forms that need a particular byte changed are written out by hand. The refusal
 * tables also name a part of the expected reason, so that a request turned down on other grounds
 * shows up as a failure.
 */
#include "platform/linux/CommandPolicy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/CdbForms.h"
#include "device/NvmeCommand.h"

namespace rle::linuxdev {
namespace {

using stack::DataDirection;
using Bytes = std::vector<std::uint8_t>;
constexpr auto In = DataDirection::In;
constexpr auto Out = DataDirection::Out;
constexpr auto None = DataDirection::None;

// Copies just the bytes in use, because the policy also judges the CDB by its length.
Bytes Of(const cdb::Cdb& c) { return Bytes(c.bytes.begin(), c.bytes.begin() + c.length); }

// A 64-byte NVMe submission entry, at `at` in a buffer of `size` bytes.
Bytes Entry(const NvmeCommand& command, std::size_t at = 0, std::size_t size = 64) {
  // The buffer starts zeroed, so whatever surrounds the entry is zero. The caller must keep `at` +
  // 64 within `size`; with the defaults the entry fills the buffer exactly.
  Bytes data(size);
  std::memcpy(data.data() + at, command.dw.data(), 64);
  return data;
}
NvmeCommand Command(std::uint8_t opcode, std::uint32_t cdw10, std::uint32_t cdw11 = 0) {
  return NvmeCommand::Make(opcode, cdw10, cdw11);
}
// The form 2 bridge's staging block: "NVME", four zero bytes, the entry.
Bytes Form2Block(const NvmeCommand& command) {
  // The entry starts at byte 8, after the 4-byte signature and 4 zeros, and ends at byte 72 of the
  // 512.
  Bytes block = Entry(command, 8, 512);
  // Copies the four letters without the literal's closing NUL.
  std::memcpy(block.data(), "NVME", 4);
  return block;
}
// A vendor frame: code, timeout, payload length, payload.
Bytes Frame(std::uint8_t code, std::uint16_t timeoutMs, std::size_t payload, std::uint8_t first = 0) {
  // The header takes 5 bytes and both 16-bit fields are little-endian. Code 0x0D with a timeout of
  // 1000 and a payload of 164 starts 0D E8 03 A4 00 and is 169 bytes long, the size its
  // VendorWrite CDB announces.
  Bytes frame(5 + payload);
  frame[0] = code;
  frame[1] = static_cast<std::uint8_t>(timeoutMs);
  frame[2] = static_cast<std::uint8_t>(timeoutMs >> 8);
  frame[3] = static_cast<std::uint8_t>(payload);
  frame[4] = static_cast<std::uint8_t>(payload >> 8);
  // A frame without payload ends after byte 4, so there is no byte 5 to write.
  if (payload > 0) frame[5] = first;
  return frame;
}

// `length` is kept apart from `data` because a request that reads has a length but no bytes to
// show.
struct Case {
  const char* name;
  Bytes cdb;
  DataDirection direction;
  std::size_t length;
  Bytes data;  // Out only
};

Case OutCase(const char* name, Bytes cdb, Bytes data) {
  // The size is taken before `data` is moved into the result. Outgoing cases therefore have a
  // length that matches their data, and a disagreement with the CDB has to be written on purpose.
  const std::size_t n = data.size();
  return {name, std::move(cdb), Out, n, std::move(data)};
}
Case InCase(const char* name, Bytes cdb, std::size_t length) { return {name, std::move(cdb), In, length, {}}; }

// An empty result means that the request is allowed; otherwise the text says why it is refused.
std::string Check(const Case& c) { return RefuseScsi({c.cdb, c.direction, c.length, c.data}); }

// Every request the tool builds in one of its routes, including those the command-line run over virtual
// drives does not reach (the IDE route, native disks, the direct family's card commands).
TEST(CommandPolicy, AllowsEachFormTheToolBuilds) {
  using namespace cdb;
  const Bytes block(512);
  // The SECURITY PROTOCOL OUT rows carry 36 bytes of parameters, while the ATA and bridge forms
  // carry a full 512-byte block. The CDB built in a row has to announce the same size.
  const Bytes native(36);
  // Slots are passed counting from zero: slot 20 is parameter 19 and slot 7 is mask argument 6.
  // The two vendor frames with code 0x42 differ in their first payload byte and in the timeout
  // that goes with it, 10000 for the security log and 1000 for the card table. A form added to the
  // tool needs a row here.
  const std::vector<Case> cases = {
      {"TEST UNIT READY", Of(TestUnitReady()), None, 0, {}},
      InCase("INQUIRY", Of(Inquiry()), 224),
      InCase("security protocol list", Of(SecurityProtocol(false, 0, 0, 512)), 512),
      InCase("EFh status", Of(SecurityProtocol(false, 0xEF, 0, 16)), 16),
      OutCase("native SET PASSWORD", Of(SecurityProtocol(true, 0xEF, 1, 36)), native),
      OutCase("native DISABLE PASSWORD", Of(SecurityProtocol(true, 0xEF, 6, 36)), native),
      InCase("IDENTIFY, SCSI route", Of(SatIdentify()), 512),
      OutCase("SET PASSWORD, SCSI route", Of(SatSecurity(kAtaSetPassword)), block),
      OutCase("DISABLE PASSWORD, SCSI route", Of(SatSecurity(kAtaDisablePassword)), block),
      InCase("TRUSTED RECEIVE (12)", Of(TrustedPassThrough12(false, 0, 0, 512)), 512),
      OutCase("TRUSTED SEND (12) SET PASSWORD", Of(TrustedPassThrough12(true, 0xEF, 1, 512)), block),
      OutCase("TRUSTED SEND (12) DISABLE PASSWORD", Of(TrustedPassThrough12(true, 0xEF, 6, 512)), block),
      InCase("IDENTIFY, IDE route", {0x85, 0x08, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, 512),
      OutCase("SET PASSWORD, IDE route", {0x85, 0x0A, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0}, block),
      InCase("TRUSTED RECEIVE, IDE route", {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x5C, 0}, 512),
      OutCase("vendor frame: register a user password", Of(VendorWrite(169)), Frame(0x0D, 1000, 164)),
      OutCase("vendor frame: read the security log", Of(VendorWrite(39)), Frame(0x42, 10000, 34, 1)),
      OutCase("vendor frame: read the card table", Of(VendorWrite(39)), Frame(0x42, 1000, 34, 0)),
      InCase("vendor reply status", Of(VendorReplyStatus()), 4),
      InCase("vendor reply chunk", Of(VendorReplyRead(119)), 119),
      InCase("vendor probe", Of(VendorProbe(96)), 96),
      InCase("direct identity", Of(Direct(0, 0x04, 32)), 32),
      OutCase("direct comment write", Of(Direct(0, 0x81, 384)), Bytes(384)),
      OutCase("direct card register, slot 20", Of(Direct(19, 0x82, 128)), Bytes(128)),
      InCase("direct card detection, 60 s", Of(Direct(60, 0x11, 32)), 32),
      InCase("direct delete of slot 7", Of(Direct(0, kDirectDeleteCards, 32, 6)), 32),
      InCase("direct delete of every card", Of(Direct(0, kDirectDeleteCards, 32, kDirectAllSlots)), 32),
      OutCase("form 2 staging SECURITY SEND", Of(Form2Stage(true)), Form2Block(nvme::SecuritySend(0xEF, 1, 512))),
      OutCase("form 2 data out", Of(Form2Data(true, Phase::Out, 512)), block),
      InCase("form 2 identify data", Of(Form2Data(true, Phase::In, 4096)), 4096),
      InCase("form 2 completion", Of(Form2Done(true)), 512),
      OutCase("form 3 staging SECURITY RECEIVE", Of(Form3Stage(true, Phase::In)),
              Entry(nvme::SecurityReceive(0xEF, 0, 512))),
      OutCase("form 3 data out", Of(Form3Data(true, Phase::Out, 512)), block),
      InCase("form 3 completion", Of(Form3Done(true, Phase::Out)), 16),
      InCase("form 3 identify shortcut", Of(Form3Identify()), 4096),
      OutCase("form 4 staging IDENTIFY", Of(Form4Stage(true)), Entry(nvme::IdentifyController())),
      InCase("form 4 data in", Of(Form4Data(Phase::In, 512)), 512),
      InCase("form 4 completion", Of(Form4Done()), 16),
  };
  // Comparing with the empty string makes a failure print the reason for the refusal next to the
  // name of the case.
  for (const Case& c : cases) EXPECT_EQ(Check(c), "") << c.name;

  // These commands skip the CDB and go straight to the admin check. The values are opcode,
  // namespace, the command words from CDW10 on, direction and length; IDENTIFY with CDW10 1 asks
  // for the controller's data.
  EXPECT_EQ(RefuseNvmeAdmin({0x06, 0, {1}, In, 4096}), "");
  EXPECT_EQ(RefuseNvmeAdmin({0x0A, 0, {2}, None, 0}), "");
}

// Requests close to the tool's own that would make the drive do something else: erase, freeze, write,
// flash firmware, reach another security protocol or another queue. Each names what it refuses.
TEST(CommandPolicy, RefusesWhatTheToolNeverBuilds) {
  using namespace cdb;
  const Bytes block(512);
  const Bytes native(36);
  // Pairs a request with a fragment of the reason. The fragment matters because many of these
  // requests differ from an allowed one in a single field, and the test should fail if some other
  // check turned them down.
  struct Refusal {
    Case request;
    const char* why;  // a part of the reason
  };
  // Not const, because the loop below and the insert after it add more rows.
  std::vector<Refusal> refusals = {
      // Any write, format or firmware command.
      {OutCase("WRITE (10)", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, block), "operation code 2Ah"},
      {{"FORMAT UNIT", {0x04, 0, 0, 0, 0, 0}, None, 0, {}}, "operation code 04h"},
      {OutCase("WRITE BUFFER (firmware)", {0x3B, 0x05, 0, 0, 0, 0, 0, 0x02, 0, 0}, block), "operation code 3Bh"},
      {{"CDB too short", {0x00, 0, 0}, None, 0, {}}, "length out of range"},
      {{"INQUIRY of another length", {0x12, 0, 0, 0, 0x24, 0}, In, 36, {}}, "of 6 bytes"},
  };
  // The ATA security command under protocol EFh: 0002 UNLOCK, 0003 ERASE PREPARE, 0004 ERASE UNIT,
  // 0005 FREEZE LOCK, in every form that carries it.
  for (std::uint16_t specific : {2, 3, 4, 5}) {
    // The 16-byte ATA form holds the value in two separate CDB bytes: 0003 is split into high 0x00
    // for byte 12 and low 0x03 for byte 10.
    const auto hi = static_cast<std::uint8_t>(specific >> 8), lo = static_cast<std::uint8_t>(specific);
    // The same builder with the values 1 and 6 is allowed in the first test, so the
    // protocol-specific value alone decides here. Four values in six forms add 24 rows.
    refusals.push_back({OutCase("SECURITY PROTOCOL OUT EFh", Of(SecurityProtocol(true, 0xEF, specific, 36)), native),
                        "protocol-specific value"});
    refusals.push_back(
        {OutCase("TRUSTED SEND (16)", {0x85, 0x0A, 0x06, 0, 0xEF, 0, 1, 0, 0, 0, lo, 0, hi, 0, 0x5E, 0}, block),
         "protocol-specific value"});
    refusals.push_back({OutCase("TRUSTED SEND (12)", Of(TrustedPassThrough12(true, 0xEF, specific, 512)), block),
                        "protocol-specific value"});
    // One SECURITY SEND entry serves the three bridge forms and the direct admin check below, so
    // they are all tested with the same command words.
    const NvmeCommand send = nvme::SecuritySend(0xEF, specific, 512);
    refusals.push_back(
        {OutCase("form 2 staging SECURITY SEND", Of(Form2Stage(true)), Form2Block(send)), "protocol-specific value"});
    refusals.push_back({OutCase("form 3 staging SECURITY SEND", Of(Form3Stage(true, Phase::Out)), Entry(send)),
                        "protocol-specific value"});
    refusals.push_back(
        {OutCase("form 4 staging SECURITY SEND", Of(Form4Stage(true)), Entry(send)), "protocol-specific value"});
    // Checked on the spot because it goes through RefuseNvmeAdmin and does not fit into a Case.
    // CDW10 holds the protocol in its top byte and the specific value in the middle two: for 0004
    // it is 0xEF000400.
    EXPECT_NE(RefuseNvmeAdmin({0x81, 0, {send.dw[10], 512}, Out, 512}).find("protocol-specific value"),
              std::string::npos)
        << specific;
  }
  refusals.insert(
      refusals.end(),
      {
          // The EFh reads with a protocol-specific value, and the NVMe form's low byte.
          {InCase("SECURITY PROTOCOL IN EFh 0001", Of(SecurityProtocol(false, 0xEF, 1, 16)), 16),
           "protocol-specific value"},
          {OutCase("form 4 staging SECURITY SEND EF0001FF", Of(Form4Stage(true)),
                   Entry(Command(0x81, 0xEF0001FF, 512))),
           "CDW10"},
          // Trusted send and receive with another security protocol, or the wrong way.
          {OutCase("TRUSTED SEND (16), TCG", {0x85, 0x0A, 0x06, 0, 0x01, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x5E, 0}, block),
           "security protocol 01h"},
          {OutCase("TRUSTED SEND (12), TCG", Of(TrustedPassThrough12(true, 0x02, 1, 512)), block),
           "security protocol 02h"},
          {InCase("TRUSTED RECEIVE (12), TCG", Of(TrustedPassThrough12(false, 0x01, 0, 512)), 512),
           "security protocol 01h"},
          {InCase("TRUSTED SEND (12) reading", Of(TrustedPassThrough12(true, 0xEF, 1, 512)), 512), "direction"},
          {OutCase("TRUSTED SEND (16) with T_DIR in", {0x85, 0x0A, 0x0E, 0, 0xEF, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x5E, 0},
                   block),
           "byte 2"},
          {OutCase("TRUSTED SEND (16) as PIO in", {0x85, 0x08, 0x06, 0, 0xEF, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x5E, 0},
                   block),
           "CDB 85h with byte"},
          {OutCase("SECURITY PROTOCOL OUT, TCG", Of(SecurityProtocol(true, 0x01, 0, 36)), native),
           "security protocol 01h"},
          {OutCase("TRUSTED SEND, IDE route", {0x85, 0x0A, 0x06, 0, 0xEF, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x5E, 0}, block),
           "CDB 85h with byte"},
          {InCase("SECURITY PROTOCOL IN, TCG", Of(SecurityProtocol(false, 0x01, 0, 512)), 512),
           "security protocol 01h"},
          // Other ATA commands, in each pass-through form.
          {OutCase("ATA SECURITY ERASE UNIT", Of(SatSecurity(0xF4)), block), "ATA command F4h"},
          {{"ATA SECURITY FREEZE LOCK", {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF5, 0}, None, 0, {}},
           "ATA command F5h"},
          {OutCase("ATA DOWNLOAD MICROCODE", Of(SatSecurity(0x92)), block), "ATA command 92h"},
          {OutCase("ATA WRITE DMA (12)", {0xA1, 0x0A, 0x06, 0, 1, 0, 0, 0, 0, 0xCA, 0, 0}, block), "ATA command CAh"},
          {{"A1 0F … F5", {0xA1, 0x0F, 0, 0, 0x02, 0, 0, 0, 0, 0xF5, 0, 0}, In, 512, {}}, "queue selector"},
          {{"A1 8F … 92", {0xA1, 0x8F, 0, 0, 0x02, 0, 0, 0, 0, 0x92, 0, 0}, In, 512, {}}, "byte 9"},
          {{"A1 82 … F9", {0xA1, 0x82, 0, 0, 0x02, 0, 0, 0, 0, 0xF9, 0, 0}, In, 512, {}}, "byte 9"},
          {{"A1 03 (I/O queue data out)", Of(Form2Data(false, Phase::Out, 512)), Out, 512, Bytes(512)},
           "queue selector"},
          // Bridge forms on the I/O queue, or staging what the tool never sends.
          {OutCase("form 2 staging on the I/O queue", Of(Form2Stage(false)), Form2Block(nvme::IdentifyController())),
           "queue selector"},
          {OutCase("form 2 staging FORMAT NVM", Of(Form2Stage(true)), Form2Block(Command(0x80, 0))), "opcode 80h"},
          {OutCase("form 2 staging without its entry", Of(Form2Stage(true)), Bytes(16)), "length"},
          {OutCase("form 2 staging with a command identifier", Of(Form2Stage(true)),
                   [] {
                     // The entry begins at byte 8 of the block and its command identifier at byte
                     // 2 of the entry, so byte 10 is the one changed. The rest equals a block that
                     // stages an IDENTIFY, which leaves the identifier as the sole cause.
                     Bytes b = Form2Block(nvme::IdentifyController());
                     b[8 + 2] = 7;
                     return b;
                   }()),
           "differs"},
          {OutCase("form 3 staging on the I/O queue", Of(Form3Stage(false, Phase::In)),
                   Entry(nvme::IdentifyController())),
           "queue selector"},
          {InCase("form 3 completion on the I/O queue", Of(Form3Done(false, Phase::In)), 16), "queue selector"},
          {OutCase("form 3 staging FIRMWARE COMMIT", Of(Form3Stage(true, Phase::Out)), Entry(Command(0x10, 0))),
           "opcode 10h"},
          {OutCase("form 3 staging, TCG", Of(Form3Stage(true, Phase::Out)), Entry(Command(0x81, 0x01000000, 512))),
           "security protocol 01h"},
          {OutCase("form 3 staging announcing the wrong direction", Of(Form3Stage(true, Phase::Out)),
                   Entry(nvme::SecurityReceive(0, 0, 512))),
           "direction"},
          {OutCase("form 4 staging on the I/O queue", Of(Form4Stage(false)), Entry(nvme::IdentifyController())),
           "queue selector"},
          {OutCase("form 4 staging SANITIZE", Of(Form4Stage(true)), Entry(Command(0x84, 0))), "opcode 84h"},
          {OutCase("form 4 data out of another length", Of(Form4Data(Phase::Out, 4096)), Bytes(4096)), "byte"},
          {InCase("form 3 shortcut for another opcode", {0xE6, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4096),
           "byte 1"},
          // Vendor frames of commands the tool never sends, or framed otherwise.
          {OutCase("vendor frame, unknown command", Of(VendorWrite(5)), Frame(0x30, 1000, 0)), "vendor command 30h"},
          {OutCase("vendor frame, master password of another length", Of(VendorWrite(45)), Frame(0x14, 5000, 40)),
           "payload length"},
          {OutCase("vendor frame, length field disagrees", Of(VendorWrite(38)), Frame(0x19, 5000, 34)), "length"},
          {OutCase("vendor frame, other timeout", Of(VendorWrite(5)), Frame(0x0A, 60000, 0)), "timeout"},
          {OutCase("vendor frame, unknown data kind", Of(VendorWrite(39)), Frame(0x42, 1000, 34, 9)), "data kind 09h"},
          {InCase("vendor frame read the wrong way", Of(VendorWrite(5)), 5), "direction"},
          {InCase("other vendor read", {0xE2, 0, 0, 0, 0x10, 0, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0}, 4), "read function 10h"},
          {InCase("vendor reply chunk too long", Of(VendorReplyRead(4096)), 4096), "length"},
          // The direct command's sub-commands, parameters, directions and lengths.
          {InCase("direct command without its signature", {0xEE, 0xA4, 0, 0, 0, 1, 2, 0, 16, 0, 0, 0}, 16), "A4h"},
          {InCase("direct unknown sub-command", Of(Direct(0, 0x20, 32)), 32), "sub-command 20h"},
          {OutCase("direct identity written", Of(Direct(0, 0x04, 32)), Bytes(32)), "direction"},
          {InCase("direct card slot 21", Of(Direct(20, 0x02, 128)), 128), "parameter 14h"},
          {InCase("direct comment of another length", Of(Direct(0, 0x01, 4096)), 4096), "byte 7"},
          {InCase("direct delete with another mask",
                  {0xEE, 0xA3, 0, 0, 0, 0, 0x13, 0, 32, 0x00, 0xFF, 0x0F, 0, 0, 0, 0}, 32),
           "mask"},
      });
  for (const Refusal& r : refusals) {
    const std::string why = Check(r.request);
    // Tells an accepted request apart from one refused with another text. When nothing is refused,
    // this line fails together with the search below.
    EXPECT_NE(why, "") << r.request.name;
    EXPECT_NE(why.find(r.why), std::string::npos) << r.request.name << ": " << why;
  }

  // NVMe admin commands sent directly.
  struct NvmeRefusal {
    const char* name;
    // Kept as the view that RefuseNvmeAdmin takes, since an admin command has no CDB and does not
    // fit into a Case.
    NvmeAdminView request;
    const char* why;
  };
  // SECURITY SEND with protocol EFh and value 0001 is allowed when staged for a bridge but refused
  // here when sent directly, even at 512 bytes. The IDENTIFY rows change one side at a time: the
  // first asks about a namespace, the second has the right words but the wrong direction.
  const std::vector<NvmeRefusal> nvme = {
      {"FORMAT NVM", {0x80, 0, {}, None, 0}, "opcode 80h"},
      {"FIRMWARE IMAGE DOWNLOAD", {0x11, 0, {}, Out, 512}, "opcode 11h"},
      {"SECURITY SEND, TCG", {0x81, 0, {0x02000000, 512}, Out, 512}, "security protocol 02h"},
      {"SECURITY RECEIVE, EFh 0001", {0x82, 0, {0xEF000100, 512}, In, 512}, "CDW10"},
      {"IDENTIFY of a namespace", {0x06, 1, {0}, In, 4096}, "fields"},
      // A native disk's security commands go as SCSI, which the helper translates itself.
      {"SECURITY RECEIVE sent directly", {0x82, 0, {0, 512}, In, 512}, "fields"},
      {"SECURITY SEND sent directly", {0x81, 0, {0xEF000100, 512}, Out, 512}, "fields"},
      {"IDENTIFY written", {0x06, 0, {1}, Out, 4096}, "direction"},
      {"GET FEATURES of another feature", {0x0A, 0, {0x0C}, None, 0}, "fields"},
      {"SECURITY SEND of another length", {0x81, 0, {0xEF000100, 4096}, Out, 4096}, "fields"},
  };
  for (const NvmeRefusal& r : nvme) {
    const std::string why = RefuseNvmeAdmin(r.request);
    // One check is enough: an empty reason contains none of the fragments, so an accepted command
    // fails here as well.
    EXPECT_NE(why.find(r.why), std::string::npos) << r.name << ": " << why;
  }
}

}  // namespace
}  // namespace rle::linuxdev
