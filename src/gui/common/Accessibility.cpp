/*
 * Gives widgets the texts and announcements that assistive technology reads, and derives colours
 * that stay readable on the palette in use. The colour functions try a series of blends and
 * measure each one with ContrastRatio, taking the first that reaches kMinimumContrast and falling
 * back to a palette colour. They depend only on their arguments, so a widget must run them again
 * when its palette changes, which FollowPalette arranges. The announcement observer is the one
 * state shared across calls.
 */
#include "gui/common/Accessibility.h"

#include <QAbstractButton>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace rle::gui {
namespace {

std::function<void(QWidget*, QAccessible::Event)>& Observer() {
  static std::function<void(QWidget*, QAccessible::Event)> observer;
  return observer;
}

// Undoes the sRGB transfer curve for one channel in 0..1, because luminance weights apply to
// linear light: 0.5 becomes about 0.214.
double Channel(double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); }

QColor Blend(const QColor& from, const QColor& to, double amount) {
  const auto mix = [amount](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * amount)); };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

class PaletteFollower final : public QObject {
 public:
  // The widget is the parent, so it frees the follower, and eventFilter recognises its own widget
  // by comparing with parent().
  PaletteFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), apply_(std::move(apply)) {
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::PaletteChange && !applying_) {
      applying_ = true;  // the colours set here change the palette once more
      apply_();
      applying_ = false;
    }
    // The event is never consumed, so the widget still handles its own palette change.
    return false;
  }

 private:
  std::function<void()> apply_;
  bool applying_ = false;
};

}  // namespace

void FollowPalette(QWidget* widget, std::function<void()> apply) {
  // Runs before the filter exists, so the palette changes made by this first call do not trigger a
  // second one. What `apply` captures must live as long as the widget.
  apply();
  new PaletteFollower(widget, std::move(apply));
}

void SetTextColour(QWidget* label, const QColor& colour) {
  // Skipping an equal colour avoids a needless palette change event.
  if (label->palette().color(QPalette::WindowText) == colour) return;
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

QString WithMnemonic(const QString& text, QChar key) {
  QString escaped = text;
  escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
  // One character beyond ASCII is enough for the appended form: "Löschen" with L gives
  // "Löschen(&L)". An ASCII text without the letter gets it too: "Open" with S gives "Open(&S)".
  const bool latin = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
  if (latin) {
    const qsizetype at = escaped.indexOf(key, 0, Qt::CaseInsensitive);
    if (at >= 0) return escaped.insert(at, QLatin1Char('&'));
  }
  return escaped + QStringLiteral("(&") + key.toUpper() + QLatin1Char(')');
}

void SetButtonText(QAbstractButton* button, const QString& text, QChar key) {
  button->setText(WithMnemonic(text, key));
  button->setAccessibleName(text);
}

void SetAccessibleTexts(QWidget* widget, const QString& name, const QString& description) {
  widget->setAccessibleName(name);
  widget->setAccessibleDescription(description);
}

void AnnounceChange(QWidget* widget, QAccessible::Event kind) {
  if (Observer()) Observer()(widget, kind);
  QAccessibleEvent event(widget, kind);
  QAccessible::updateAccessibility(&event);
}

void SetAnnouncementObserver(std::function<void(QWidget*, QAccessible::Event)> observer) {
  Observer() = std::move(observer);
}

double RelativeLuminance(const QColor& colour) {
  // Converted first so that a colour held in another model, such as HSV, is measured by its RGB
  // channels; alpha plays no part.
  const QColor rgb = colour.toRgb();
  return 0.2126 * Channel(rgb.redF()) + 0.7152 * Channel(rgb.greenF()) + 0.0722 * Channel(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Step 0 is the colour itself, so one that already passes comes back unchanged. Pure red on white
// with black text measures about 4.0, then 4.4 at 5 %, and is accepted at 10 % with 4.8. If no
// step passes, the text colour is returned whatever its contrast.
QColor ReadableOn(const QColor& colour, const QColor& background, const QColor& text) {
  // Toward the palette's own text colour, which is readable on its background by design.
  for (int step = 0; step <= 20; ++step) {
    const QColor candidate = Blend(colour, text, step / 20.0);
    if (ContrastRatio(candidate, background) >= kMinimumContrast) return candidate;
  }
  return text;
}

QColor AlertColour(const QPalette& palette) {
  return ReadableOn(QColor(255, 0, 0), palette.color(QPalette::Window), palette.color(QPalette::WindowText));
}

QColor TintedRowColour(const QPalette& palette) {
  // On white this is RGB(240, 255, 240): 6 % of the way to pure green.
  const QColor base = palette.color(QPalette::Base);
  const QColor text = palette.color(QPalette::Text);
  // The strongest tint comes first, so the row stands out as far as the text allows; if none
  // passes, the row stays untinted.
  for (double amount = 0.06; amount > 0.0; amount -= 0.01) {
    const QColor tinted = Blend(base, QColor(0, 255, 0), amount);
    if (ContrastRatio(text, tinted) >= kMinimumContrast) return tinted;
  }
  return base;
}

// Shading toward the text colour costs contrast, so the shade weakens from 20 % until the text is
// readable. A window grey of 240 with black text starts at 192.
QColor UnselectedTabColour(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window);
  const QColor text = palette.color(QPalette::WindowText);
  // On the default light palette this is nearly silver, the designed colour.
  for (double amount = 0.2; amount > 0.0; amount -= 0.05) {
    const QColor shaded = Blend(window, text, amount);
    if (ContrastRatio(text, shaded) >= kMinimumContrast) return shaded;
  }
  return window;
}

}  // namespace rle::gui
