/*
 * Drives the disk enumerator with recorded WMI answers and device numbers instead of a live
 * Windows machine. A JSON recording is split into query rows for the fake WMI source, device
 * numbers for the fake platform, and the list of disks expected from them. Both fakes are shared
 * with the enumerator and log what they are asked, so a test can run one enumeration and then
 * check the records, the order of the queries, the paths opened and the handles left open. The
 * last test checks the row readers and query text helpers directly, without a recording.
 */
#include "platform/windows/WmiDriveEnumerator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "device/DriveClient.h"
#include "device/IoRequests.h"
#include "support/ByteOrder.h"
#include "support/Utf.h"

namespace rle::windows {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::u16string U16(const std::string& utf8) { return Utf8ToUtf16(utf8); }

// Builds the one string form that ties the recording to the fake: the row keys in the JSON, the
// entries of `failing` and the log in `asked` all have to match it letter for letter. A query on
// MSFT_Disk in the storage namespace becomes "Storage|SELECT * FROM MSFT_Disk"; any namespace
// other than Storage gets the "Cimv2|" prefix.
std::string Key(WmiNamespace ns, const std::u16string& wql) {
  return std::string(ns == WmiNamespace::Storage ? "Storage|" : "Cimv2|") + Utf16ToUtf8(wql);
}

// Answers queries with recorded rows; a query without rows answers none.
class RecordedWmi final : public WmiQuery {
 public:
  std::map<std::string, std::vector<WmiRow>> rows;
  // Holds keys in the form made by Key, so an entry without its namespace prefix would never match
  // and the query would succeed.
  std::set<std::string> failing;
  std::vector<std::string> asked;

  std::vector<WmiRow> Run(WmiNamespace ns, const std::u16string& wql) override {
    // Logged before the failure check, so a query that throws still shows up in `asked`, and
    // `asked.back()` is the key used by both lookups below.
    asked.push_back(Key(ns, wql));
    if (failing.count(asked.back())) throw WmiError("WMI query " + Utf16ToUtf8(wql) + " failed (0x80041010)", -1);
    const auto it = rows.find(asked.back());
    return it == rows.end() ? std::vector<WmiRow>{} : it->second;
  }
};

// Opens the recorded paths and answers the device-number query for them; counts open handles.
class DeviceNumbers final : public DevicePlatform {
 public:
  std::map<std::string, std::uint32_t> numbers;
  // Maps each handle still open to the device number of its path; an entry left here after an
  // enumeration is a leaked handle.
  std::map<DriveHandle, std::uint32_t> open;
  std::vector<std::string> opened;
  DriveHandle next = 100;

  ResultCode Open(const std::string& path, DriveHandle& handle) override {
    // Failed attempts are logged too, so `opened` lists the paths that were tried, not just those
    // that exist in the recording.
    opened.push_back(path);
    const auto it = numbers.find(path);
    if (it == numbers.end()) return 2;  // ERROR_FILE_NOT_FOUND
    // Handles count up from 100 and are not reused, so a handle used after Close finds no entry
    // and gets error 6 rather than another drive's number.
    handle = next++;
    open[handle] = it->second;
    return kResultSuccess;
  }
  // `erase` returns 0 for an unknown handle, so closing twice gives 6, ERROR_INVALID_HANDLE,
  // instead of passing unnoticed.
  ResultCode Close(DriveHandle handle) override { return open.erase(handle) ? kResultSuccess : 6; }
  ResultCode Control(DriveHandle handle, std::uint32_t code, const void*, std::uint32_t, void* out,
                     std::uint32_t outLength, std::uint32_t& returned) override {
    const auto it = open.find(handle);
    if (it == open.end()) return 6;
    // The device-number query is the one request answered. Its reply is three 32-bit fields, 12
    // bytes, so a smaller buffer is turned down before anything is written to it.
    if (code != io::kIoctlStorageGetDeviceNumber || outLength < 12) return 1;
    auto* reply = static_cast<std::uint8_t*>(out);
    // Clearing first leaves the third field, the partition number, at 0; the two writes below fill
    // the device type and the device number.
    std::memset(reply, 0, 12);
    bytes::PutLe32(reply, 7);  // FILE_DEVICE_DISK
    bytes::PutLe32(reply + 4, it->second);
    returned = 12;
    return kResultSuccess;
  }
};

// Keeps integers and strings; null, booleans, fractions, arrays and objects all become the empty
// alternative, the same as a WMI property without a value.
WmiValue ToValue(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return U16(value.get<std::string>());
  return std::monostate{};
}

struct Fixture {
  std::shared_ptr<RecordedWmi> wmi = std::make_shared<RecordedWmi>();
  std::shared_ptr<DeviceNumbers> platform = std::make_shared<DeviceNumbers>();
  nlohmann::json expected;
};

Fixture Load(const std::string& name) {
  std::ifstream file(std::string(RLE_TESTDATA_DIR) + "/wmi/" + name);
  // EXPECT is used because ASSERT cannot return from a function with a result. If the file is
  // missing, the parse that follows throws and ends the test.
  EXPECT_TRUE(file.good()) << name;
  const auto json = nlohmann::json::parse(file);
  Fixture fixture;
  for (const auto& [query, rows] : json.at("rows").items()) {
    // Indexing creates the entry even when the recorded array is empty, which then answers like a
    // query that was not recorded: with no rows.
    auto& target = fixture.wmi->rows[query];
    for (const auto& row : rows) {
      WmiRow converted;
      for (const auto& [property, value] : row.items()) converted[U16(property)] = ToValue(value);
      target.push_back(converted);
    }
  }
  // The section is optional. Without it `numbers` stays empty and every Open in that test returns
  // 2.
  if (json.contains("deviceNumbers"))
    for (const auto& [path, number] : json.at("deviceNumbers").items())
      fixture.platform->numbers[path] = number.get<std::uint32_t>();
  fixture.expected = json.at("disks");
  return fixture;
}

// The enumerator is gone when this returns, while the fakes live on in the fixture. Handles
// counted as open afterwards were closed neither during the listing nor by the destructor.
std::vector<DriveInfo> List(Fixture& fixture) {
  WmiDriveEnumerator enumerator(fixture.wmi, fixture.platform, DefaultAcceptedInterfaceNames());
  return enumerator.ListDisks();
}

TEST(WmiDriveEnumerator, RecordedMachinesGiveTheirDriveRecords) {
  for (const char* name : {"usb-drives.json", "desktop-sata-and-gaps.json", "pnp-matching.json"}) {
    SCOPED_TRACE(name);
    Fixture fixture = Load(name);
    const auto disks = List(fixture);
    // Must stop the test on a mismatch, since the loop uses the same index for both lists. It also
    // means the order of the disks is checked, not just their contents.
    ASSERT_EQ(disks.size(), fixture.expected.size());
    for (std::size_t i = 0; i < disks.size(); ++i) {
      const DriveInfo& d = disks[i];
      const auto& e = fixture.expected[i];
      SCOPED_TRACE("disk " + std::to_string(d.DiskNumber));
      EXPECT_EQ(d.DiskNumber, e.at("DiskNumber").get<int>());
      EXPECT_EQ(d.BusType, e.at("BusType").get<int>());
      EXPECT_EQ(Utf16ToUtf8(d.Model.View()), e.at("Model"));
      EXPECT_EQ(Utf16ToUtf8(d.SerialNumber.View()), e.at("SerialNumber"));
      EXPECT_EQ(Utf16ToUtf8(d.DriveLetters.View()), e.at("DriveLetters"));
      EXPECT_EQ(Utf16ToUtf8(d.Path.View()), e.at("Path"));
      EXPECT_EQ(Utf16ToUtf8(d.PnpDeviceId.View()), e.at("PnpDeviceId"));
      EXPECT_EQ(Utf16ToUtf8(d.InterfaceType.View()), e.at("InterfaceType"));
      // Enumeration fills nothing that the drive check owns.
      EXPECT_TRUE(d.ParentDeviceId.Empty());
      EXPECT_FALSE(d.Removable);
      EXPECT_EQ(d.BridgeKind, 0u);
    }
    EXPECT_TRUE(fixture.platform->open.empty()) << "every handle of the matching pass is closed";
  }
}

TEST(WmiDriveEnumerator, AsksTheNamespacesInOrderAndMatchesOnlyWhenAnIdIsMissing) {
  Fixture complete = Load("usb-drives.json");
  List(complete);
  // ElementsAre fixes both order and number: two storage queries, one partition query for each of
  // disks 0 to 3, then the drive query. An extra or repeated query fails the test.
  EXPECT_THAT(
      complete.wmi->asked,
      ElementsAre("Storage|SELECT * FROM MSFT_PhysicalDisk", "Storage|SELECT * FROM MSFT_Disk",
                  "Storage|SELECT * FROM MSFT_Partition WHERE DiskNumber=0",
                  "Storage|SELECT * FROM MSFT_Partition WHERE DiskNumber=1",
                  "Storage|SELECT * FROM MSFT_Partition WHERE DiskNumber=2",
                  "Storage|SELECT * FROM MSFT_Partition WHERE DiskNumber=3", "Cimv2|SELECT * FROM Win32_DiskDrive"));
  EXPECT_TRUE(complete.platform->opened.empty()) << "no drive is opened when every disk has its PnP id";

  Fixture matching = Load("pnp-matching.json");
  List(matching);
  EXPECT_THAT(matching.wmi->asked.back(), HasSubstr("Win32_PNPSignedDriver"));
  // The order of attempts is part of the check: device object paths first, then a device interface
  // path, then a drive letter, and the physical drive last.
  EXPECT_THAT(
      matching.platform->opened,
      ElementsAre(
          "\\\\?\\GLOBALROOT\\Device\\USBPDO-7", "\\\\?\\GLOBALROOT\\Device\\00000031",
          "\\\\?\\GLOBALROOT\\Device\\00000032", "\\\\?\\GLOBALROOT\\Device\\00000040",
          "\\\\?\\usbstor#disk&ven_qv&prod_dkl&rev_0100#0000000012345678&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
          "\\\\.\\K:", "\\\\.\\PHYSICALDRIVE3"));
}

TEST(WmiDriveEnumerator, QueryFailuresReachTheCallerWithTheirText) {
  // The three keys fail the first query, the last one and one in the middle of the partition loop,
  // so an exception swallowed at any of these stages would be noticed.
  for (const char* failing : {"Storage|SELECT * FROM MSFT_PhysicalDisk", "Cimv2|SELECT * FROM Win32_DiskDrive",
                              "Storage|SELECT * FROM MSFT_Partition WHERE DiskNumber=1"}) {
    Fixture fixture = Load("usb-drives.json");
    fixture.wmi->failing.insert(failing);
    try {
      List(fixture);
      ADD_FAILURE() << failing << " did not fail";
    } catch (const WmiError& error) {
      EXPECT_THAT(error.what(), HasSubstr("failed (0x80041010)")) << failing;
    }
  }
}

// Text counts as an integer when it is digits with an optional leading minus: "17" and "-3" are
// read, while "4x", "+5", " 5", "-" and the empty text are refused. The text 9223372036854775807
// is refused as well, although it is the largest std::int64_t.
TEST(WmiRows, ReadersTakeNumbersAndTextsAndLeaveTheRestAlone) {
  const WmiRow row{{u"n", std::int64_t{42}},
                   {u"s", u"17"},
                   {u"neg", u"-3"},
                   {u"null", std::monostate{}},
                   {u"big", u"9223372036854775807"},
                   {u"junk", u"4x"},
                   {u"empty", u""},
                   {u"dash", u"-"},
                   {u"plus", u"+5"},
                   {u"space", u" 5"}};
  std::int64_t number = -1;
  EXPECT_TRUE(ReadInteger(row, u"n", number));
  EXPECT_EQ(number, 42);
  EXPECT_TRUE(ReadInteger(row, u"s", number));
  EXPECT_EQ(number, 17);
  EXPECT_TRUE(ReadInteger(row, u"neg", number));
  EXPECT_EQ(number, -3);
  for (const char16_t* name : {u"null", u"big", u"junk", u"missing", u"empty", u"dash", u"plus", u"space"}) {
    // Set again on each pass so that a reader which writes before it fails is caught for every
    // name, not just the first.
    number = 5;
    EXPECT_FALSE(ReadInteger(row, name, number));
    EXPECT_EQ(number, 5) << "left as it was";
  }
  EXPECT_TRUE(ReadInteger(row, u"N", number)) << "names are case-insensitive";
  EXPECT_EQ(number, 42);
  std::u16string text = u"kept";
  for (const char16_t* name : {u"null", u"missing"}) {
    EXPECT_FALSE(ReadText(row, name, text));
    EXPECT_EQ(text, u"kept");
  }
  // Integers are readable as text too, in decimal, so a caller need not know which type WMI chose
  // for a property.
  EXPECT_TRUE(ReadText(row, u"n", text));
  EXPECT_EQ(text, u"42");
  EXPECT_EQ(PnpDriverCondition({u"SCSI", u"USB"}), u"DeviceID LIKE 'SCSI%' OR DeviceID LIKE 'USB%'");
  // An empty list gives an empty condition, so a caller must not put it behind a WHERE.
  EXPECT_EQ(PnpDriverCondition({}), u"");
  EXPECT_EQ(std::u16string(WmiNamespacePath(WmiNamespace::Storage)), u"root\\Microsoft\\Windows\\Storage");
  EXPECT_EQ(std::u16string(WmiNamespacePath(WmiNamespace::Cimv2)), u"root\\CIMV2");
}

}  // namespace
}  // namespace rle::windows
