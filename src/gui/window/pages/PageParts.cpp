/*
 * Creates the named widgets the pages share, colours alert labels and turns catalogue ids into Qt
 * strings.
 */
#include "gui/window/pages/PageParts.h"

#include "app/LanguageCatalogue.h"
#include "gui/common/Accessibility.h"

namespace rle::gui {

QPushButton* MakeButton(QWidget* parent, const char* name, int width) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setMinimumSize(width, 25);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

void MakeAlertLabel(QLabel* label, bool bold) {
  FollowPalette(label, [label] {
    // The colour is worked out from the parent's palette, the background the label is read
    // against; a label without a parent falls back to the default palette.
    const QPalette page = label->parentWidget() != nullptr ? label->parentWidget()->palette() : QPalette();
    SetTextColour(label, AlertColour(page));
  });
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
}

// The length is passed along because a string_view need not end in a null character.
QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Text(std::string_view id) { return Utf8(GetCatalogueText(id)); }

}  // namespace rle::gui
