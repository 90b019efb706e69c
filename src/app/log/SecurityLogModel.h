#pragma once
// The drive's security log as events to look at: what happened in words, when (UTC and local),
// of which kind, with counts per kind and per local day. Front ends (window, command line) show it;
// the file Save Log writes keeps its own format (protocol/log/SecurityLog.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/LocaleSeparators.h"
#include "support/Sentence.h"

namespace rle {

enum class LogEventKind { Power, Clock, NfcCard, UserPassword, UsbPassword, AccessPoint, Lock, Erase, Unknown };
inline constexpr std::size_t kLogEventKindCount = 9;
inline constexpr std::array<LogEventKind, kLogEventKindCount> kLogEventKinds = {
    LogEventKind::Power,        LogEventKind::Clock,       LogEventKind::NfcCard,
    LogEventKind::UserPassword, LogEventKind::UsbPassword, LogEventKind::AccessPoint,
    LogEventKind::Lock,         LogEventKind::Erase,       LogEventKind::Unknown};
constexpr std::size_t IndexOf(LogEventKind kind) { return static_cast<std::size_t>(kind); }

// The stable key of a kind for scripts and documents: power, clock, nfc, user, usb, ap, lock,
// erase, unknown.
std::string_view LogEventKindKey(LogEventKind kind);
std::optional<LogEventKind> LogEventKindFromKey(std::string_view key);
// The catalogue ID of the kind's name ("NFC card", "User password", ...).
std::string_view LogEventKindNameId(LogEventKind kind);

// Event codes are 0..127 (bits 7..1 of a record's first byte).
inline constexpr unsigned kLogEventCodeCount = 128;
LogEventKind LogEventKindOfCode(unsigned code);
// An unlock by any key: NFC card, user password, USB password or access point.
bool IsUnlockEventCode(unsigned code);
// The catalogue ID of what the event means in plain words; codes without a name share
// "ID_LOG_EVENT_UNKNOWN" ("Unknown event %1").
std::string_view LogEventWhatId(unsigned code);

// A wall-clock time in some time zone, with that zone's offset from UTC at that moment.
struct LocalDateTime {
  std::int64_t year = 1970;  // wide: a record's time can be any 64-bit number
  int month = 1;             // 1..12
  int day = 1;               // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int utcOffsetSeconds = 0;
  bool operator==(const LocalDateTime&) const = default;
};

// A local calendar day, ordered by date.
struct LocalDay {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
  auto operator<=>(const LocalDay&) const = default;
};
inline LocalDay DayOf(const LocalDateTime& t) { return {t.year, t.month, t.day}; }

// Wall-clock order (the offset does not take part): 2026-10-25 02:30 after the clocks went back
// compares equal to the 02:30 before.
int CompareWallClock(const LocalDateTime& a, const LocalDateTime& b);

// UTC seconds -> local time; nullopt when the time cannot be converted (far outside the
// calendar's range). Injected so tests can put events around a change to daylight saving time.
using TimeZoneConversion = std::function<std::optional<LocalDateTime>(std::int64_t utcSeconds)>;
// The computer's time zone (the C library's, TZ on POSIX).
TimeZoneConversion SystemTimeZone();
// A zone at a fixed offset from UTC (0: UTC itself); converts every 64-bit time.
TimeZoneConversion FixedOffsetTimeZone(int utcOffsetSeconds);

// "yyyy/mm/dd hh:nn:ss" (or without seconds), with the given separators in place of "/" and ":",
// as the log file writes times.
std::string FormatLocalDateTime(const LocalDateTime& t, const DateTimeSeparators& separators = {},
                                bool withSeconds = true);
// "yyyy-mm-ddThh:nn:ss+hh:mm" (ISO 8601 with the offset).
std::string FormatIsoLocalDateTime(const LocalDateTime& t);
// "yyyy-mm-ddThh:nn:ssZ".
std::string FormatIsoUtc(std::int64_t utcSeconds);

// One record of the log that has a time.
struct LogEvent {
  std::uint32_t record = 0;  // index of the record in the image (0 = first 16 bytes)
  std::int64_t utc = 0;      // seconds since 1970 UTC, > 0
  std::uint8_t code = 0;     // 0..127
  LogEventKind kind = LogEventKind::Unknown;
  bool unlock = false;
  std::optional<LocalDateTime> local;  // nullopt: the zone could not convert the time

  // The event's name as the log file writes it ("LOG_EVENT_NFC_UNLOCK", "LOG_EVENT_UNKNOWN(19)").
  std::string EventName() const;
  std::string_view WhatId() const { return LogEventWhatId(code); }
  // What happened, to be said in the user's language ("Unlocked with an NFC card", "Unknown event 19").
  Sentence What() const;
};

struct LogDayCount {
  LocalDay day;
  std::array<std::size_t, kLogEventKindCount> perKind{};
  std::size_t total = 0;
  std::size_t unlocks = 0;
};

class SecurityLogModel {
 public:
  SecurityLogModel() = default;
  // From a decompressed log image. An image whose length is 0 or not a multiple of 16 gives an
  // empty model that says so (ValidImage false), as the log file gets no lines for it.
  static SecurityLogModel FromImage(const std::uint8_t* image, std::size_t length,
                                    const TimeZoneConversion& zone = SystemTimeZone());
  static SecurityLogModel FromImage(const std::vector<std::uint8_t>& image,
                                    const TimeZoneConversion& zone = SystemTimeZone()) {
    return FromImage(image.data(), image.size(), zone);
  }
  // From events already decoded (for example a filtered selection).
  static SecurityLogModel FromEvents(std::vector<LogEvent> events);

  bool ValidImage() const { return validImage_; }
  std::size_t RecordCount() const { return records_; }  // all records in the image, with a time or not
  // In record order (the drive's order, not necessarily the order of time).
  const std::vector<LogEvent>& Events() const { return events_; }
  bool Empty() const { return events_.empty(); }

  std::size_t CountOf(LogEventKind kind) const { return perKind_[IndexOf(kind)]; }
  const std::array<std::size_t, kLogEventKindCount>& KindCounts() const { return perKind_; }
  std::size_t UnlockCount() const { return unlocks_; }
  // Unlocks per kind (NFC card, user password, USB password, access point; the rest stay 0).
  std::size_t UnlockCountOf(LogEventKind kind) const { return unlocksPerKind_[IndexOf(kind)]; }

  // Days with events, in date order; events whose local time is unknown are in no day.
  const std::vector<LogDayCount>& Days() const { return days_; }
  // The earliest and latest event by time (ties: the first record); null when there is none.
  const LogEvent* First() const { return first_ < events_.size() ? &events_[first_] : nullptr; }
  const LogEvent* Last() const { return last_ < events_.size() ? &events_[last_] : nullptr; }

 private:
  void Summarize();

  bool validImage_ = false;
  std::size_t records_ = 0;
  std::vector<LogEvent> events_;
  std::array<std::size_t, kLogEventKindCount> perKind_{};
  std::array<std::size_t, kLogEventKindCount> unlocksPerKind_{};
  std::size_t unlocks_ = 0;
  std::vector<LogDayCount> days_;
  std::size_t first_ = static_cast<std::size_t>(-1);
  std::size_t last_ = static_cast<std::size_t>(-1);
};

// Which events to show: kinds (none given: all) and a local time range, both ends inclusive.
struct LogEventFilter {
  std::array<bool, kLogEventKindCount> kinds{};  // all false: every kind
  std::optional<LocalDateTime> since;            // wall clock; the offset is ignored
  std::optional<LocalDateTime> until;
  bool Matches(const LogEvent& event) const;
};
std::vector<LogEvent> FilterEvents(const std::vector<LogEvent>& events, const LogEventFilter& filter);

// A date "yyyy-mm-dd" (or with "/"), optionally followed by "Thh:mm" or "Thh:mm:ss" (or a space for
// "T"). A bare date as a lower bound means its first second, as an upper bound its last second, so
// --since 2026-03-01 --until 2026-03-31 holds all of March. Nullopt for anything else or an
// impossible date.
std::optional<LocalDateTime> ParseLogBound(std::string_view text, bool upperBound);

// The events as CSV (RFC 4180: CRLF lines, fields with a comma, quote or line break quoted, quotes
// doubled), with a header line: record, utc, local, code, kind, event, description. `describe`
// gives the description of an event in the user's language.
std::string SecurityLogCsv(const std::vector<LogEvent>& events,
                           const std::function<std::string(const LogEvent&)>& describe);
// One CSV field, quoted when it must be.
std::string CsvField(std::string_view text);

}  // namespace rle
