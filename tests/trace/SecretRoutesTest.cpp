// Every way this tool sends a password, as the drive client builds the request: the trace holds none
// of its bytes, and keeps the rest of the request readable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>

#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "support/Clock.h"
#include "device/IoRequests.h"
#include "protocol/DirectCommands.h"
#include "protocol/VendorCommands.h"
#include "support/Utf.h"
#include "trace/Exchange.h"
#include "trace/TraceLog.h"
#include "trace/TracingEnvironment.h"

namespace rle::trace {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Takes every request and answers it as done, without data.
class AcceptingPlatform final : public DevicePlatform {
 public:
  ResultCode Open(const std::string&, DriveHandle& handle) override {
    // Any valid number will do, since Control and Close ignore the handle.
    handle = 7;
    return kResultSuccess;
  }
  ResultCode Close(DriveHandle) override { return kResultSuccess; }
  ResultCode Control(DriveHandle, std::uint32_t code, const void*, std::uint32_t, void* out, std::uint32_t outLength,
                     std::uint32_t& bytesReturned) override {
    bytesReturned = 0;
    // The size check leaves room for the one flag byte written behind the request header. Other
    // requests succeed with their buffer unchanged.
    if (code != io::kIoctlScsiPassThrough || outLength < io::kScsiRequestHeader + 1) return kResultSuccess;
    // A vendor command's reply: one chunk of nothing but its flags, valid and last.
    auto* bytes = static_cast<std::uint8_t*>(out);
    // The CDB is read from the output buffer, because a pass-through request and its reply share
    // one buffer.
    const auto header = io::Load<io::ScsiPassThrough>(bytes);
    if (header.Cdb[0] == 0xE2 && header.Cdb[4] == 0xBA) bytes[io::kScsiRequestHeader] = 1;
    if (header.Cdb[0] == 0xE2 && header.Cdb[4] == 0xB8) bytes[io::kScsiRequestHeader] = 0x81;
    return kResultSuccess;
  }
};

// 16 characters, half of the 32-byte password field, so the tests can tell masking of the whole
// field from masking of the text alone.
constexpr char kPassword[] = "Rt9-Secret-Pw-31";

std::string PasswordHex() {
  return Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kPassword), std::strlen(kPassword)));
}

// The password as the vendor commands take it: 32 bytes, with zeros after the text.
std::array<std::uint8_t, 32> PasswordField() {
  std::array<std::uint8_t, 32> field{};
  std::memcpy(field.data(), kPassword, std::strlen(kPassword));
  return field;
}

// Exactly one of the two security flags is set: `ataSecurity` picks ATA security when true and the
// trusted send when false. A record therefore stands for one route, and the client has no second
// one to choose.
DriveInfo Record(const char16_t* interfaceType, std::uint32_t protocol, std::uint32_t bridge, bool ataSecurity) {
  DriveInfo info;
  info.Path.Assign(u"\\\\.\\PHYSICALDRIVE1");
  info.InterfaceType.Assign(interfaceType);
  info.DeviceProtocol = protocol;
  info.BridgeKind = bridge;
  info.AtaSecuritySupported = ataSecurity;
  info.SpSecuritySupported = !ataSecurity;
  return info;
}

class SecretRoutesTest : public ::testing::Test {
 protected:
  // The client works on the traced platform, so whatever it sends passes the log before the
  // accepting platform answers. Opening the drive is logged too, and the first call of Written
  // returns those lines along with the first commands.
  SecretRoutesTest() {
    const DeviceEnvironment traced = TraceEnvironment({std::make_shared<AcceptingPlatform>(), nullptr, nullptr}, log_);
    client_ = std::make_unique<TDriveClientBase>(traced.platform);
    client_->AcceptAtaCheckCondition = true;
    DriveInfo any = Record(u"SCSI", kProtocolAta, kBridgeAta, true);
    client_->OpenDrive(&any, &handle_);
  }

  // The lines written since the last call.
  std::string Written() {
    std::string text;
    const auto lines = log_->Recent();
    for (std::size_t i = 1 + seen_; i < lines.size(); ++i) text += lines[i] + "\n";
    seen_ = lines.size() - 1;
    return text;
  }

  // The order of these members matters: the fake clock must exist before it is made the default,
  // and both come before the log and the client so that these are created and destroyed while it
  // is in place.
  FakeClock clock_;
  ScopedDefaultClock scoped_{clock_};
  std::shared_ptr<TraceLog> log_ = std::make_shared<TraceLog>(100000);
  std::unique_ptr<TDriveClientBase> client_;
  DriveHandle handle_ = kInvalidDriveHandle;
  std::size_t seen_ = 0;
};

TEST_F(SecretRoutesTest, ThePasswordCommandsOfEveryRouteAreMasked) {
  const struct {
    const char* name;
    DriveInfo record;
  } routes[] = {
      {"SCSI route, ATA security", Record(u"SCSI", kProtocolAta, kBridgeAta, true)},
      {"SCSI route, trusted send", Record(u"SCSI", kProtocolAta, kBridgeAta, false)},
      {"IDE route", Record(u"IDE", kProtocolAta, kBridgeAta, true)},
      {"IDE route, trusted send", Record(u"IDE", kProtocolAta, kBridgeAta, false)},
      {"native NVMe", Record(u"SCSI", kProtocolNvme, kBridgeNative, false)},
      {"NVMe bridge form 2", Record(u"SCSI", kProtocolNvme, kBridgeNvmeForm2, false)},
      {"NVMe bridge form 3", Record(u"SCSI", kProtocolNvme, kBridgeNvmeForm3, false)},
      {"NVMe bridge form 4", Record(u"SCSI", kProtocolNvme, kBridgeNvmeForm4, false)},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    // User and master passwords both go through set and disable, so four commands are sent per
    // route.
    for (const bool master : {false, true}) {
      client_->SecuritySetPassword(&handle_, &route.record, kPassword, master, 0x1234);
      client_->SecurityDisablePassword(&handle_, &route.record, kPassword, master);
    }
    // Taken once per route, so a failure names its route. The check for a control line comes first
    // because a route that sent nothing would pass the checks for absence without proving
    // anything.
    const std::string written = Written();
    EXPECT_THAT(written, HasSubstr("\"control\"")) << "the route sent something";
    EXPECT_THAT(written, Not(HasSubstr(PasswordHex())));
    // 16 hex digits are the first 8 bytes of the password, so a mask that covers only its tail is
    // caught as well.
    EXPECT_THAT(written, Not(HasSubstr(PasswordHex().substr(0, 16))));
    // 32 bytes at two digits each make 64 asterisks. The zeros after the text are masked too, so
    // the trace does not give away the password's length.
    EXPECT_THAT(written, HasSubstr(std::string(64, '*'))) << "the 32 password bytes are marked in place";
  }
  // The NVMe miniport of a native drive carries the same payload.
  DriveInfo miniport = Record(u"SCSI", kProtocolNvme, kBridgeNative, false);
  std::array<std::uint8_t, 36> payload{};
  // The password starts at byte 2 of the 36-byte payload. The command is issued directly here and
  // not through the password calls used above.
  std::memcpy(payload.data() + 2, kPassword, std::strlen(kPassword));
  client_->ExecuteNVMeMiniportCommand(&handle_, nvme::SecuritySend(0xEF, 1, 36), true, payload.data(), 36, nullptr,
                                      nullptr, 1);
  (void)miniport;
  EXPECT_THAT(Written(), Not(HasSubstr(PasswordHex())));
}

TEST_F(SecretRoutesTest, TheVendorAndDirectPasswordCommandsAreMasked) {
  const auto password = PasswordField();
  std::array<std::uint8_t, field::kSecurityNote> note{};
  std::array<std::uint8_t, field::kKeyComment> comment{};
  std::array<std::uint8_t, field::kSsid> ssid{};
  // The one field with readable text that must survive. A mask that is too wide hides it and fails
  // the last check.
  std::memcpy(comment.data(), "visible comment", 15);
  RegisterReply reply;
  // The results are ignored because only the trace counts. The same password goes through each of
  // these commands, so one search over the collected lines covers them together.
  VcSetMasterPassword(client_.get(), &handle_, password);
  VcEnableSecurity(client_.get(), &handle_, password, note);
  VcDisableSecurity(client_.get(), &handle_, password);
  VcRegisterUserPassword(client_.get(), &handle_, 0, 0x80, 0, password, comment, reply);
  VcRegisterAccessPoint(client_.get(), &handle_, 0, 0x80, 0, {2, 0, ssid, password}, comment, reply);
  VcTryApLogin(client_.get(), &handle_, ssid, password);
  DcEnableSecurity(client_.get(), &handle_, password, note);
  const std::string written = Written();
  EXPECT_THAT(written, Not(HasSubstr(PasswordHex().substr(0, 16))));
  EXPECT_THAT(written, HasSubstr(Hex(std::span<const std::uint8_t>(comment.data(), 15)))) << "comments stay";
}

// The ranges are half-open. For the frames with a password, `to` - `from` is 32, the width of the
// field: code 0x0D masks bytes 15 to 46. Equal bounds mean that nothing is masked. An unknown code
// is masked from byte 5 to the end, so a new command hides too much until its layout is added, not
// too little.
TEST(VendorFrameMask, OnlyThePasswordOfAKnownFrameIsMasked) {
  const struct {
    std::uint8_t code;
    std::size_t from;
    std::size_t to;
  } cases[] = {
      {0x0D, 15, 47}, {0x10, 54, 86}, {0x14, 5, 37}, {0x18, 6, 38},  {0x19, 5, 37}, {0x4D, 38, 70},
      {0x02, 0, 0},   {0x42, 0, 0},   {0x41, 0, 0},  {0x77, 5, 200},  // a frame this tool does not know: all of its
                                                                      // payload
  };
  for (const auto& c : cases) {
    // The frame is longer than the known layouts, whose last range ends at 86, so bytes after the
    // password are checked for staying visible too.
    std::vector<std::uint8_t> frame(200, 0x55);
    frame[0] = c.code;
    const std::vector<bool> mask = VendorFrameMask(frame);
    for (std::size_t i = 0; i < frame.size(); ++i)
      EXPECT_EQ(mask[i], i >= c.from && i < c.to) << "code " << int(c.code) << " byte " << i;
  }
}

TEST(TraceFormat, HexKeepsMasksAndRefusesBadText) {
  std::vector<std::uint8_t> bytes;
  std::vector<bool> masked;
  // A masked pair is read as the byte '*' (0x2A) with its mark set. The bytes alone cannot tell it
  // from a real 0x2A, so the marks have to travel with them for MaskedHex to restore the text.
  ASSERT_TRUE(ParseHex("00ff**7A", bytes, &masked));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF, '*', 0x7A}));
  EXPECT_EQ(masked, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(MaskedHex(bytes, masked), "00ff**7a");
  // An odd length, a digit that is not hex, and pairs masked by half are refused.
  for (const char* bad : {"0", "0g", "*0", "0*"}) EXPECT_FALSE(ParseHex(bad, bytes)) << bad;
}

TEST(TraceFormat, SerialsKeepTheirLastFourCharacters) {
  EXPECT_EQ(ShortenSerial(u"QV0000000001"), u"\u20260001");
  // The padding is dropped before the last four characters are taken; otherwise four spaces would
  // be kept. Serials of four characters or fewer stay whole, without an ellipsis.
  EXPECT_EQ(ShortenSerial(u"S4EWNX0R123A1B2     "), u"\u2026A1B2");
  EXPECT_EQ(ShortenSerial(u"A1B2"), u"A1B2");
  EXPECT_EQ(ShortenSerial(u""), u"");

  DriveInfo record;
  record.SerialNumber.Assign(u"WD-WX12345678");
  record.Model.Assign(u"QV-DKL");
  // The inner braces make an array of one record, which is what ["drives"][0] reads below.
  nlohmann::json line = {{"type", "drives"}, {"drives", {DriveRecordJson(record)}}};
  ShortenSerials(line);
  EXPECT_EQ(line["drives"][0]["serial"], "\u20265678");
  DriveInfo back;
  // A shortened line must still read back as a record, with fields such as the model unchanged.
  ASSERT_TRUE(DriveRecordFromJson(line["drives"][0], back));
  EXPECT_TRUE(back.Model.View() == u"QV-DKL");
  ShortenSerial(record);
  EXPECT_TRUE(record.SerialNumber.View() == u"\u20265678");
}

TEST(TraceLog, KeepsTheLastLinesBehindTheHeader) {
  // Five lines go into a log that holds three, so n = 0 and 1 are dropped and n = 2 to 4 stay. The
  // header is not counted against the capacity, hence four lines. Steps go on counting across
  // dropped lines: the last one is step 5.
  TraceLog log(3);
  for (int i = 0; i < 5; ++i) log.Append({{"type", "note"}, {"n", i}});
  const std::vector<std::string> lines = log.Recent();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr("\"format\":1"));
  EXPECT_THAT(lines[1], HasSubstr("\"n\":2"));
  EXPECT_THAT(lines[3], HasSubstr("\"step\":5"));
}

}  // namespace
}  // namespace rle::trace

namespace rle::trace {
namespace {

TEST(TraceFormat, AReportsTraceShortensEverySerialItNames) {
  TraceLog log;
  DriveInfo record;
  // The record pads the serial with spaces but the device id and the data do not, so it has to be
  // trimmed before it can be found there.
  record.SerialNumber.Assign(u"QV0000000123   ");
  record.PnpDeviceId.Assign(u"USBSTOR\\DISK&VEN_X\\QV0000000123&0");
  log.Append({{"type", "drives"}, {"drives", {DriveRecordJson(record)}}});
  const std::string serialHex = "515630303030303030313233";   // "QV0000000123"
  const std::string swappedHex = "565130303030303031303332";  // its bytes swapped in pairs
  // This line has no request, so nothing tells where a serial field lies. The serial can be found
  // only by its bytes, in plain or swapped order. The 00 and ff around it show that the neighbours
  // are kept.
  log.Append({{"type", "control"}, {"reply", {{"data", "00" + serialHex + "ff" + swappedHex}}}});

  const std::string text = ShortenSerialsInTrace(log.RecentText());
  EXPECT_EQ(text.find("QV0000000123"), std::string::npos) << text;
  EXPECT_EQ(text.find(serialHex), std::string::npos);
  EXPECT_EQ(text.find(swappedHex), std::string::npos);
  EXPECT_NE(text.find("\"serial\":\"\u20260123"), std::string::npos) << text;
  EXPECT_NE(text.find("\\\\\u20260123&0"), std::string::npos) << "in the device id: " << text;
  // 8 of the 12 bytes are masked, giving 16 asterisks, and the last four stay. In swapped order
  // "0123" reads "1032", so 31303332 remains.
  EXPECT_NE(text.find("00" + std::string(16, '*') + "30313233ff" + std::string(16, '*') + "31303332"),
            std::string::npos)
      << "the data keeps its length: " << text;
}

}  // namespace
}  // namespace rle::trace

namespace rle::trace {
namespace {

// The serial field of one identify reply: where it lies and how the drive pads and orders it.
struct SerialField {
  const char* name;
  std::size_t at;  // in the reply's data as the trace holds it
  std::size_t width;
  // Fills the field behind a short serial: a zero byte or a space, depending on the reply.
  char pad;
  // Characters are exchanged in pairs, so character i lies at `at` + (i ^ 1). The width must be
  // even for this to stay inside the field.
  bool swapped;
};

// Builds a SCSI control line as the trace writes it. Data that is sent belongs to the request, and
// data that is read belongs to the reply.
nlohmann::json Control(const cdb::Cdb& c, const std::string& direction, const std::vector<std::uint8_t>& data) {
  nlohmann::json line = {{"type", "control"},
                         {"path", "\\\\.\\E:"},
                         {"request", {{"form", kFormScsi}, {"cdb", Hex(c.View())}, {"direction", direction}}},
                         {"reply", nlohmann::json::object()},
                         {"result", 0}};
  line[direction == "out" ? "request" : "reply"]["data"] = Hex(data);
  return line;
}

// Puts the first `width` characters of `serial` at `at`, padded and ordered as the field holds them.
std::vector<std::uint8_t> WithSerial(std::size_t size, const SerialField& f, const std::string& serial) {
  std::vector<std::uint8_t> data(size, 0x5A);
  // A serial longer than the field loses its end: of 20 characters a 16-byte field holds the first
  // 16. The last four bytes in the field are then not the last four of the serial, and showing
  // them would reveal a further part of it.
  std::string text = serial.substr(0, f.width);
  text.resize(f.width, f.pad);
  for (std::size_t i = 0; i < f.width; ++i) data[f.at + (f.swapped ? i ^ 1u : i)] = static_cast<std::uint8_t>(text[i]);
  return data;
}

// Serials of every length around the fields' widths, in both byte orders: the report keeps the last
// four characters at most, in the records, the device ids (whatever their case) and the identify
// data, found by the fields' places and not by the record's text, so no longer part can be put back
// together from a field that holds the serial cut short.
TEST(TraceFormat, SerialsAreCutInEveryFieldThatHoldsOne) {
  const SerialField identity{"vendor identity", 1 + 24, 16, '\0', false};  // after the chunk's flag byte
  // An ATA identify reply holds the serial in words 10 to 19, which is byte 20 and 20 bytes long,
  // with the two characters of each word exchanged.
  const SerialField ata{"ATA identify (SCSI route)", 20, 20, ' ', true};
  const SerialField ide{"ATA identify (IDE route)", 20, 20, ' ', true};
  // An NVMe controller's identify data has the serial at byte 4, 20 characters in plain order.
  const SerialField nvme{"NVMe identify controller", 4, 20, ' ', false};
  // The lengths sit around the limits: 4 and 5 around the point where shortening starts, 16 and 17
  // around the vendor field's width, and 20 fills the ATA and NVMe fields.
  for (const std::size_t length : {1u, 4u, 5u, 12u, 16u, 17u, 20u}) {
    std::string serial;
    // The 20 characters are all different, so any one that stays visible can be traced to its
    // position. 20 is also the largest length this literal allows.
    for (std::size_t i = 0; i < length; ++i) serial += "k7QZ0m3XyA9bRt5WvE1c"[i];
    std::string upper = serial;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    TraceLog log;
    DriveInfo record;
    record.SerialNumber.Assign(Utf8ToUtf16(serial));
    record.PnpDeviceId.Assign(Utf8ToUtf16("USBSTOR\\DISK&VEN_X\\" + upper + "&0"));
    log.Append({{"type", "drives"}, {"drives", {DriveRecordJson(record)}}});
    log.Append({{"type", "parent"}, {"pnpDeviceId", Utf16ToUtf8(record.PnpDeviceId.View())}, {"found", false}});
    // Three lines form one vendor exchange: the command frame, a status reply giving 69 bytes, and
    // the read of those 69 bytes. The read's own request names just a length, so what its data
    // holds follows from the frame before it, and the order must be kept.
    log.Append(Control(cdb::VendorWrite(5), "out", {0x1D, 0xE8, 0x03, 0, 0}));
    log.Append(Control(cdb::VendorReplyStatus(), "in", {69, 0, 0, 0}));
    std::vector<std::uint8_t> chunk = WithSerial(69, identity, serial);
    // Set after WithSerial, which fills the whole chunk, flag byte included. The serial itself
    // lies in bytes 25 to 40.
    chunk[0] = 0x81;
    log.Append(Control(cdb::VendorReplyRead(69), "in", chunk));
    log.Append(Control(cdb::SatIdentify(), "in", WithSerial(512, ata, serial)));
    // Written out by hand because Control builds SCSI requests only. The taskfile carries 0xEC,
    // the ATA command IDENTIFY DEVICE.
    log.Append({{"type", "control"},
                {"request", {{"form", kFormAta}, {"taskfile", "000000000000ec00"}, {"direction", "in"}}},
                {"reply", {{"data", Hex(WithSerial(512, ide, serial))}}}});
    std::vector<std::uint8_t> command(64, 0);
    // Opcode 6 is the NVMe Identify command, and the 1 in byte 40, the low byte of command dword
    // 10, asks for the controller's data. Only that structure has the serial at byte 4.
    command[0] = 0x06;
    command[40] = 1;
    log.Append(
        {{"type", "control"},
         {"request", {{"form", kFormNvmeMiniport}, {"opcode", 6}, {"command", Hex(command)}, {"direction", "in"}}},
         {"reply", {{"data", Hex(WithSerial(4096, nvme, serial))}}}});

    const std::string text = ShortenSerialsInTrace(log.RecentText());
    std::vector<nlohmann::json> lines;
    // Parsing line by line also proves that shortening left each one valid JSON. The last line has
    // to end with a newline too, since the search for the next start relies on it.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    // The header and the eight lines appended above. The indexes used below depend on this order.
    ASSERT_EQ(lines.size(), 9u) << text;
    const std::string kept = serial.substr(serial.size() - std::min<std::size_t>(4, length));
    // With 5 characters the first gives way to an ellipsis and four stay; with 4 or fewer the
    // serial is shown as it is.
    const std::string shown = length > 4 ? "\u2026" + kept : serial;
    std::string keptUpper = kept;
    for (char& c : keptUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lines[1]["drives"][0]["serial"], shown) << length;
    // The device id holds the serial in upper case while the record has it mixed. The match must
    // ignore case, yet the characters kept are those of the id itself.
    const std::string id = "USBSTOR\\DISK&VEN_X\\" + (length > 4 ? "\u2026" + keptUpper : upper) + "&0";
    EXPECT_EQ(lines[1]["drives"][0]["pnpDeviceId"], id) << length;
    EXPECT_EQ(lines[2]["pnpDeviceId"], id) << length;

    const std::pair<const SerialField*, std::size_t> fields[] = {{&identity, 5}, {&ata, 6}, {&ide, 7}, {&nvme, 8}};
    for (const auto& [field, at] : fields) {
      std::vector<std::uint8_t> bytes;
      std::vector<bool> masked;
      ASSERT_TRUE(ParseHex(lines[at]["reply"].value("data", ""), bytes, &masked)) << field->name;
      std::string visible;  // the field's unmasked characters in reading order
      for (std::size_t i = 0; i < field->width; ++i) {
        // The same mapping as in WithSerial, so swapped fields are read back in the serial's own
        // order.
        const std::size_t b = field->at + (field->swapped ? i ^ 1u : i);
        // With 12 characters in a 20-byte field, 8 are masked, four are collected and the padding
        // is skipped. With 16 in the 16-byte field nothing may be collected: a serial that just
        // fits looks the same as one cut short.
        if (!masked[b] && bytes[b] != static_cast<std::uint8_t>(field->pad)) visible += static_cast<char>(bytes[b]);
      }
      // A field filled to its width may hold the serial cut short: nothing of it stays.
      EXPECT_EQ(visible, length < field->width ? kept : "") << field->name << ", " << length << " characters";
    }
  }
}

}  // namespace
}  // namespace rle::trace
