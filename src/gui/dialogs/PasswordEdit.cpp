#include "gui/dialogs/PasswordEdit.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <string>

#include "gui/dialogs/DialogSupport.h"
#include "support/Text.h"

namespace rle::gui {
namespace {

// What a screen reader learns of a password box: its name and how many characters it holds, never
// the characters (Qt's own line edit gives them out while the text is shown in clear). No text
// interface, so no character can be read by offset either.
class PasswordAccessible final : public QAccessibleWidget {
 public:
  explicit PasswordAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText), edit_(edit) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.passwordEdit = true;
    state.editable = !edit_->isReadOnly();
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Value: return {};
      case QAccessible::Description: return CatalogueText("ID_ACC_PASSWORD_CHARS").arg(edit_->text().size());
      default: return QAccessibleWidget::text(kind);
    }
  }

 private:
  QLineEdit* edit_;
};

QAccessibleInterface* PasswordAccessibleFactory(const QString&, QObject* object) {
  if (auto* edit = qobject_cast<TPasswordEdit*>(object)) return new PasswordAccessible(edit);
  return nullptr;
}

}  // namespace

TPasswordEdit::TPasswordEdit(QWidget* parent) : QLineEdit(parent) {
  // Before any interface of a password box is asked for (interfaces are cached per object).
  static const bool installed = [] {
    QAccessible::installFactory(&PasswordAccessibleFactory);
    return true;
  }();
  (void)installed;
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
  setAccessibleName(CatalogueText("ID_ACC_VIEW_PASSWORD"));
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
