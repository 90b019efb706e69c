/*
 * Draws the counts of log events per day as stacked bars and describes a bar by tooltip and to
 * assistive technology. SetDays keeps the days that form valid dates and their span; Layout merges
 * them into as many bars as the width allows and runs again on each resize. Painting, mouse and
 * keyboard all work on those bars and share PlotRect and BarRect for their geometry. hovered_
 * follows the mouse and current_ the keyboard, with -1 for no bar.
 */
#include "gui/dialogs/LogTimeline.h"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "app/LanguageCatalogue.h"
#include "gui/common/Accessibility.h"
#include "gui/dialogs/DialogSupport.h"
#include "gui/dialogs/LogKindStyle.h"
#include "gui/dialogs/LogViewText.h"

namespace rle::gui {
namespace {

constexpr int kMinimumBarWidth = 2;  // px; narrower and a bar holds more days
constexpr int kPad = 6;

// The year is checked before the cast, so an out-of-range value is never narrowed; QDate then
// judges month and day.
std::optional<QDate> DateOf(const LocalDay& day) {
  if (day.year < 1 || day.year > 9999) return std::nullopt;
  const QDate date(static_cast<int>(day.year), day.month, day.day);
  return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

}  // namespace

LogTimeline::LogTimeline(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TimelineLog"));
  // Without tracking, move events would arrive only while a button is held, and hovering would
  // show nothing.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Qt no longer clears the background, so paintEvent has to cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize LogTimeline::sizeHint() const { return {720, fontMetrics().height() * 2 + 120}; }
QSize LogTimeline::minimumSizeHint() const { return {240, fontMetrics().height() * 2 + 80}; }

// The days may come in any order, as the span is found by comparison. Only days with a valid date
// enter days_, which Layout relies on when it uses DateOf without a check.
void LogTimeline::SetDays(const std::vector<LogDayCount>& days) {
  days_.clear();
  first_ = last_ = QDate();
  for (const LogDayCount& day : days) {
    const std::optional<QDate> date = DateOf(day.day);
    if (!date) continue;  // out of the calendar the widget draws: in the table only
    days_.push_back(day);
    if (!first_.isValid() || *date < first_) first_ = *date;
    if (!last_.isValid() || *date > last_) last_ = *date;
  }
  // Bar numbers of the old data mean nothing in the new one.
  hovered_ = current_ = -1;
  Layout();
  update();
}

void LogTimeline::SetSummary(const QString& summary) {
  summary_ = summary;
  // While a bar is selected its text stays the description; the stored summary returns when the
  // focus leaves.
  if (current_ < 0) setAccessibleDescription(summary_);
}

QRect LogTimeline::PlotRect() const {
  const QFontMetrics metrics = fontMetrics();
  // Room for at least two digits keeps the left edge still while the highest count is small.
  const int left = metrics.horizontalAdvance(QString::number(std::max<std::size_t>(highest_, 10))) + 2 * kPad;
  const int top = metrics.height() + 2 * kPad;     // the legend
  const int bottom = metrics.height() + kPad + 4;  // the dates
  return rect().adjusted(left, top, -kPad - 2, -bottom);
}

void LogTimeline::Layout() {
  bars_.clear();
  highest_ = 0;
  daysPerBar_ = 1;
  if (!first_.isValid()) return;
  // Both ends count: the 1st to the 3rd is a distance of 2 but a span of 3 days.
  const qint64 span = first_.daysTo(last_) + 1;
  // The plot's width depends on the highest count's label; the count hardly moves it.
  const int width = std::max(1, PlotRect().width());
  const qint64 room = std::max(1, width / kMinimumBarWidth);
  // Both divisions round up so that every day finds a bar and the bars fit. A plot 700 px wide has
  // room for 350 bars; 1000 days then need 3 days per bar, which makes 334 bars.
  daysPerBar_ = static_cast<int>((span + room - 1) / room);
  const qint64 count = (span + daysPerBar_ - 1) / daysPerBar_;
  bars_.resize(static_cast<std::size_t>(count));
  for (qint64 i = 0; i < count; ++i) {
    Bar& bar = bars_[static_cast<std::size_t>(i)];
    bar.from = first_.addDays(i * daysPerBar_);
    // The last bar may cover fewer days: in that example bar 333 starts at day 999, counted from
    // 0, which is also the last.
    bar.to = std::min(last_, bar.from.addDays(daysPerBar_ - 1));
  }
  for (const LogDayCount& day : days_) {
    // In range because each date lies between first_ and last_. Counts are added, so several days,
    // or a date given twice, accumulate in one bar.
    Bar& bar = bars_[static_cast<std::size_t>(first_.daysTo(*DateOf(day.day)) / daysPerBar_)];
    for (std::size_t kind = 0; kind < kLogEventKindCount; ++kind) bar.perKind[kind] += day.perKind[kind];
    bar.total += day.total;
  }
  for (const Bar& bar : bars_) highest_ = std::max(highest_, bar.total);
  // A narrower widget can have fewer bars: the keyboard's bar moves to the last one, while the
  // hovered one waits for the next mouse move.
  if (current_ >= BarCount()) current_ = BarCount() - 1;
  if (hovered_ >= BarCount()) hovered_ = -1;
}

QRect LogTimeline::BarRect(int bar) const {
  if (bar < 0 || bar >= BarCount()) return {};
  const QRect plot = PlotRect();
  const double slot = static_cast<double>(plot.width()) / BarCount();
  // Both edges are rounded from the exact position, so neighbours share an edge and no error
  // builds up. With 334 bars on 700 px a slot is about 2.1 px: bar 1 runs from 2 to 4, bar 5 from
  // 10 to 13.
  const int x0 = plot.left() + static_cast<int>(std::lround(bar * slot));
  const int x1 = plot.left() + static_cast<int>(std::lround((bar + 1) * slot));
  return QRect(x0, plot.top(), std::max(1, x1 - x0), plot.height());
}

int LogTimeline::BarAtPoint(const QPoint& point) const {
  const QRect plot = PlotRect();
  // The full height of the plot counts, so the space above a low bar still finds it, as does a
  // strip of kPad below the base line.
  if (bars_.empty() || !plot.adjusted(0, 0, 0, kPad).contains(point)) return -1;
  const double slot = static_cast<double>(plot.width()) / BarCount();
  return std::clamp(static_cast<int>((point.x() - plot.left()) / slot), 0, BarCount() - 1);
}

QString LogTimeline::BarText(int bar) const {
  if (bar < 0 || bar >= BarCount()) return {};
  const Bar& b = BarAt(bar);
  const QString days =
      b.from == b.to ? LogDateText(b.from) : LogSay("ID_LOGVIEW_DAY_RANGE", {LogDateText(b.from), LogDateText(b.to)});
  if (b.total == 0) return LogSay("ID_LOGVIEW_DAY_EMPTY", {days});
  QStringList parts;
  for (LogEventKind kind : kLogEventKinds) {
    const std::size_t n = b.perKind[IndexOf(kind)];
    if (n > 0) parts << LogSay("ID_LOGVIEW_KIND_COUNT", {CatalogueText(LogEventKindNameId(kind)), QString::number(n)});
  }
  const QString list = parts.join(CatalogueText("ID_LOGVIEW_LIST_SEPARATOR"));
  // A single event has a wording of its own, without the total, which the list already tells.
  return b.total == 1 ? LogSay("ID_LOGVIEW_DAY_ONE", {days, list})
                      : LogSay("ID_LOGVIEW_DAY_COUNTS", {days, QString::number(b.total), list});
}

void LogTimeline::SetCurrent(int bar) {
  if (bars_.empty()) return;
  // Clamping here lets the key handler pass positions beyond either end.
  current_ = std::clamp(bar, 0, BarCount() - 1);
  const QString text = BarText(current_);
  const QRect at = BarRect(current_);
  QToolTip::showText(mapToGlobal(QPoint(at.center().x(), at.top())), text, this, at);
  // The description is set before the change is announced, so that a reader asking for it gets the
  // new text.
  setAccessibleDescription(text);
  AnnounceChange(this, QAccessible::DescriptionChanged);
  update();
}

bool LogTimeline::event(QEvent* event) {
  // One widget holds many tips, so the text is chosen by position at the moment it is asked for.
  // Outside the bars a tip still showing is removed.
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const int bar = BarAtPoint(help->pos());
    if (bar < 0) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), BarText(bar), this, BarRect(bar));
    }
    return true;
  }
  return QWidget::event(event);
}

void LogTimeline::resizeEvent(QResizeEvent* event) {
  // The number of days per bar depends on the width.
  Layout();
  QWidget::resizeEvent(event);
}

void LogTimeline::keyPressEvent(QKeyEvent* event) {
  if (bars_.empty()) {
    QWidget::keyPressEvent(event);
    return;
  }
  // A page is a twelfth of the bars, 27 of 334, and at least one so the key always has a step.
  const int page = std::max(1, BarCount() / 12);
  // With no bar selected, Left starts past the end and lands on the last bar; the other keys start
  // before the beginning, so Right lands on bar 0.
  const int from = current_ < 0 ? (event->key() == Qt::Key_Left ? BarCount() : -1) : current_;
  switch (event->key()) {
    case Qt::Key_Left: SetCurrent(from - 1); break;
    case Qt::Key_Right: SetCurrent(from + 1); break;
    case Qt::Key_PageUp: SetCurrent(from - page); break;
    case Qt::Key_PageDown: SetCurrent(from + page); break;
    case Qt::Key_Home: SetCurrent(0); break;
    case Qt::Key_End: SetCurrent(BarCount() - 1); break;
    // Keys not used here go on to the base class, which lets the dialog have them.
    default: QWidget::keyPressEvent(event);
  }
}

void LogTimeline::mouseMoveEvent(QMouseEvent* event) {
  const int bar = BarAtPoint(event->position().toPoint());
  // Repaints only when the pointer enters another bar, not on every move.
  if (bar != hovered_) {
    hovered_ = bar;
    update();
  }
  QWidget::mouseMoveEvent(event);
}

void LogTimeline::leaveEvent(QEvent* event) {
  hovered_ = -1;
  update();
  QWidget::leaveEvent(event);
}

void LogTimeline::focusOutEvent(QFocusEvent* event) {
  // Back to the summary for the next visit.
  current_ = -1;
  setAccessibleDescription(summary_);
  update();
  QWidget::focusOutEvent(event);
}

void LogTimeline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& colours = palette();
  const QColor text = colours.color(QPalette::Text);
  painter.fillRect(rect(), colours.color(QPalette::Base));
  painter.setPen(colours.color(QPalette::Mid));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  const QFontMetrics metrics = fontMetrics();
  const QRect plot = PlotRect();

  // The rest of the painting needs a valid span and at least one bar.
  if (bars_.empty()) {
    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter, CatalogueText("ID_LOGVIEW_SUMMARY_EMPTY"));
    return;
  }

  // The legend: the kinds present, each with its shape and name.
  std::array<std::size_t, kLogEventKindCount> present{};
  for (const Bar& bar : bars_)
    for (std::size_t kind = 0; kind < kLogEventKindCount; ++kind) present[kind] += bar.perKind[kind];
  int x = plot.left();
  const int legendY = kPad;
  const int box = metrics.height();
  for (LogEventKind kind : kLogEventKinds) {
    if (present[IndexOf(kind)] == 0) continue;
    const QString name = CatalogueText(LogEventKindNameId(kind));
    PaintLogKindShape(painter, kind, QRectF(x, legendY, box, box), LogKindColour(kind, colours));
    painter.setPen(text);
    painter.drawText(QRect(x + box + 3, legendY, metrics.horizontalAdvance(name) + 1, box), Qt::AlignVCenter, name);
    x += box + 3 + metrics.horizontalAdvance(name) + 14;
  }

  // The scale: 0 and the highest count.
  painter.setPen(text);
  // Reaches half a text line above and below the plot, so the two numbers are centred on the lines
  // they label.
  const QRect labels(kPad, plot.top() - metrics.height() / 2, plot.left() - 2 * kPad, plot.height() + metrics.height());
  painter.drawText(labels, Qt::AlignRight | Qt::AlignTop, QString::number(highest_));
  painter.drawText(labels, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("0"));
  painter.setPen(QPen(colours.color(QPalette::Mid), 1, Qt::DotLine));
  painter.drawLine(plot.left(), plot.top(), plot.right(), plot.top());

  // The bars, stacked from the bottom in the kinds' order; heights rounded on the running sum so the
  // parts of a bar add up to its total.
  std::array<QColor, kLogEventKindCount> fill;
  for (LogEventKind kind : kLogEventKinds) fill[IndexOf(kind)] = LogKindColour(kind, colours);
  // Pixels per event; the minimum of 1 avoids a division by zero.
  const double scale = static_cast<double>(plot.height()) / static_cast<double>(std::max<std::size_t>(highest_, 1));
  for (int i = 0; i < BarCount(); ++i) {
    const Bar& bar = bars_[static_cast<std::size_t>(i)];
    if (bar.total == 0) continue;
    QRect slot = BarRect(i);
    if (slot.width() >= 4) slot.adjust(0, 0, -1, 0);  // a gap between wide bars
    std::size_t sum = 0;
    int bottom = plot.bottom() + 1;
    for (std::size_t kind = 0; kind < kLogEventKindCount; ++kind) {
      if (bar.perKind[kind] == 0) continue;
      sum += bar.perKind[kind];
      // For a plot 100 px high and three kinds with one event each, the tops lie 33, 67 and 100 px
      // up, giving parts of 33, 34 and 33. Rounding each part alone would leave the bar 1 px
      // short.
      const int top = plot.bottom() + 1 - static_cast<int>(std::lround(static_cast<double>(sum) * scale));
      painter.fillRect(QRect(slot.left(), top, slot.width(), bottom - top), fill[kind]);
      bottom = top;
    }
  }
  painter.setPen(text);
  painter.drawLine(plot.left(), plot.bottom() + 1, plot.right(), plot.bottom() + 1);

  // The dates: the first of each month that has room for its label, else the span's ends.
  const int dateY = plot.bottom() + 4;
  int freeFrom = plot.left();
  int labelled = 0;
  const auto xOf = [&](const QDate& date) {
    // A date is placed at the left edge of the bar that holds it: at 3 days per bar, day 31 falls
    // in bar 10, which begins at day 30.
    return BarRect(static_cast<int>(first_.daysTo(date) / daysPerBar_)).left();
  };
  // Over more than three years, years instead of months.
  const int months = first_.daysTo(last_) > 3 * 366 ? 12 : 1;
  // May lie before the first day and is then skipped by the loop: data from 15 March gets its
  // first mark at 1 April.
  const QDate start(first_.year(), months == 12 ? 1 : first_.month(), 1);
  for (QDate month = start; month <= last_; month = month.addMonths(months)) {
    if (month < first_) continue;
    const int at = xOf(month);
    // The tick is drawn even where the label below finds no room.
    painter.drawLine(at, plot.bottom() + 1, at, plot.bottom() + 4);
    const QString label = months == 12 ? QString::number(month.year()) : LogMonthText(month);
    const int width = metrics.horizontalAdvance(label);
    // Skips a label that would touch the previous one or run out of the widget; freeFrom keeps 12
    // px between labels.
    if (at < freeFrom || at + width > rect().right() - kPad) continue;
    painter.drawText(QRect(at + 2, dateY, width + 1, metrics.height()), Qt::AlignLeft | Qt::AlignTop, label);
    freeFrom = at + width + 12;
    ++labelled;
  }
  // One label or none does not show how far the data reaches. The first date is written only if
  // the row has no label yet, the last only if two dates and a gap fit.
  if (labelled < 2) {
    const QString from = LogDateText(first_);
    const QString to = LogDateText(last_);
    const QRect row(plot.left(), dateY, plot.width(), metrics.height());
    if (labelled == 0) painter.drawText(row, Qt::AlignLeft | Qt::AlignTop, from);
    if (first_ != last_ && metrics.horizontalAdvance(from) * 2 + 24 < plot.width())
      painter.drawText(row, Qt::AlignRight | Qt::AlignTop, to);
  }

  // The hovered and the keyboard's bar, outlined in the text colour.
  for (int bar : {hovered_, current_}) {
    if (bar < 0) continue;
    // Dashes mark the keyboard's bar while the widget has the focus, also when the mouse is over
    // the same bar.
    painter.setPen(QPen(text, 1, bar == current_ && hasFocus() ? Qt::DashLine : Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(BarRect(bar).adjusted(-1, -1, 0, 0));
  }
  // On entering by keyboard no bar is selected yet, so a dotted frame shows where the focus is.
  if (hasFocus() && current_ < 0) {
    painter.setPen(QPen(text, 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(2, 2, -3, -3));
  }
}

}  // namespace rle::gui
