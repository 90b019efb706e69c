/*
 * Checks how `log show` and `log save` filter, order and format the event log of a virtual drive.
 * LogCommandTest sets the process time zone to UTC for the life of each test, so expected local
 * times can be written down as constants. DriveWithLog stores the records, OnDrive or Json runs
 * the command, and FileText reads back what was saved. Every run adds a power-on record at the
 * current time, so saved text and CSV files are compared by their beginning only.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "cli/CliFixture.h"
#include "cli/ExitCodes.h"

namespace rle::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace rle::cli;

// A null value removes the variable. On Windows an empty string does that, so null is mapped to
// it. The C library keeps the zone it has read, hence the tzset call after each change.
void SetTz(const char* value) {
#ifdef _WIN32
  _putenv_s("TZ", value != nullptr ? value : "");
  _tzset();
#else
  if (value != nullptr)
    setenv("TZ", value, 1);
  else
    unsetenv("TZ");
  tzset();
#endif
}

constexpr std::int64_t kMarch1 = 1772323200;  // 2026-03-01 00:00:00 UTC

// The log in UTC, so local times read as the records' times (restored afterwards).
class LogCommandTest : public CliTest {
 protected:
  LogCommandTest() {
    // Copied into a string before SetTz runs, because changing the environment may invalidate the
    // pointer getenv returned.
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
    SetTz("UTC0");
  }
  ~LogCommandTest() override { SetTz(oldTz_ ? oldTz_->c_str() : nullptr); }
  // A drive whose log holds these [code, time] records (each run adds its power-on, at the present).
  void DriveWithLog(const std::vector<vdrive::LogEvent>& log) {
    // The given records replace the demo drive's own log completely, so expected counts depend
    // only on the list passed in.
    vdrive::DriveState state = vdrive::DemoVendorDrive();
    state.log = log;
    WriteDrive(state);
  }
  std::string FileText(const std::string& path) {
    // Binary mode keeps carriage returns and the byte order mark, which the text-file check
    // compares exactly.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::optional<std::string> oldTz_;
};

TEST_F(LogCommandTest, ShowPrintsATableInTheUsersLanguageWithInclusiveBounds) {
  // Just outside, on both edges, and just inside March 1st; a wrapped log lists its newer records first.
  DriveWithLog({{9, kMarch1 + 86399}, {0, kMarch1 - 1}, {5, kMarch1}, {40, kMarch1 + 86400}, {8, 0}});
  // A bare date as `--until` means the end of that day: March 1st covers offsets 0 to 86399
  // seconds, while -1 and 86400 fall outside. The rows come out by time although the list above is
  // not in that order.
  Result result = OnDrive({"log", "show", "--since", "2026-03-01", "--until", "2026-03-01"});
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_EQ(result.out,
            "2026/03/01 00:00:00  NFC card       Unlocked with an NFC card\n"
            "2026/03/01 23:59:59  User password  Unlocked with a user password\n"
            "Events: 2, unlocks among them: 2\n");

  // With a time given, `--since` is exact to the second, so the record at 23:59:59 is still in.
  // Code 40 has no name; it is shown with its number and not counted as an unlock.
  result = OnDrive({"--lang", "JA", "log", "show", "--since", "2026-03-01T23:59:59", "--until", "2026-03-02"});
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  // Kind names padded by the columns they take: a Japanese character takes two.
  EXPECT_EQ(result.out,
            "2026/03/01 23:59:59  ユーザーパスワード  ユーザーパスワードでロックが解除されました\n"
            "2026/03/02 00:00:00  不明                不明なイベント 40\n"
            "イベント: 2 件、うちロック解除: 1 件\n");

  result = OnDrive({"log", "show", "--kind", "power", "--until", "2026-03-01T00:00"});
  EXPECT_EQ(result.out,
            "2026/02/28 23:59:59  Power          The SSD was powered on\nEvents: 1, unlocks among them: 0\n");

  // One date that has the right form but does not exist, one that is no date, and one with an
  // impossible hour. The message must repeat the rejected value.
  for (const char* bad : {"2026-02-30", "yesterday", "2026-03-01T25:00"}) {
    result = OnDrive({"log", "show", "--since", bad});
    EXPECT_EQ(result.code, kExitUsage) << bad;
    EXPECT_THAT(result.err, HasSubstr(bad));
  }
  EXPECT_EQ(OnDrive({"log", "show", "--kind", "card"}).code, kExitUsage);
}

TEST_F(LogCommandTest, ShowAsJsonListsTheFilteredEventsAndTheirCounts) {
  DriveWithLog({{5, kMarch1}, {17, kMarch1 + 60}, {14, kMarch1 + 120}, {9, kMarch1 + 180}});
  // Two kinds in one option are joined by a comma. Codes 5, 17 and 14 pass and the user record
  // with code 9 drops out.
  const nlohmann::json log = Json({"log", "show", "--kind", "ap,nfc"});
  ASSERT_EQ(log["events"].size(), 3u);
  EXPECT_EQ(log["events"][0], nlohmann::json::parse(R"({"record":0,"time":1772323200,"utc":"2026-03-01T00:00:00Z",
      "local":"2026-03-01T00:00:00+00:00","code":5,"kind":"nfc","unlock":true,"event":"LOG_EVENT_NFC_UNLOCK",
      "description":"Unlocked with an NFC card"})"));
  EXPECT_EQ(log["total"], 3);
  EXPECT_EQ(log["unlocks"], 2);
  EXPECT_EQ(log["counts"]["ap"], 2);
  // Counts are taken after filtering, so "user" is 0 although the drive holds such a record; the
  // kind is still listed.
  EXPECT_EQ(log["counts"]["user"], 0);
  EXPECT_EQ(log["first"], "2026-03-01T00:00:00Z");
  EXPECT_EQ(log["last"], "2026-03-01T00:02:00Z");
}

TEST_F(LogCommandTest, SaveWritesTheLogFileCsvOrJson) {
  // The middle record has time 0 and is left out of the saved file, yet the numbering still counts
  // it: code 99 stays record 2 in the CSV and JSON below.
  DriveWithLog({{5, kMarch1}, {0, 0}, {99, kMarch1 + 1}});
  const std::string text = (folder_ / "log.txt").string();
  Result result = OnDrive({"log", "save", text});
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  // The log file stays byte for byte what Save Log writes.
  EXPECT_THAT(FileText(text), StartsWith("\xEF\xBB\xBF"
                                         "2026/03/01 00:00:00 : LOG_EVENT_NFC_UNLOCK\r\n"
                                         "2026/03/01 00:00:01 : LOG_EVENT_UNKNOWN(99)\r\n"));
  EXPECT_THAT(result.out, HasSubstr("3 entries written to"));  // with this run's power-on

  const std::string csv = (folder_ / "log.csv").string();
  ASSERT_EQ(OnDrive({"--lang", "JA", "log", "save", csv, "--format", "csv"}).code, kExitSuccess);
  // Only the description follows the chosen language; column names, kinds and event names stay the
  // same, so programs can rely on them.
  EXPECT_THAT(FileText(csv), StartsWith("record,utc,local,code,kind,event,description\r\n"
                                        "0,2026-03-01T00:00:00Z,2026-03-01T00:00:00+00:00,5,nfc,LOG_EVENT_NFC_UNLOCK,"
                                        "NFCカードでロックが解除されました\r\n"
                                        "2,2026-03-01T00:00:01Z,2026-03-01T00:00:01+00:00,99,unknown,"
                                        "LOG_EVENT_UNKNOWN(99),不明なイベント 99\r\n"));

  const std::string json = (folder_ / "log.json").string();
  ASSERT_EQ(OnDrive({"log", "save", json, "--format", "json"}).code, kExitSuccess);
  const nlohmann::json document = nlohmann::json::parse(FileText(json));
  EXPECT_EQ(document["schemaVersion"], 1);
  EXPECT_EQ(document["events"][1]["record"], 2);
  // The unknown format is refused even with `--force`, and the last check shows that the file
  // still starts as JSON after both failed saves.
  EXPECT_EQ(OnDrive({"log", "save", json, "--format", "xml", "--force"}).code, kExitUsage);
  // An existing file is kept unless --force says otherwise.
  EXPECT_EQ(OnDrive({"log", "save", json, "--format", "csv"}).code, kExitRefused);
  EXPECT_EQ(FileText(json).front(), '{');
}

TEST_F(LogCommandTest, TheDirectFamilyHasNoLog) {
  WriteDrive(vdrive::DemoDirectDrive());
  const std::string file = (folder_ / "log.txt").string();
  // Table, JSON, explicit drive number and both file formats must all fail alike, with one plain
  // line on standard error. No form may print to standard output or leave a file behind.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"log", "show"},
                                             {"--json", "log", "show"},
                                             {"--drive", "3", "log", "show"},
                                             {"log", "save", file},
                                             {"log", "save", file, "--format", "csv"}}) {
    const Result result = OnDrive(args);
    EXPECT_EQ(result.code, kExitDriveFailure) << args.back();
    EXPECT_EQ(result.out, "") << args.back();
    EXPECT_EQ(result.err, "The selected SSD does not support the log function.\n") << args.back();
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace rle::clitest
