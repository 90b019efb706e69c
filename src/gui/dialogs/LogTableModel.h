#pragma once
#include <QAbstractTableModel>
#include <QIcon>
#include <QPalette>
#include <QSortFilterProxyModel>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "app/log/SecurityLogModel.h"

namespace rle::gui {

// The log's events as table rows (time, what happened, kind with its icon) in record order, their
// texts made once in the current language, so that sorting and searching 5,120 rows stays cheap.
class LogTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kColumnTime, kColumnWhat, kColumnKind, kColumnCount };

  explicit LogTableModel(QObject* parent = nullptr);
  void SetEvents(std::vector<LogEvent> events);
  // The kinds' icons for this palette.
  void SetPalette(const QPalette& palette);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const LogEvent& EventAt(int row) const { return events_[static_cast<std::size_t>(row)]; }
  QString TimeText(int row) const { return rows_[static_cast<std::size_t>(row)].time; }
  QString WhatText(int row) const { return rows_[static_cast<std::size_t>(row)].what; }
  QString KindText(int row) const { return rows_[static_cast<std::size_t>(row)].kind; }
  // Whether the row's time, words, kind or event name hold `needle` (any case).
  bool Holds(int row, const QString& needle) const;

 private:
  struct Row {
    QString time;
    QString what;
    QString kind;
    QString name;  // the event's name as the log file writes it
  };
  std::vector<LogEvent> events_;
  std::vector<Row> rows_;
  std::array<QIcon, kLogEventKindCount> icons_;
};

// Which rows to show: every event, the unlocks or one kind.
struct LogRowFilter {
  bool unlocksOnly = false;
  std::optional<LogEventKind> kind;
  bool operator==(const LogRowFilter&) const = default;
};

// The rows a filter and a search leave, sorted by the clicked column; time sorts by the moment (the
// record's order on a tie), the texts as the language orders them.
class LogFilterProxy final : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit LogFilterProxy(QObject* parent = nullptr);
  void SetFilter(const LogRowFilter& filter);
  void SetSearch(const QString& text);
  // The source row of a shown row.
  int SourceRow(int row) const;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  const LogTableModel* Model() const;
  LogRowFilter filter_;
  QString search_;
};

}  // namespace rle::gui
