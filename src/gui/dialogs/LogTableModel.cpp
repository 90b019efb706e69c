/*
 * Prepares the log's events as table texts once and then filters and sorts them by those texts.
 * SetEvents fills events_ and rows_ side by side, so one row number addresses both; SetPalette
 * supplies the icons independently of the events. LogFilterProxy sits on top, reads the model by
 * source row, and re-evaluates its rows when SetFilter or SetSearch brings a real change.
 */
#include "gui/dialogs/LogTableModel.h"

#include <optional>
#include <utility>

#include "app/LanguageCatalogue.h"
#include "gui/dialogs/DialogSupport.h"
#include "gui/dialogs/LogKindStyle.h"
#include "support/LocaleSeparators.h"

namespace rle::gui {
namespace {

QString TimeOf(const LogEvent& event, const DateTimeSeparators& separators) {
  // A time the zone cannot convert is shown as UTC rather than left blank.
  return FromUtf8(event.local ? FormatLocalDateTime(*event.local, separators) : FormatIsoUtc(event.utc));
}

}  // namespace

LogTableModel::LogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// The reset brackets the whole rebuild, so attached views and the proxy drop their old indexes.
// The texts are in the language current at this call; another language needs the events set again.
void LogTableModel::SetEvents(std::vector<LogEvent> events) {
  beginResetModel();
  events_ = std::move(events);
  rows_.clear();
  rows_.reserve(events_.size());
  const DateTimeSeparators separators = UserDateTimeSeparators();
  std::array<QString, kLogEventKindCount> kindNames;
  for (LogEventKind kind : kLogEventKinds) kindNames[IndexOf(kind)] = CatalogueText(LogEventKindNameId(kind));
  // The words and the name depend on the code alone: made once per code, shared by the rows.
  std::array<std::optional<std::pair<QString, QString>>, kLogEventCodeCount> byCode;
  for (const LogEvent& event : events_) {
    // The remainder keeps the index within the array. An entry stays empty until its code first
    // occurs: 300 events of one code look their words up once, and the rows share the strings.
    auto& texts = byCode[event.code % kLogEventCodeCount];
    if (!texts) texts.emplace(FromUtf8(SayInCatalogue(event.What())), FromUtf8(event.EventName()));
    rows_.push_back({TimeOf(event, separators), texts->first, kindNames[IndexOf(event.kind)], texts->second});
  }
  endResetModel();
}

// Icons are kept per kind, not per row, so this may come before or after SetEvents. With no rows
// there is no valid index to report as changed.
void LogTableModel::SetPalette(const QPalette& palette) {
  for (LogEventKind kind : kLogEventKinds) icons_[IndexOf(kind)] = LogKindIcon(kind, palette);
  if (!rows_.empty()) emit dataChanged(index(0, kColumnKind), index(rowCount() - 1, kColumnKind), {Qt::DecorationRole});
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children; a flat model has to answer 0 for a valid parent.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
      case kColumnTime: return row.time;
      case kColumnWhat:
        // The tooltip is the only place in the table that shows the event's name, although the
        // search looks through it too.
        return role == Qt::ToolTipRole ? row.what + QStringLiteral(" (") + row.name + QLatin1Char(')') : row.what;
      case kColumnKind: return row.kind;
      default: return {};
    }
  }
  if (role == Qt::DecorationRole && index.column() == kColumnKind)
    return icons_[IndexOf(events_[static_cast<std::size_t>(index.row())].kind)];
  return {};
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeaders[] = {"ID_LOGVIEW_COLUMN_TIME", "ID_LOGVIEW_COLUMN_WHAT", "ID_LOGVIEW_COLUMN_KIND"};
  return section >= 0 && section < kColumnCount ? CatalogueText(kHeaders[section]) : QVariant();
}

// The row is not checked. An empty needle is found in every text and gives true.
bool LogTableModel::Holds(int row, const QString& needle) const {
  const Row& r = rows_[static_cast<std::size_t>(row)];
  for (const QString* text : {&r.what, &r.time, &r.kind, &r.name})
    if (text->contains(needle, Qt::CaseInsensitive)) return true;
  return false;
}

LogFilterProxy::LogFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortCaseSensitivity(Qt::CaseInsensitive);
  setSortLocaleAware(true);
}

// The cast is unchecked: the source must be a LogTableModel.
const LogTableModel* LogFilterProxy::Model() const { return static_cast<const LogTableModel*>(sourceModel()); }

void LogFilterProxy::SetFilter(const LogRowFilter& filter) {
  if (filter == filter_) return;
  filter_ = filter;
  invalidateFilter();
}

void LogFilterProxy::SetSearch(const QString& text) {
  // Blanks alone count as no search, and a trailing blank typed after a word does not filter
  // again.
  const QString search = text.trimmed();
  if (search == search_) return;
  search_ = search;
  invalidateFilter();
}

// A row that is not shown maps to an invalid index, whose row is -1.
int LogFilterProxy::SourceRow(int row) const { return mapToSource(index(row, 0)).row(); }

// All conditions must hold together; the text search comes last because it costs the most.
bool LogFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  const LogTableModel* model = Model();
  const LogEvent& event = model->EventAt(sourceRow);
  if (filter_.unlocksOnly && !event.unlock) return false;
  if (filter_.kind && event.kind != *filter_.kind) return false;
  return search_.isEmpty() || model->Holds(sourceRow, search_);
}

// Both indexes belong to the source model. For a descending sort the proxy swaps the arguments, so
// the order of time within equal texts is reversed as well.
bool LogFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const LogTableModel* model = Model();
  const int a = left.row();
  const int b = right.row();
  const auto byTime = [&] {
    const LogEvent& x = model->EventAt(a);
    const LogEvent& y = model->EventAt(b);
    return x.utc != y.utc ? x.utc < y.utc : x.record < y.record;
  };
  int order = 0;
  switch (left.column()) {
    case LogTableModel::kColumnWhat: order = model->WhatText(a).localeAwareCompare(model->WhatText(b)); break;
    case LogTableModel::kColumnKind: order = model->KindText(a).localeAwareCompare(model->KindText(b)); break;
    // The time column leaves order at 0 and is decided by byTime alone.
    default: break;
  }
  // Equal texts keep the order of time, so a sorted kind reads as a history.
  return order != 0 ? order < 0 : byTime();
}

}  // namespace rle::gui
