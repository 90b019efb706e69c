/*
 * Checks how an image of 16-byte log records becomes text lines, each with a local time and an
 * event name. Images are built by hand or read from vector files, one of them through the block
 * decoder first, and then go through the same decoding call. The times depend on the time zone of
 * the whole process, so a test has to pin the zone before it formats anything. The fixture puts
 * the old zone back afterwards, which keeps the tests independent of each other.
 */
#include "protocol/log/SecurityLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "codec/LzssTestSupport.h"
#include "codec/BlockCodec.h"
#include "protocol/log/LocalTimeText.h"

namespace rle {
namespace {

using test::Bytes;

// Sets (or, with null, removes) the TZ variable and makes the C library read it again.
void SetTimeZoneVariable(const char* value) {
#ifdef _WIN32
  // An empty value removes the variable in the Windows C runtime, so null and an empty string have
  // the same effect here.
  _putenv_s("TZ", value ? value : "");
  _tzset();
#else
  if (value) {
    setenv("TZ", value, 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}

// Pins the process time zone for a test and puts the old one back.
class SecurityLogTest : public ::testing::Test {
 protected:
  void UseTimeZone(const char* tz) {
    // Only the first call saves the old value. A test may switch zones several times, and a later
    // call would otherwise save a zone set by the test itself.
    if (!saved_) {
      const char* old = std::getenv("TZ");
      // A missing variable is saved as an empty string, so that saved_ also marks that a zone was
      // pinned. hadTz_ keeps missing and empty apart.
      saved_ = old ? std::optional<std::string>(old) : std::optional<std::string>(std::string{});
      hadTz_ = old != nullptr;
    }
    SetTimeZoneVariable(tz);
  }
  void TearDown() override {
    // A test that never pinned a zone leaves the environment alone.
    if (!saved_) return;
    SetTimeZoneVariable(hadTz_ ? saved_->c_str() : nullptr);
  }

 private:
  std::optional<std::string> saved_;
  bool hadTz_ = false;
};

// Byte 0 is the event byte, bytes 1 to 8 are the time in little-endian order and the rest stays
// zero. A negative time goes in as two's complement: -5 gives FB followed by seven FF bytes.
Bytes Record(std::uint8_t codeByte, std::int64_t time) {
  Bytes r(16, 0);
  r[0] = codeByte;
  auto t = static_cast<std::uint64_t>(time);
  for (int i = 0; i < 8; ++i) r[1 + i] = static_cast<std::uint8_t>(t >> (8 * i));
  return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> Decode(const Bytes& image) { return DecodeSecurityLog(image.data(), image.size()); }

TEST_F(SecurityLogTest, SmallLogInTwoTimeZones) {
  Bytes image = test::ReadFileBytes(test::LzssVectorDir() / "log_48.raw");
  UseTimeZone("UTC0");
  EXPECT_EQ(Decode(image),
            (std::vector<std::string>{"2025/09/01 00:00:10 : LOG_EVENT_POR", "2025/09/01 00:00:12 : LOG_EVENT_SET_RTC",
                                      "2025/09/01 00:01:35 : LOG_EVENT_NFC_UNLOCK"}));
  // In TZ strings the sign counts westward, so JST-9 is nine hours ahead of UTC.
  UseTimeZone("JST-9");
  EXPECT_EQ(Decode(image).front(), "2025/09/01 09:00:10 : LOG_EVENT_POR");
  // Standard time is five hours behind UTC, but the first of September falls in daylight saving
  // time, so four hours come off and the date moves back a day.
  UseTimeZone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(Decode(image).front(), "2025/08/31 20:00:10 : LOG_EVENT_POR") << "daylight saving applies";
}

TEST_F(SecurityLogTest, FullLogImageDecodesFromItsCompressedForm) {
  UseTimeZone("UTC0");
  Bytes compressed = test::ReadFileBytes(test::LzssVectorDir() / "log_81920.hs");
  Bytes image(kSecurityLogImageCapacity);
  auto decoded = RunBlockCodec(true, compressed.data(), compressed.size(), image.data(), image.size());
  ASSERT_FALSE(decoded.cut);
  ASSERT_TRUE(IsValidSecurityLogLength(decoded.length));
  EXPECT_TRUE(image == test::ReadFileBytes(test::LzssVectorDir() / "log_81920.raw"));

  auto lines = Decode(image);
  // 81920 / 16 = 5120, so no record was dropped.
  ASSERT_EQ(lines.size(), 5120u);
  for (const auto& line : lines) {
    // The date and time take 19 characters, so the separator starts at index 19.
    ASSERT_EQ(line.substr(19, 3), " : ") << line;
    ASSERT_EQ(line.find("UNKNOWN"), std::string::npos) << line;
  }
  // Record order is kept: the line of the last record is the last line.
  Bytes last(image.end() - 16, image.end());
  EXPECT_EQ(lines.back(), Decode(last).front());
}

TEST_F(SecurityLogTest, RecordsWithoutEventsAndInvalidLengths) {
  UseTimeZone("UTC0");
  // A time of zero or below marks a record without an event, whatever its code.
  EXPECT_TRUE(Decode(Record(0x02, 0)).empty());
  EXPECT_TRUE(Decode(Record(0x02, -5)).empty());
  EXPECT_TRUE(Decode({}).empty());
  EXPECT_TRUE(DecodeSecurityLog(nullptr, 16).empty());

  // The middle record has time 0 and is skipped without ending the log: the one after it still
  // gives its line.
  Bytes three = Concat({Record(0x00, 1756684800), Record(0x04, 0), Record(0x24, 1756684801)});
  EXPECT_EQ(Decode(three), (std::vector<std::string>{"2025/09/01 00:00:00 : LOG_EVENT_POR",
                                                     "2025/09/01 00:00:01 : LOG_EVENT_SECURE_ERASE"}));

  // 40 bytes are two and a half records. The first is whole and valid, yet it gives no line
  // either.
  Bytes forty(three.begin(), three.begin() + 40);
  EXPECT_TRUE(Decode(forty).empty()) << "not whole records: no line at all";
}

TEST_F(SecurityLogTest, EventCodesComeFromTheTopSevenBits) {
  UseTimeZone("UTC0");
  struct Case {
    std::uint8_t codeByte;
    const char* name;
  };
  // The code is the byte shifted right by one, so 0x0A and 0x0B both give 5. 0x25 gives 18, the
  // last named code, and 0x26 gives 19, the first without a name.
  Case cases[] = {
      {0x0A, "LOG_EVENT_NFC_UNLOCK"},   {0x0B, "LOG_EVENT_NFC_UNLOCK"},     {0x24, "LOG_EVENT_SECURE_ERASE"},
      {0x25, "LOG_EVENT_SECURE_ERASE"}, {0x1D, "LOG_EVENT_WIFI_AP_DETECT"}, {0x26, "LOG_EVENT_UNKNOWN(19)"},
      {0xFE, "LOG_EVENT_UNKNOWN(127)"}, {0xFF, "LOG_EVENT_UNKNOWN(127)"},
  };
  for (const auto& c : cases) {
    auto lines = Decode(Record(c.codeByte, 1756684800));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("2025/09/01 00:00:00 : ") + c.name) << int(c.codeByte);
  }
  EXPECT_EQ(kSecurityLogEventNames.size(), 19u);
  EXPECT_EQ(SecurityLogEventText(7), "LOG_EVENT_DISABLE_SECURITY");
  // This function takes the code after the shift and must also cope with numbers that seven bits
  // cannot hold.
  EXPECT_EQ(SecurityLogEventText(1000), "LOG_EVENT_UNKNOWN(1000)");
}

TEST_F(SecurityLogTest, TheUsersSeparatorsStandForSlashAndColon) {
  UseTimeZone("UTC0");
  EXPECT_EQ(FormatLocalTime(1756735407, true, DateTimeSeparators{".", "-"}), "2025.09.01 14-03-27");
  // The date separator may be several bytes long, and false leaves out the seconds. The expected
  // text is split because a hex escape would swallow the digits that follow it.
  EXPECT_EQ(FormatLocalTime(1756735407, false, DateTimeSeparators{"\xE5\xB9\xB4", "h"}),
            "2025\xE5\xB9\xB4"
            "09\xE5\xB9\xB4"
            "01 14h03");
}

TEST_F(SecurityLogTest, TimesOutsideTheCalendarStillGiveALine) {
  UseTimeZone("UTC0");
  EXPECT_EQ(FormatLocalTime(1756684800, false), "2025/09/01 00:00");
#ifdef _WIN32
  // The Windows C runtime converts times up to the end of the year 3000 only.
  EXPECT_EQ(FormatLocalTime(32535215999), "3000/12/31 23:59:59");
  // A time the C library cannot convert is shown as its plain number in parentheses.
  EXPECT_EQ(FormatLocalTime(253402300799), "(253402300799)");
#else
  EXPECT_EQ(FormatLocalTime(253402300799), "9999/12/31 23:59:59");
#endif
  // The year of this time does not fit the C library's int, so the fallback is used on every
  // platform and the event is still listed.
  auto lines = Decode(Record(0x00, INT64_MAX));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "(9223372036854775807) : LOG_EVENT_POR");
}

}  // namespace
}  // namespace rle
