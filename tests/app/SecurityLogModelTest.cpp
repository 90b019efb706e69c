/*
 * Checks the path from a raw security log image to what the user reads: decoding 16-byte records,
 * naming and classing events, local times, counts per day, filtering and CSV. Image packs test
 * records into bytes, SecurityLogModel::FromImage decodes them with a given time zone, and the
 * tests compare the events and totals. Fixed offsets keep most expectations independent of the
 * machine. The tests of the system time zone set TZ through ScopedTz, which changes the state of
 * the whole process and puts it back afterwards.
 */
#include "app/log/SecurityLogModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "app/LanguageCatalogue.h"
#include "support/ByteOrder.h"

namespace rle {
namespace {

struct Rec {
  std::uint8_t codeByte;
  std::int64_t time;
};

// Lays out records of 16 bytes: the code byte, then the time as 8 little-endian bytes straight
// after it, unaligned, then 7 bytes of filler. Record 2 starts at byte 32 and its time covers
// bytes 33 to 40. The cast keeps the bit pattern of negative times, which one test relies on.
std::vector<std::uint8_t> Image(const std::vector<Rec>& records) {
  std::vector<std::uint8_t> image(records.size() * 16, 0xEE);  // the unused bytes are not zero on purpose
  for (std::size_t i = 0; i < records.size(); ++i) {
    image[i * 16] = records[i].codeByte;
    bytes::PutLe64(image.data() + i * 16 + 1, static_cast<std::uint64_t>(records[i].time));
  }
  return image;
}

// Sets the code alone, which is enough for What(); kind, time and record number keep their
// defaults, so the result is no use for counting or filtering.
LogEvent EventOfCode(std::uint8_t code) {
  LogEvent e;
  e.code = code;
  return e;
}

// The code sits in the upper seven bits of the byte. Code 5 gives 0x0A, and 0x0B decodes to 5 as
// well, because bit 0 is not part of the code. The largest code is 127.
std::uint8_t Byte(unsigned code) { return static_cast<std::uint8_t>(code << 1); }

#ifndef _WIN32
// Sets TZ for one test and restores it (POSIX rules; the Windows C library reads no such rules).
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is copied at once, since the pointer from getenv may no longer be valid after
    // setenv.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library take up the new zone; localtime_r, for one, need not look at TZ again by
    // itself.
    tzset();
  }
  ~ScopedTz() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all. That differs from TZ set to an empty string, so the
  // destructor unsets the variable in the first case.
  std::optional<std::string> old_;
};
#endif

constexpr std::int64_t kT = 1764580443;  // 2025-12-01 09:14:03 UTC

// The table runs in code order up to 19, and the records are built from it, so index, record
// number and code agree there. The two cases with bit 0 set, 0x0B and 0xFF, show that this bit is
// left out of the code.
TEST(SecurityLogModel, EveryCodeGetsItsKindNameAndWords) {
  struct Case {
    std::uint8_t codeByte;
    unsigned code;
    LogEventKind kind;
    bool unlock;
    const char* name;
    const char* whatId;
  };
  const Case cases[] = {
      {Byte(0), 0, LogEventKind::Power, false, "LOG_EVENT_POR", "ID_LOG_WHAT_POWER_ON"},
      {Byte(1), 1, LogEventKind::Clock, false, "LOG_EVENT_SET_RTC", "ID_LOG_WHAT_CLOCK_SET"},
      {Byte(2), 2, LogEventKind::NfcCard, false, "LOG_EVENT_NFC_DETECT", "ID_LOG_WHAT_NFC_DETECTED"},
      {Byte(3), 3, LogEventKind::NfcCard, false, "LOG_EVENT_NFC_REGISTER", "ID_LOG_WHAT_NFC_REGISTERED"},
      {Byte(4), 4, LogEventKind::NfcCard, false, "LOG_EVENT_NFC_REMOVE", "ID_LOG_WHAT_NFC_DELETED"},
      {0x0B, 5, LogEventKind::NfcCard, true, "LOG_EVENT_NFC_UNLOCK", "ID_LOG_WHAT_NFC_UNLOCK"},  // bit 0 set
      {Byte(6), 6, LogEventKind::Lock, false, "LOG_EVENT_ENABLE_LOCK", "ID_LOG_WHAT_LOCK_ENABLED"},
      {Byte(7), 7, LogEventKind::Lock, false, "LOG_EVENT_DISABLE_SECURITY", "ID_LOG_WHAT_SECURITY_DISABLED"},
      {Byte(8), 8, LogEventKind::UserPassword, false, "LOG_EVENT_USER_PW_INPUT", "ID_LOG_WHAT_USER_WRONG"},
      {Byte(9), 9, LogEventKind::UserPassword, true, "LOG_EVENT_USER_UNLOCK", "ID_LOG_WHAT_USER_UNLOCK"},
      {Byte(10), 10, LogEventKind::UserPassword, false, "LOG_EVENT_USER_REGISTER", "ID_LOG_WHAT_USER_REGISTERED"},
      {Byte(11), 11, LogEventKind::UserPassword, false, "LOG_EVENT_USER_REMOVE", "ID_LOG_WHAT_USER_DELETED"},
      {Byte(12), 12, LogEventKind::UsbPassword, false, "LOG_EVENT_USB_PW_INPUT", "ID_LOG_WHAT_USB_WRONG"},
      {Byte(13), 13, LogEventKind::UsbPassword, true, "LOG_EVENT_USB_UNLOCK", "ID_LOG_WHAT_USB_UNLOCK"},
      {Byte(14), 14, LogEventKind::AccessPoint, false, "LOG_EVENT_WIFI_AP_DETECT", "ID_LOG_WHAT_AP_DETECTED"},
      {Byte(15), 15, LogEventKind::AccessPoint, false, "LOG_EVENT_WIFI_AP_REGISTER", "ID_LOG_WHAT_AP_REGISTERED"},
      {Byte(16), 16, LogEventKind::AccessPoint, false, "LOG_EVENT_WIFI_AP_REMOVE", "ID_LOG_WHAT_AP_DELETED"},
      {Byte(17), 17, LogEventKind::AccessPoint, true, "LOG_EVENT_WIFI_AP_UNLOCK", "ID_LOG_WHAT_AP_UNLOCK"},
      {Byte(18), 18, LogEventKind::Erase, false, "LOG_EVENT_SECURE_ERASE", "ID_LOG_WHAT_SECURE_ERASE"},
      {Byte(19), 19, LogEventKind::Unknown, false, "LOG_EVENT_UNKNOWN(19)", "ID_LOG_EVENT_UNKNOWN"},
      {0xFF, 127, LogEventKind::Unknown, false, "LOG_EVENT_UNKNOWN(127)", "ID_LOG_EVENT_UNKNOWN"},
  };
  // The same time in each record means that no event is dropped for its time.
  std::vector<Rec> records;
  for (const Case& c : cases) records.push_back({c.codeByte, kT});
  const SecurityLogModel model = SecurityLogModel::FromImage(Image(records), FixedOffsetTimeZone(0));
  ASSERT_EQ(model.Events().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const LogEvent& e = model.Events()[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e.record, i);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.unlock, c.unlock);
    EXPECT_EQ(e.EventName(), c.name);
    EXPECT_EQ(e.WhatId(), c.whatId);
  }
  // Index 19 is the first code without a name. An unknown event carries its code as a value of the
  // sentence, while a known one carries none.
  EXPECT_EQ(model.Events()[19].What(), (Sentence{"ID_LOG_EVENT_UNKNOWN", {"19"}}));
  EXPECT_EQ(model.Events()[0].What(), (Sentence{"ID_LOG_WHAT_POWER_ON", {}}));
  // The unlocks are codes 5, 9, 13 and 17. The four card events are codes 2 to 5, and the two
  // unknown ones are 19 and 127.
  EXPECT_EQ(model.UnlockCount(), 4u);
  EXPECT_EQ(model.CountOf(LogEventKind::NfcCard), 4u);
  EXPECT_EQ(model.CountOf(LogEventKind::Unknown), 2u);
  EXPECT_EQ(model.UnlockCountOf(LogEventKind::UserPassword), 1u);
}

TEST(SecurityLogModel, EveryKindAndEventIsWordedInBothLanguages) {
  LoadLanguageCatalogue();
  // The language is shared by the whole process, so it is remembered here and restored at the end
  // for the tests that follow.
  const std::string language = CurrentLanguage();
  for (const char* code : {"EN", "JA"}) {
    ASSERT_TRUE(SetLanguage(code));
    for (LogEventKind kind : kLogEventKinds) {
      EXPECT_FALSE(GetCatalogueText(LogEventKindNameId(kind)).empty()) << LogEventKindNameId(kind);
      // Key and kind must convert both ways. The key is the fixed word also seen in the CSV, such
      // as nfc, and does not depend on the language.
      EXPECT_EQ(LogEventKindFromKey(LogEventKindKey(kind)), kind);
    }
    for (unsigned c = 0; c < kLogEventCodeCount; ++c) EXPECT_FALSE(GetCatalogueText(LogEventWhatId(c)).empty()) << c;
  }
  SetLanguage("EN");
  EXPECT_EQ(SayInCatalogue(EventOfCode(42).What()), "Unknown event 42");
  EXPECT_EQ(SayInCatalogue(EventOfCode(5).What()), "Unlocked with an NFC card");
  EXPECT_FALSE(LogEventKindFromKey("card"));
  SetLanguage(language);
}

// Distinguishes a valid image with nothing to show from an invalid one. A time of 0 or below marks
// a record without a time: it is left out of the events but still counted in RecordCount, and the
// events that stay keep their original record numbers.
TEST(SecurityLogModel, RecordsWithoutTimeAreLeftOutAndBadLengthsGiveNothing) {
  const SecurityLogModel model = SecurityLogModel::FromImage(
      Image({{Byte(0), 0}, {Byte(9), -1}, {Byte(5), kT}, {Byte(1), std::numeric_limits<std::int64_t>::min()}}),
      FixedOffsetTimeZone(0));
  EXPECT_TRUE(model.ValidImage());
  EXPECT_EQ(model.RecordCount(), 4u);
  ASSERT_EQ(model.Events().size(), 1u);
  EXPECT_EQ(model.Events()[0].record, 2u);

  const SecurityLogModel empty = SecurityLogModel::FromImage(Image({{Byte(5), 0}}));
  EXPECT_TRUE(empty.ValidImage());
  EXPECT_TRUE(empty.Empty());
  // With no events there is no first one, so callers must check the pointer before using it.
  EXPECT_EQ(empty.First(), nullptr);
  EXPECT_TRUE(empty.Days().empty());

  std::vector<std::uint8_t> image = Image({{Byte(5), kT}, {Byte(5), kT}, {Byte(5), kT}});
  // The buffer holds 48 bytes. Lengths of 40 and 47 end inside a record and 0 has none; the image
  // is then refused whole, without keeping the two complete records at its start.
  for (std::size_t length : {std::size_t{0}, std::size_t{40}, std::size_t{47}}) {
    const SecurityLogModel bad = SecurityLogModel::FromImage(image.data(), length);
    EXPECT_FALSE(bad.ValidImage()) << length;
    EXPECT_TRUE(bad.Empty()) << length;
  }
}

// The log can wrap, so record order is not time order. Days are sorted by date, days without
// events get no entry (2 December here), and First and Last go by time: record 2 at kT and record
// 1 at two days and 60 seconds later.
TEST(SecurityLogModel, CountsPerDayAndFirstLastFollowTimeNotRecordOrder) {
  const std::int64_t day = 86400;
  // A wrapped log: the newest records come first.
  const SecurityLogModel model = SecurityLogModel::FromImage(Image({{Byte(9), kT + 2 * day},
                                                                    {Byte(8), kT + 2 * day + 60},
                                                                    {Byte(0), kT},
                                                                    {Byte(5), kT + 10},
                                                                    {Byte(5), kT + 2 * day + 5}}),
                                                             FixedOffsetTimeZone(0));
  ASSERT_EQ(model.Days().size(), 2u);
  EXPECT_EQ(model.Days()[0].day, (LocalDay{2025, 12, 1}));
  EXPECT_EQ(model.Days()[0].total, 2u);
  EXPECT_EQ(model.Days()[0].unlocks, 1u);
  EXPECT_EQ(model.Days()[1].day, (LocalDay{2025, 12, 3}));
  EXPECT_EQ(model.Days()[1].total, 3u);
  EXPECT_EQ(model.Days()[1].perKind[IndexOf(LogEventKind::UserPassword)], 2u);
  EXPECT_EQ(model.Days()[1].perKind[IndexOf(LogEventKind::NfcCard)], 1u);
  // The third of December has codes 9, 8 and 5. Codes 9 and 5 are unlocks, while 8 is a wrong
  // password and counts in the total and its kind alone.
  EXPECT_EQ(model.Days()[1].unlocks, 2u);
  ASSERT_NE(model.First(), nullptr);
  EXPECT_EQ(model.First()->record, 2u);
  EXPECT_EQ(model.Last()->record, 1u);
}

#ifndef _WIN32
TEST(SecurityLogModel, LocalTimeOnBothSidesOfDaylightSavingChanges) {
  // In POSIX notation the sign is reversed, so CET-1 lies one hour east of UTC. Summer time runs
  // from the last Sunday in March at 02:00 to the last Sunday in October at 03:00.
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::int64_t spring = 1774746000;  // 2026-03-29 01:00:00 UTC: 02:00 CET becomes 03:00 CEST
  const std::int64_t autumn = 1792890000;  // 2026-10-25 01:00:00 UTC: 03:00 CEST becomes 02:00 CET
  const SecurityLogModel model =
      SecurityLogModel::FromImage(Image({{Byte(5), spring - 1},
                                         {Byte(5), spring},
                                         {Byte(9), autumn - 1800},
                                         {Byte(9), autumn + 1800},
                                         {Byte(0), 1774738800 - 1},
                                         {Byte(0), 1774738800}}),  // 22:59:59 and 23:00:00 UTC on 03-28
                                  SystemTimeZone());
  const auto& e = model.Events();
  EXPECT_EQ(*e[0].local, (LocalDateTime{2026, 3, 29, 1, 59, 59, 3600}));
  EXPECT_EQ(*e[1].local, (LocalDateTime{2026, 3, 29, 3, 0, 0, 7200}));
  // Half an hour before and after the change both read 02:30: 00:30 UTC plus two hours, and 01:30
  // UTC plus one. The offset stored with the time is what tells them apart.
  EXPECT_EQ(*e[2].local, (LocalDateTime{2026, 10, 25, 2, 30, 0, 7200}));
  EXPECT_EQ(*e[3].local, (LocalDateTime{2026, 10, 25, 2, 30, 0, 3600}));
  // Compares the clock reading without the offset, so the two events an hour apart count as equal.
  EXPECT_EQ(CompareWallClock(*e[2].local, *e[3].local), 0);
  EXPECT_EQ(FormatIsoLocalDateTime(*e[1].local), "2026-03-29T03:00:00+02:00");
  EXPECT_EQ(FormatIsoUtc(e[1].utc), "2026-03-29T01:00:00Z");
  // The local midnight splits days, not the UTC one.
  EXPECT_EQ(DayOf(*e[4].local), (LocalDay{2026, 3, 28}));
  EXPECT_EQ(DayOf(*e[5].local), (LocalDay{2026, 3, 29}));
  ASSERT_EQ(model.Days().size(), 3u);
  EXPECT_EQ(model.Days()[1].day, (LocalDay{2026, 3, 29}));
  // Records 0, 1 and 5 fall on this day. Record 5 is 23:00 UTC on the 28th, which is local
  // midnight of the 29th.
  EXPECT_EQ(model.Days()[1].total, 3u);
}

// Japan has no summer time in this rule, so a fixed nine hours must give the same result as the C
// library, also for a leap day, the end of year 9999 and times before 1970.
TEST(SecurityLogModel, FixedOffsetZoneAgreesWithTheCLibrary) {
  ScopedTz tz("JST-9");
  const TimeZoneConversion system = SystemTimeZone();
  const TimeZoneConversion fixed = FixedOffsetTimeZone(9 * 3600);
  for (std::int64_t t : {std::int64_t{1}, std::int64_t{951782400} /* 2000-02-29 */, std::int64_t{4107542399}, kT,
                         std::int64_t{253402300799} /* 9999-12-31 23:59:59 */, std::int64_t{-86401}}) {
    EXPECT_EQ(fixed(t), system(t)) << t;
  }
  // The C library gives up far out; the model keeps the event without a local time.
  const std::int64_t far = std::numeric_limits<std::int64_t>::max();
  const SecurityLogModel model = SecurityLogModel::FromImage(Image({{Byte(5), far}}), system);
  ASSERT_EQ(model.Events().size(), 1u);
  EXPECT_FALSE(model.Events()[0].local);
  EXPECT_TRUE(model.Days().empty());
  EXPECT_EQ(FormatIsoUtc(far), "292277026596-12-04T15:30:07Z");
}
#endif

// A bound given without all its parts is filled up towards its own side, which makes both ends
// inclusive. As an upper bound 2026-03-01 becomes 23:59:59 and 12:30 becomes 12:30:59; as a lower
// bound the missing parts are 0. Mixed separators, missing leading zeros, impossible dates and
// trailing text are refused, not corrected.
TEST(SecurityLogModel, BoundsParseAndFilterInclusively) {
  struct Case {
    const char* text;
    bool upper;
    std::optional<LocalDateTime> expected;
  };
  const Case cases[] = {
      {"2026-03-01", false, LocalDateTime{2026, 3, 1, 0, 0, 0}},
      {"2026-03-01", true, LocalDateTime{2026, 3, 1, 23, 59, 59}},
      {"2026/03/01", false, LocalDateTime{2026, 3, 1, 0, 0, 0}},
      {"2026-03-01T12:30", true, LocalDateTime{2026, 3, 1, 12, 30, 59}},
      {"2026-03-01 12:30:15", true, LocalDateTime{2026, 3, 1, 12, 30, 15}},
      {"2024-02-29", false, LocalDateTime{2024, 2, 29}},
      {"2026-02-29", false, std::nullopt},
      {"2026-13-01", false, std::nullopt},
      {"2026-03/01", false, std::nullopt},
      {"2026-3-1", false, std::nullopt},
      {"2026-03-01T24:00", false, std::nullopt},
      {"2026-03-01T12:30:", false, std::nullopt},
      {"2026-03-01x", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLogBound(c.text, c.upper), c.expected) << c.text;

  const std::int64_t mar1 = 1772323200;  // 2026-03-01 00:00:00 UTC
  // The records sit one second outside and exactly on both ends of 1 March. Records 1 and 2 must
  // pass and their neighbours must not.
  const SecurityLogModel model = SecurityLogModel::FromImage(
      Image({{Byte(0), mar1 - 1}, {Byte(5), mar1}, {Byte(9), mar1 + 86399}, {Byte(5), mar1 + 86400}}),
      FixedOffsetTimeZone(0));
  LogEventFilter filter;
  filter.since = ParseLogBound("2026-03-01", false);
  filter.until = ParseLogBound("2026-03-01", true);
  std::vector<LogEvent> inside = FilterEvents(model.Events(), filter);
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[0].record, 1u);
  EXPECT_EQ(inside[1].record, 2u);
  // Choosing a kind narrows the result further, on top of the time bounds. With no kind chosen the
  // filter lets all kinds through, as the empty filter in the last assertion shows.
  filter.kinds[IndexOf(LogEventKind::NfcCard)] = true;
  inside = FilterEvents(model.Events(), filter);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].record, 1u);
  EXPECT_EQ(FilterEvents(model.Events(), LogEventFilter{}).size(), 4u);
}

// A field is quoted when it holds a comma, a quote or a line break, and quotes inside it are
// doubled. An empty field stays empty, without quotes.
TEST(SecurityLogModel, CsvQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
  EXPECT_EQ(CsvField(""), "");

  const SecurityLogModel model =
      SecurityLogModel::FromImage(Image({{Byte(5), kT}, {Byte(40), kT + 1}}), FixedOffsetTimeZone(9 * 3600));
  // The caller supplies the description, so the CSV code does not depend on the language. The text
  // is returned raw here, and quoting it is left to SecurityLogCsv.
  const std::string csv = SecurityLogCsv(model.Events(), [](const LogEvent& e) {
    return e.code == 5 ? std::string("Unlocked, with \"card\"") : std::string("Unknown event 40");
  });
  // Pins the exact bytes, as other programs read this format: a header line, CRLF after every row
  // including the last, and the local time with its offset. 09:14:03 UTC becomes 18:14:03+09:00.
  EXPECT_EQ(
      csv,
      "record,utc,local,code,kind,event,description\r\n"
      "0,2025-12-01T09:14:03Z,2025-12-01T18:14:03+09:00,5,nfc,LOG_EVENT_NFC_UNLOCK,\"Unlocked, with \"\"card\"\"\"\r\n"
      "1,2025-12-01T09:14:04Z,2025-12-01T18:14:04+09:00,40,unknown,LOG_EVENT_UNKNOWN(40),Unknown event 40\r\n");
}

}  // namespace
}  // namespace rle
