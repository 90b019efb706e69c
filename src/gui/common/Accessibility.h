#pragma once
#include <QAccessible>
#include <QColor>
#include <QPalette>
#include <QString>
#include <functional>

class QAbstractButton;
class QWidget;

namespace rle::gui {

// The name and description a screen reader reads for a control (an empty description: none).
void SetAccessibleTexts(QWidget* widget, const QString& name, const QString& description = {});

// `text` with an Alt+`key` mnemonic: "&Register" where the letter is in an English text, "登録(&R)"
// appended to a text in another script. A "&" of the text itself stays a "&".
QString WithMnemonic(const QString& text, QChar key);
// Sets a button's text with its mnemonic; its accessible name stays the plain text.
void SetButtonText(QAbstractButton* button, const QString& text, QChar key);

// Tells assistive technology that the text of `widget` changed, so that a screen reader says it.
void AnnounceChange(QWidget* widget, QAccessible::Event kind = QAccessible::NameChanged);
// Tests see every announcement here (an empty function: none are seen).
void SetAnnouncementObserver(std::function<void(QWidget*, QAccessible::Event)> observer);

// WCAG's relative luminance and contrast ratio (1..21).
double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& a, const QColor& b);

// The least contrast a text must keep against its background (WCAG AA for normal text).
inline constexpr double kMinimumContrast = 4.5;

// `colour` moved toward the palette's text colour until it reaches the minimum contrast on
// `background`: a hue that stays readable on light, dark and high-contrast palettes.
QColor ReadableOn(const QColor& colour, const QColor& background, const QColor& text);
// The alert red for a palette, readable on its Window colour.
QColor AlertColour(const QPalette& palette);
// Every other row of a list: the Base colour tinted green, the Text colour still readable on it.
QColor TintedRowColour(const QPalette& palette);
// Runs `apply` now and whenever the palette of `widget` changes (a new application palette reaches
// widgets one by one, parents first, so each widget derives its colours on its own change).
void FollowPalette(QWidget* widget, std::function<void()> apply);
// Sets the WindowText of `label` to `colour` unless it has it already.
void SetTextColour(QWidget* label, const QColor& colour);

// The background of a tab that is not selected: set off from Window, WindowText readable on it.
QColor UnselectedTabColour(const QPalette& palette);

}  // namespace rle::gui
