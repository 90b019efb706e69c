/*
 * Shows a modal message box and turns the button pressed into an answer. Confirm and Inform both
 * go through Show, which has the box run on the GUI thread. CancelQuestion ends an open question
 * by clicking its Cancel button.
 */
#include "gui/window/QtPrompter.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "app/LanguageCatalogue.h"
#include "gui/common/DriveWork.h"

namespace rle::gui {

PromptAnswer QtPrompter::Confirm(std::string_view text) { return Show(text, true); }

void QtPrompter::Inform(std::string_view text) { Show(text, false); }

bool QtPrompter::CancelQuestion() {
  if (question_ == nullptr) return false;
  question_->button(QMessageBox::Cancel)->click();
  return true;
}

PromptAnswer QtPrompter::Show(std::string_view text, bool question) {
  PromptAnswer answer = PromptAnswer::Cancel;
  const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // The lambda uses this call's locals by reference, so it must have finished before OnGuiThread
  // returns.
  OnGuiThread([&] {
    QMessageBox box(owner_.data());
    box.setObjectName(QStringLiteral("MessageBox"));
    // Modal to its window only: the virtual drive's tool window stays usable meanwhile.
    box.setWindowModality(owner_ ? Qt::WindowModal : Qt::ApplicationModal);
    box.setWindowTitle(QString::fromStdString(GetCatalogueText("ID_APP_REGISTER_LE")));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setStandardButtons(question ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(question ? QMessageBox::Cancel : QMessageBox::Ok);
    // Only a question is remembered, never a message. The QPointer becomes null by itself when the
    // box goes out of scope.
    if (question) question_ = &box;
    if (watch_) watch_(true);
    answer = box.exec() == QMessageBox::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
    if (watch_) watch_(false);
  });
  return question ? answer : PromptAnswer::Ok;
}

}  // namespace rle::gui
