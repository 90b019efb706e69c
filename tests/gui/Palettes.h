#pragma once
// The palettes the colour tests read the window and dialogs under: the light default, a dark one and
// a black, white and yellow high-contrast one.
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <memory>

#include "gui/common/Accessibility.h"

namespace rle::guitest {

inline QPalette LightPalette() {
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  return fusion->standardPalette();
}

inline QPalette DarkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(45, 45, 48));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::Button, QColor(55, 55, 58));
  dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  dark.setColor(QPalette::Highlight, QColor(38, 79, 120));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  return dark;
}

inline QPalette HighContrastPalette() {
  QPalette contrast;
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
    contrast.setColor(role, Qt::black);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    contrast.setColor(role, Qt::white);
  contrast.setColor(QPalette::Highlight, Qt::yellow);
  contrast.setColor(QPalette::HighlightedText, Qt::black);
  return contrast;
}

// The three palettes as QtTest data rows, in a column "palette".
inline void AddPaletteRows() {
  QTest::addColumn<QPalette>("palette");
  QTest::newRow("light") << LightPalette();
  QTest::newRow("dark") << DarkPalette();
  QTest::newRow("high contrast") << HighContrastPalette();
}

// Prints the ratio and fails below WCAG's 4.5:1.
inline bool ReadableText(const char* what, const QColor& text, const QColor& background) {
  const double ratio = gui::ContrastRatio(text, background);
  qInfo("%-28s %s on %s: %.2f:1", what, qPrintable(text.name()), qPrintable(background.name()), ratio);
  return ratio >= gui::kMinimumContrast;
}

}  // namespace rle::guitest
