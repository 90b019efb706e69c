/*
 * Shows a key's comment with a question and returns the user's choice as a ModalResult. Prepare
 * sets the texts and has to come before ShowModal, which runs the dialog and converts its result
 * code. OK, reject and Abort all end it through done() with a ModalResult value. aborted_ is never
 * reset, so an aborted dialog returns Abort from every later ShowModal too.
 */
#include "gui/dialogs/TForm_DeleteConfirm.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/common/Accessibility.h"
#include "gui/common/DriveWork.h"
#include "gui/dialogs/DialogSupport.h"

namespace rle::gui {

TForm_DeleteConfirm::TForm_DeleteConfirm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      commentLabel_(new QLabel(QStringLiteral("Comment"), this)),
      comment_(new QLineEdit(this)),
      question_(new QLabel(QStringLiteral("Delete"), this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)),
      cancel_(new QPushButton(this)) {
  setObjectName(QStringLiteral("TForm_DeleteConfirm"));
  MakeModalToOwner(*this);
  commentLabel_->setObjectName(QStringLiteral("LabelComment"));
  comment_->setObjectName(QStringLiteral("EditComment"));
  // Read-only and shown whole: no length limit, which would cut the text it is given.
  comment_->setReadOnly(true);
  comment_->setFocusPolicy(Qt::NoFocus);
  comment_->setMinimumWidth(360);
  question_->setObjectName(QStringLiteral("LabelConfirmMessage"));
  ok_->setObjectName(QStringLiteral("ButtonOK"));
  ok_->setDefault(true);
  ok_->setMinimumWidth(75);
  cancel_->setObjectName(QStringLiteral("ButtonCancel"));
  cancel_->setAutoDefault(false);
  cancel_->setMinimumWidth(75);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addWidget(commentLabel_);
  layout->addWidget(comment_);
  layout->addWidget(question_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  // The window follows its content's size, so longer translated texts widen it, and the user
  // cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Cancel, Esc and the close box all reject.
  connect(ok_, &QPushButton::clicked, this, [this] { done(static_cast<int>(ModalResult::Ok)); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm_DeleteConfirm::Prepare(std::string_view title, std::string_view commentLabel, std::string_view comment,
                                  std::string_view question) {
  // Held until showEvent, which puts it on the window.
  title_ = FromUtf8(title);
  commentLabel_->setText(FromUtf8(commentLabel));
  comment_->setText(FromUtf8(comment));
  // setText leaves the cursor at the end, which would scroll a long comment to its tail; this
  // shows its start.
  comment_->setCursorPosition(0);
  question_->setText(FromUtf8(question));
  commentLabel_->setBuddy(comment_);
  SetAccessibleTexts(comment_, commentLabel_->text());
  SetButtonText(ok_, QStringLiteral("OK"), u'O');
  SetButtonText(cancel_, CatalogueText("ID_CANCEL"), u'C');
}

// Overridden because QDialog's own reject() ends with Qt's Rejected code, not a ModalResult value.
void TForm_DeleteConfirm::reject() { done(static_cast<int>(ModalResult::Cancel)); }

void TForm_DeleteConfirm::showEvent(QShowEvent* event) {
  setWindowTitle(title_);
  CentreOnScreen(*this);
  QDialog::showEvent(event);
}

ModalResult TForm_DeleteConfirm::ShowModal() {
  // The answer when exec() is skipped.
  ModalResult result = ModalResult::Abort;
  OnGuiThread([&] {
    // The flag is tested on the GUI thread, right before exec().
    if (!aborted_) result = ToModalResult(exec());
  });
  return result;
}

void TForm_DeleteConfirm::Abort() {
  aborted_ = true;
  // An open dialog needs done() to end its exec(); for one not yet shown the flag alone is enough.
  if (isVisible()) done(static_cast<int>(ModalResult::Abort));
}

}  // namespace rle::gui
