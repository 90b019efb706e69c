#pragma once
#include <QDate>
#include <QString>
#include <QWidget>
#include <array>
#include <vector>

#include "app/log/SecurityLogModel.h"

namespace rle::gui {

// Events per day over the log's span as bars stacked by kind, in the palette's colours, with a legend
// of the kinds present. When the span has more days than the widget has room for, a bar holds several
// days. Hovering a bar tells its days and counts; so do the arrow keys (Home, End, Page Up and Down
// too), which also say it to a screen reader.
class LogTimeline final : public QWidget {
  Q_OBJECT

 public:
  struct Bar {
    QDate from;
    QDate to;  // the same as `from` for a bar of one day
    std::array<std::size_t, kLogEventKindCount> perKind{};
    std::size_t total = 0;
  };

  explicit LogTimeline(QWidget* parent = nullptr);
  void SetDays(const std::vector<LogDayCount>& days);
  // The text for screen readers when no bar is chosen (the log's summary).
  void SetSummary(const QString& summary);

  int BarCount() const { return static_cast<int>(bars_.size()); }
  const Bar& BarAt(int bar) const { return bars_[static_cast<std::size_t>(bar)]; }
  int DaysPerBar() const { return daysPerBar_; }
  // The bar's slot in widget coordinates (the whole height of the plot).
  QRect BarRect(int bar) const;
  int BarAtPoint(const QPoint& point) const;  // -1: none
  // "2026/03/14: 5 events (NFC card 3, User password 2)".
  QString BarText(int bar) const;
  int CurrentBar() const { return current_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Layout();
  void SetCurrent(int bar);
  QRect PlotRect() const;

  std::vector<LogDayCount> days_;
  QDate first_;
  QDate last_;
  std::vector<Bar> bars_;
  int daysPerBar_ = 1;
  std::size_t highest_ = 0;
  int hovered_ = -1;
  int current_ = -1;
  QString summary_;
};

}  // namespace rle::gui
