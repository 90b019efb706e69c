#pragma once
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <string_view>

namespace rle::gui {

// The pieces every page is made of: buttons and labels with their object names, red alert lines,
// catalogue texts.
QPushButton* MakeButton(QWidget* parent, const char* name, int width = 75);
QLabel* MakeLabel(QWidget* parent, const char* name);
// Red, as readable as any text on the palette of the page it sits on.
void MakeAlertLabel(QLabel* label, bool bold);
QString Utf8(std::string_view text);
QString Text(std::string_view id);

}  // namespace rle::gui
