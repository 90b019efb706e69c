/*
 * Turns a security log image into events with a kind, an unlock flag and a local time, and counts
 * them per kind and per day. Both factories end in Summarize, which rebuilds the counts from the
 * event list, so the two agree. An event code selects its kind and text through one table, and the
 * kind selects its names through another. Time zones come in as functions from UTC seconds to wall
 * clock; filters compare that wall clock, not UTC. The events can also be written out as CSV.
 */
#include "app/log/SecurityLogModel.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>

#include "protocol/log/SecurityLog.h"
#include "support/ByteOrder.h"

namespace rle {

namespace {

struct KindInfo {
  std::string_view key;
  std::string_view nameId;
};
// Read through IndexOf(kind), so the rows must keep the order of those indexes.
// LogEventKindFromKey matches the first column, so a changed key also changes what it accepts.
constexpr std::array<KindInfo, kLogEventKindCount> kKindInfo = {{
    {"power", "ID_LOG_KIND_POWER"},
    {"clock", "ID_LOG_KIND_CLOCK"},
    {"nfc", "ID_LOG_KIND_NFC"},
    {"user", "ID_LOG_KIND_USER"},
    {"usb", "ID_LOG_KIND_USB"},
    {"ap", "ID_LOG_KIND_AP"},
    {"lock", "ID_LOG_KIND_LOCK"},
    {"erase", "ID_LOG_KIND_ERASE"},
    {"unknown", "ID_LOG_KIND_UNKNOWN"},
}};

struct CodeInfo {
  LogEventKind kind;
  bool unlock;
  std::string_view whatId;
};
// By event code, in the order of the drive's names table.
constexpr std::array<CodeInfo, 19> kCodeInfo = {{
    {LogEventKind::Power, false, "ID_LOG_WHAT_POWER_ON"},
    {LogEventKind::Clock, false, "ID_LOG_WHAT_CLOCK_SET"},
    {LogEventKind::NfcCard, false, "ID_LOG_WHAT_NFC_DETECTED"},
    {LogEventKind::NfcCard, false, "ID_LOG_WHAT_NFC_REGISTERED"},
    {LogEventKind::NfcCard, false, "ID_LOG_WHAT_NFC_DELETED"},
    {LogEventKind::NfcCard, true, "ID_LOG_WHAT_NFC_UNLOCK"},
    {LogEventKind::Lock, false, "ID_LOG_WHAT_LOCK_ENABLED"},
    {LogEventKind::Lock, false, "ID_LOG_WHAT_SECURITY_DISABLED"},
    {LogEventKind::UserPassword, false, "ID_LOG_WHAT_USER_WRONG"},
    {LogEventKind::UserPassword, true, "ID_LOG_WHAT_USER_UNLOCK"},
    {LogEventKind::UserPassword, false, "ID_LOG_WHAT_USER_REGISTERED"},
    {LogEventKind::UserPassword, false, "ID_LOG_WHAT_USER_DELETED"},
    {LogEventKind::UsbPassword, false, "ID_LOG_WHAT_USB_WRONG"},
    {LogEventKind::UsbPassword, true, "ID_LOG_WHAT_USB_UNLOCK"},
    {LogEventKind::AccessPoint, false, "ID_LOG_WHAT_AP_DETECTED"},
    {LogEventKind::AccessPoint, false, "ID_LOG_WHAT_AP_REGISTERED"},
    {LogEventKind::AccessPoint, false, "ID_LOG_WHAT_AP_DELETED"},
    {LogEventKind::AccessPoint, true, "ID_LOG_WHAT_AP_UNLOCK"},
    {LogEventKind::Erase, false, "ID_LOG_WHAT_SECURE_ERASE"},
}};
// Stops the build when a code is added to one table only. It compares sizes, not order, so a row
// in the wrong place still compiles.
static_assert(kCodeInfo.size() == kSecurityLogEventNames.size());

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds down where C++ division rounds toward zero, so a moment before 1970 lands in the right
// day: FloorDiv(-1, 86400) is -1, not 0. The remainder left over is then never negative for a
// positive divisor.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the era arithmetic of the civil
// calendar: 400-year eras of 146097 days starting on March 1st).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // shifted year.
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0, 31,
  // 61, 92 and so on.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count for 1970-01-01 itself: era 4 gives 584388 and the day within the era
  // 135080, so that date returns 0.
  return era * 146097 + doe - 719468;
}

LocalDay CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365, which keeps the year within 0 to 399. For the
  // last day of an era, 146096, the plain division would give 400; corrected it is 145999 / 365,
  // which is 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March start: January and February belong to the next calendar year.
  return {yoe + era * 400 + (m <= 2), m, d};
}

LocalDateTime ShiftedUtc(std::int64_t utc, int offsetSeconds) {
  std::int64_t days = FloorDiv(utc, kSecondsPerDay);
  std::int64_t seconds = utc - days * kSecondsPerDay + offsetSeconds;  // no overflow: |offset| is small
  // The offset can push the seconds below 0 or past the end of the day, so whole days are carried
  // over. UTC 0 with offset -3600 gives -3600 seconds, carry -1, then 82800: 23:00 on 1969-12-31.
  const std::int64_t carry = FloorDiv(seconds, kSecondsPerDay);
  days += carry;
  seconds -= carry * kSecondsPerDay;
  const LocalDay date = CivilFromDays(days);
  LocalDateTime t;
  t.year = date.year;
  t.month = date.month;
  t.day = date.day;
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  t.utcOffsetSeconds = offsetSeconds;
  return t;
}

// The two platform calls take their arguments in opposite order and report success differently:
// zero from one, a non-null pointer from the other.
bool ToLocalTm(std::time_t t, std::tm& local) {
#ifdef _WIN32
  return localtime_s(&local, &t) == 0;
#else
  return localtime_r(&t, &local) != nullptr;
#endif
}

// The width is a minimum: shorter values get leading zeros, and a year above 9999 is printed in
// full.
std::string Number(std::int64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
  return text;
}

// `month` must be 1 to 12, since it indexes the table unchecked.
int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

// Reads exactly `digits` decimal digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, int digits, int& value) {
  if (pos + digits > text.size()) return false;
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Reached only when every digit was valid, so a failed read leaves `pos` where it was, though
  // `value` may already hold part of the number.
  pos += digits;
  return true;
}

}  // namespace

std::string_view LogEventKindKey(LogEventKind kind) { return kKindInfo[IndexOf(kind)].key; }

std::optional<LogEventKind> LogEventKindFromKey(std::string_view key) {
  for (LogEventKind kind : kLogEventKinds)
    if (kKindInfo[IndexOf(kind)].key == key) return kind;
  return std::nullopt;
}

std::string_view LogEventKindNameId(LogEventKind kind) { return kKindInfo[IndexOf(kind)].nameId; }

// Codes past the end of the table give Unknown; the bound check keeps any code from reading
// outside it.
LogEventKind LogEventKindOfCode(unsigned code) {
  return code < kCodeInfo.size() ? kCodeInfo[code].kind : LogEventKind::Unknown;
}

bool IsUnlockEventCode(unsigned code) { return code < kCodeInfo.size() && kCodeInfo[code].unlock; }

std::string_view LogEventWhatId(unsigned code) {
  return code < kCodeInfo.size() ? kCodeInfo[code].whatId : std::string_view("ID_LOG_EVENT_UNKNOWN");
}

// Compares from year down to second, and the first difference decides. The UTC offset is ignored,
// so two moments an hour apart can compare equal when clocks are set back.
int CompareWallClock(const LocalDateTime& a, const LocalDateTime& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  const int fa[] = {a.month, a.day, a.hour, a.minute, a.second};
  const int fb[] = {b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 5; ++i)
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  return 0;
}

TimeZoneConversion SystemTimeZone() {
  return [](std::int64_t utc) -> std::optional<LocalDateTime> {
    // Checked before the cast, because a narrower time_t would turn an out-of-range value into
    // another date.
    if (utc < std::numeric_limits<std::time_t>::min() || utc > std::numeric_limits<std::time_t>::max())
      return std::nullopt;
    std::tm tm{};
    if (!ToLocalTm(static_cast<std::time_t>(utc), tm)) return std::nullopt;
    LocalDateTime t;
    t.year = static_cast<std::int64_t>(tm.tm_year) + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    // The offset from the fields themselves: tm_gmtoff is not everywhere.
    const std::int64_t wall =
        DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
    // `wall` treats the local fields as if they were UTC, so the difference is the offset: 09:00
    // local at 00:00 UTC on the same day gives 32400.
    t.utcOffsetSeconds = static_cast<int>(wall - utc);
    return t;
  };
}

TimeZoneConversion FixedOffsetTimeZone(int utcOffsetSeconds) {
  // The offset is captured by value, so the conversion can outlive this call.
  return [utcOffsetSeconds](std::int64_t utc) -> std::optional<LocalDateTime> {
    return ShiftedUtc(utc, utcOffsetSeconds);
  };
}

std::string FormatLocalDateTime(const LocalDateTime& t, const DateTimeSeparators& separators, bool withSeconds) {
  std::string text = Number(t.year, 4) + separators.date + Number(t.month, 2) + separators.date + Number(t.day, 2) +
                     " " + Number(t.hour, 2) + separators.time + Number(t.minute, 2);
  if (withSeconds) text += separators.time + Number(t.second, 2);
  return text;
}

std::string FormatIsoLocalDateTime(const LocalDateTime& t) {
  std::string text = Number(t.year, 4) + "-" + Number(t.month, 2) + "-" + Number(t.day, 2) + "T" + Number(t.hour, 2) +
                     ":" + Number(t.minute, 2) + ":" + Number(t.second, 2);
  const int offset = t.utcOffsetSeconds;
  // The sign is written separately because dividing a negative offset would put a minus in both
  // parts: -19800 becomes "-05:30". Seconds of the offset are dropped.
  const int magnitude = offset < 0 ? -offset : offset;
  text += offset < 0 ? "-" : "+";
  text += Number(magnitude / 3600, 2) + ":" + Number(magnitude / 60 % 60, 2);
  return text;
}

std::string FormatIsoUtc(std::int64_t utcSeconds) {
  const LocalDateTime t = ShiftedUtc(utcSeconds, 0);
  return Number(t.year, 4) + "-" + Number(t.month, 2) + "-" + Number(t.day, 2) + "T" + Number(t.hour, 2) + ":" +
         Number(t.minute, 2) + ":" + Number(t.second, 2) + "Z";
}

std::string LogEvent::EventName() const { return SecurityLogEventText(code); }

Sentence LogEvent::What() const {
  if (code < kCodeInfo.size()) return {std::string(kCodeInfo[code].whatId), {}};
  // The code travels as the sentence's argument, so the text can show the number.
  return {"ID_LOG_EVENT_UNKNOWN", {std::to_string(code)}};
}

SecurityLogModel SecurityLogModel::FromImage(const std::uint8_t* image, std::size_t length,
                                             const TimeZoneConversion& zone) {
  SecurityLogModel model;
  // A null image or invalid length returns before `validImage_` is set, which tells it apart from
  // a valid log without events.
  if (image == nullptr || !IsValidSecurityLogLength(length)) return model;
  model.validImage_ = true;
  model.records_ = length / kSecurityLogRecordSize;
  model.events_.reserve(model.records_);
  for (std::size_t i = 0; i < model.records_; ++i) {
    const std::uint8_t* r = image + i * kSecurityLogRecordSize;
    // Byte 0 of a record holds the event code, and the eight bytes after it the time, low byte
    // first.
    const auto time = static_cast<std::int64_t>(bytes::GetLe64(r + 1));
    // Records with time zero, or with the top bit set and so negative here, give no event.
    // `events_` can therefore be shorter than `records_`, and `event.record` keeps the position in
    // the image.
    if (time <= 0) continue;
    LogEvent event;
    event.record = static_cast<std::uint32_t>(i);
    event.utc = time;
    event.code = static_cast<std::uint8_t>(SecurityLogEventCode(r[0]));
    event.kind = LogEventKindOfCode(event.code);
    event.unlock = IsUnlockEventCode(event.code);
    event.local = zone(time);
    model.events_.push_back(event);
  }
  model.Summarize();
  return model;
}

SecurityLogModel SecurityLogModel::FromEvents(std::vector<LogEvent> events) {
  SecurityLogModel model;
  model.validImage_ = true;
  model.records_ = events.size();
  model.events_ = std::move(events);
  model.Summarize();
  return model;
}

void SecurityLogModel::Summarize() {
  perKind_ = {};
  unlocksPerKind_ = {};
  unlocks_ = 0;
  days_.clear();
  // The largest index stands for none yet; it fails the range test below, so the first event
  // replaces it. With no events both keep it.
  first_ = last_ = static_cast<std::size_t>(-1);
  // The drive's log is mostly in time order, so days usually arrive in order: keep the last
  // day's slot at hand and sort only when they did not.
  bool sorted = true;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const LogEvent& e = events_[i];
    const std::size_t k = IndexOf(e.kind);
    ++perKind_[k];
    if (e.unlock) {
      ++unlocks_;
      ++unlocksPerKind_[k];
    }
    // The strict comparisons keep the earlier entry when times are equal.
    if (first_ >= events_.size() || e.utc < events_[first_].utc) first_ = i;
    if (last_ >= events_.size() || e.utc > events_[last_].utc) last_ = i;
    // Events without a local time are already counted per kind but belong to no day, so the day
    // totals can add up to less than the event count.
    if (!e.local) continue;
    const LocalDay day = DayOf(*e.local);
    LogDayCount* slot = nullptr;
    if (!days_.empty() && days_.back().day == day) {
      slot = &days_.back();
    } else {
      // A day that comes back later gets a second slot: days 3, 4, 3 make three slots and clear
      // `sorted`, and the merge below reduces them to 3 and 4.
      if (!days_.empty() && day < days_.back().day) sorted = false;
      days_.push_back({day, {}, 0, 0});
      slot = &days_.back();
    }
    ++slot->perKind[k];
    ++slot->total;
    if (e.unlock) ++slot->unlocks;
  }
  if (sorted) return;
  // Merge the runs of the same day.
  std::map<LocalDay, LogDayCount> merged;
  for (const LogDayCount& d : days_) {
    // Inserts an empty count the first time a day is seen and otherwise finds the existing one.
    // The map's order then puts the days in ascending order.
    LogDayCount& m = merged.try_emplace(d.day, LogDayCount{d.day, {}, 0, 0}).first->second;
    for (std::size_t k = 0; k < kLogEventKindCount; ++k) m.perKind[k] += d.perKind[k];
    m.total += d.total;
    m.unlocks += d.unlocks;
  }
  days_.clear();
  for (auto& [day, count] : merged) days_.push_back(count);
}

bool LogEventFilter::Matches(const LogEvent& event) const {
  // No kind selected means no restriction by kind, so a filter left empty matches every event.
  const bool anyKind = std::none_of(kinds.begin(), kinds.end(), [](bool b) { return b; });
  if (!anyKind && !kinds[IndexOf(event.kind)]) return false;
  if (since || until) {
    // An event whose local time is unknown is outside every range.
    if (!event.local) return false;
    // Both bounds are inclusive: an event equal to `since` or `until` passes.
    if (since && CompareWallClock(*event.local, *since) < 0) return false;
    if (until && CompareWallClock(*event.local, *until) > 0) return false;
  }
  return true;
}

std::vector<LogEvent> FilterEvents(const std::vector<LogEvent>& events, const LogEventFilter& filter) {
  std::vector<LogEvent> out;
  for (const LogEvent& e : events)
    if (filter.Matches(e)) out.push_back(e);
  return out;
}

std::optional<LocalDateTime> ParseLogBound(std::string_view text, bool upperBound) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!ReadDigits(text, pos, 4, year)) return std::nullopt;
  if (pos >= text.size() || (text[pos] != '-' && text[pos] != '/')) return std::nullopt;
  const char dateSeparator = text[pos++];
  // The conditions must stay in this order: each one moves `pos` on for the next, and the length
  // is tested before the character is read. The second separator must equal the first, so
  // 2024-05/01 is refused.
  if (!ReadDigits(text, pos, 2, month) || pos >= text.size() || text[pos++] != dateSeparator ||
      !ReadDigits(text, pos, 2, day))
    return std::nullopt;
  // The month is tested first because DaysInMonth relies on it.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  LocalDateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  if (pos == text.size()) {
    // A date alone as upper bound reaches to the end of that day, so its events are included.
    if (upperBound) {
      t.hour = 23;
      t.minute = 59;
      t.second = 59;
    }
    return t;
  }
  if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
  ++pos;
  if (!ReadDigits(text, pos, 2, t.hour) || pos >= text.size() || text[pos++] != ':' ||
      !ReadDigits(text, pos, 2, t.minute))
    return std::nullopt;
  if (pos < text.size()) {
    if (text[pos++] != ':' || !ReadDigits(text, pos, 2, t.second)) return std::nullopt;
  } else if (upperBound) {
    t.second = 59;  // --until 12:30 holds the whole minute
  }
  // Trailing text is refused, as are 24:00 and a second of 60.
  if (pos != text.size() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, so a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Only the event name and the description go through CsvField; the other columns are numbers,
// dates and fixed keys without characters that need quoting.
std::string SecurityLogCsv(const std::vector<LogEvent>& events,
                           const std::function<std::string(const LogEvent&)>& describe) {
  std::string csv = "record,utc,local,code,kind,event,description\r\n";
  for (const LogEvent& e : events) {
    csv += std::to_string(e.record);
    csv += ',';
    csv += FormatIsoUtc(e.utc);
    csv += ',';
    // An unknown local time leaves the column empty but keeps its comma, so each row has seven
    // fields.
    if (e.local) csv += FormatIsoLocalDateTime(*e.local);
    csv += ',';
    csv += std::to_string(e.code);
    csv += ',';
    csv += LogEventKindKey(e.kind);
    csv += ',';
    csv += CsvField(e.EventName());
    csv += ',';
    csv += CsvField(describe(e));
    csv += "\r\n";
  }
  return csv;
}

}  // namespace rle
