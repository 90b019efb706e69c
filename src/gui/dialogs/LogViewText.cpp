/*
 * Builds the log view's texts from catalogue sentences and the log model's counts. LogSay is the
 * one route into the catalogue for sentences with values, and the other functions nest its
 * results: LogSummaryText puts a sentence about the events and one about the unlocks into a third.
 * The dates share one separator and are padded with zeros, so they line up in width.
 */
#include "gui/dialogs/LogViewText.h"

#include <string>
#include <vector>

#include "app/LanguageCatalogue.h"
#include "gui/dialogs/DialogSupport.h"
#include "support/LocaleSeparators.h"

namespace rle::gui {
namespace {

QString DateSeparator() {
  // Read once, at the first date written; a separator changed later is not picked up while the
  // program runs.
  static const QString separator = FromUtf8(UserDateTimeSeparators().date);
  return separator;
}

QString Padded(std::int64_t value, int width) {
  return QStringLiteral("%1").arg(static_cast<qlonglong>(value), width, 10, QLatin1Char('0'));
}

// The day of an event: its local day, or its UTC day when the zone could not convert it.
QString EventDayText(const LogEvent& event) {
  if (event.local) return LogDateText(DayOf(*event.local));
  // The fallback keeps the ISO form, without the user's separator: from "2026-03-14T09:30:00Z" t
  // is 10 and "2026-03-14" is left.
  const QString iso = FromUtf8(FormatIsoUtc(event.utc));
  const qsizetype t = iso.indexOf(QLatin1Char('T'));
  return t < 0 ? iso : iso.left(t);
}

// "30 by NFC card, 11 by user password": the unlocks of each key kind that has any.
QString UnlocksText(const SecurityLogModel& log) {
  static const std::pair<LogEventKind, const char*> kUnlockKinds[] = {
      {LogEventKind::NfcCard, "ID_LOGVIEW_UNLOCKS_NFC"},
      {LogEventKind::UserPassword, "ID_LOGVIEW_UNLOCKS_USER"},
      {LogEventKind::UsbPassword, "ID_LOGVIEW_UNLOCKS_USB"},
      {LogEventKind::AccessPoint, "ID_LOGVIEW_UNLOCKS_AP"},
  };
  QStringList parts;
  // Kinds without unlocks are left out, so counts of 30, 0, 0 and 11 give a list of two parts.
  for (const auto& [kind, id] : kUnlockKinds)
    if (const std::size_t n = log.UnlockCountOf(kind); n > 0) parts << LogSay(id, {QString::number(n)});
  const QString list = parts.join(CatalogueText("ID_LOGVIEW_LIST_SEPARATOR"));
  const std::size_t unlocks = log.UnlockCount();
  if (unlocks == 0) return CatalogueText("ID_LOGVIEW_NO_UNLOCKS");
  // The sentence for a single unlock takes the list as its %1; the other takes the total first.
  return unlocks == 1 ? LogSay("ID_LOGVIEW_UNLOCK_ONE", {list})
                      : LogSay("ID_LOGVIEW_UNLOCKS", {QString::number(unlocks), list});
}

}  // namespace

QString LogSay(std::string_view id, const QStringList& values) {
  Sentence sentence{std::string(id), {}};
  // Values fill the placeholders by position, so callers must keep the catalogue's order.
  for (const QString& value : values) sentence.values.push_back(ToUtf8(value));
  return FromUtf8(SayInCatalogue(sentence));
}

QString LogDateText(const QDate& date) {
  return Padded(date.year(), 4) + DateSeparator() + Padded(date.month(), 2) + DateSeparator() + Padded(date.day(), 2);
}

QString LogDateText(const LocalDay& day) {
  return Padded(day.year, 4) + DateSeparator() + Padded(day.month, 2) + DateSeparator() + Padded(day.day, 2);
}

QString LogMonthText(const QDate& date) { return Padded(date.year(), 4) + DateSeparator() + Padded(date.month(), 2); }

QString LogSummaryText(const SecurityLogModel& log) {
  const LogEvent* first = log.First();
  const LogEvent* last = log.Last();
  if (first == nullptr || last == nullptr) return CatalogueText("ID_LOGVIEW_SUMMARY_EMPTY");
  const std::size_t count = log.Events().size();
  const QString from = EventDayText(*first);
  const QString to = EventDayText(*last);
  QString events;
  if (count == 1)
    events = LogSay("ID_LOGVIEW_SUMMARY_ONE_EVENT", {from});
  else if (from == to)
    events = LogSay("ID_LOGVIEW_SUMMARY_ONE_DAY", {QString::number(count), from});
  else
    events = LogSay("ID_LOGVIEW_SUMMARY", {QString::number(count), from, to});
  return LogSay("ID_LOGVIEW_SUMMARY_AND_UNLOCKS", {events, UnlocksText(log)});
}

}  // namespace rle::gui
