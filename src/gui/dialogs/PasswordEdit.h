#pragma once
#include <QLineEdit>
#include <QToolButton>

#include "support/SecureRandom.h"

namespace rle::gui {

// A password box: shows "*" for each character, offers no clipboard (no copy, cut, drag or context
// menu, also while the text is shown in clear), and can hand its text over and wipe it.
class TPasswordEdit final : public QLineEdit {
  Q_OBJECT

 public:
  explicit TPasswordEdit(QWidget* parent = nullptr);

  // The text in the host's ANSI code page, in a buffer that wipes itself.
  SecretString AnsiSecret() const;
  // Empties the box and overwrites the last buffer that held its text.
  void Wipe();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// The press-and-hold view button at the right end of a password box: the text shows in clear while
// the left button is held down; on release the stars return and the box takes the focus.
class TViewPasswordButton final : public QToolButton {
  Q_OBJECT

 public:
  TViewPasswordButton(QLineEdit& edit, QWidget* parent);

 private:
  QLineEdit& edit_;
};

}  // namespace rle::gui
