#include "gui/dialogs/PasswordEdit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <string>

#include "gui/dialogs/DialogSupport.h"
#include "support/Text.h"

namespace rle::gui {

TPasswordEdit::TPasswordEdit(QWidget* parent) : QLineEdit(parent) {
  setEchoMode(QLineEdit::Password);
  setDragEnabled(false);
  setContextMenuPolicy(Qt::NoContextMenu);
}

SecretString TPasswordEdit::AnsiSecret() const {
  const QString held = text();
  std::string ansi = Utf16ToAnsi(Utf16View(held));
  SecretString secret(ansi);
  SecureWipe(ansi);
  return secret;
}

void TPasswordEdit::Wipe() {
  QString held = text();  // shares the box's buffer
  // Replacing the text (unlike clear(), which records the removed characters for undo) lets go of
  // the buffer and drops the undo history.
  setText(QString());
  if (held.isDetached()) SecureWipe(held.data(), static_cast<std::size_t>(held.size()) * sizeof(QChar));
}

void TPasswordEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TPasswordEdit::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

TViewPasswordButton::TViewPasswordButton(QLineEdit& edit, QWidget* parent) : QToolButton(parent), edit_(edit) {
  setText(QStringLiteral("\u25C9"));  // an eye
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  // QAbstractButton reacts to the left button only.
  connect(this, &QToolButton::pressed, this, [this] { edit_.setEchoMode(QLineEdit::Normal); });
  connect(this, &QToolButton::released, this, [this] {
    edit_.setEchoMode(QLineEdit::Password);
    edit_.setFocus();
  });
}

}  // namespace rle::gui
