/*
 * Shows the window's modal dialogs and questions, and keeps drive changes held while they run.
 * RunModal records the dialog and a way to end it, holds changes, runs it, then undoes both; the
 * prompter's own boxes reach the same Hold through its modal watch. Key dialogs differ:
 * MakeKeyDialog only builds and records one, and its caller runs it. AbortOpenDialog, called while
 * a dialog is up, uses what was recorded. There is one record, so a second dialog started inside
 * the first would overwrite it.
 */
#include "gui/window/WindowDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QAbstractButton>
#include <QMessageBox>

#include "app/LanguageCatalogue.h"
#include "gui/common/DriveWork.h"
#include "gui/common/SaveFileDialog.h"

#ifdef RLE_HAVE_GUI_DIALOGS
#include "gui/dialogs/TForm_AP.h"
#include "gui/dialogs/TForm_DeleteConfirm.h"
#include "gui/dialogs/TForm_ICCard.h"
#include "gui/dialogs/TForm_UserPW.h"
#endif

namespace rle::gui {
namespace {

#ifdef RLE_HAVE_GUI_DIALOGS
// The program's own registration dialog of a kind, and how to end it from outside.
template <typename Form>
std::unique_ptr<KeyDialog> MakeForm(QWidget* parent, std::function<void()>& abort) {
  // The abort function keeps a bare pointer while the caller gets ownership, so it may be called
  // only as long as the form exists. AbortOpenDialog checks openDialog_ first for that reason.
  auto form = std::make_unique<Form>(parent);
  abort = [f = form.get()] { f->Abort(); };
  return form;
}
#endif

}  // namespace

WindowDialogs::WindowDialogs(QWidget* owner, KeyDialogFactory makeKeyDialog, ConfirmerFactory makeDeletionConfirmer)
    : owner_(owner),
      prompter_(owner),
      makeKeyDialog_(std::move(makeKeyDialog)),
      makeDeletionConfirmer_(std::move(makeDeletionConfirmer)) {
  prompter_.SetModalWatch([this](bool open) { Hold(open); });
}

void WindowDialogs::HoldChangesOf(DriveController* controller) { controller_ = controller; }

// Does nothing until a controller is set. Each hold is matched by a release, so the controller
// should not be exchanged while a dialog is open.
void WindowDialogs::Hold(bool open) {
  if (controller_ == nullptr) return;
  if (open)
    controller_->HoldDriveChanges();
  else
    controller_->ReleaseDriveChanges();
}

void WindowDialogs::RunModal(QWidget* dialog, std::function<void()> abort, const std::function<void()>& run) {
  // Recorded before run(), which blocks in the dialog's own event loop: an abort can only arrive
  // from inside that loop.
  openDialog_ = dialog;
  abortOpenDialog_ = std::move(abort);
  Hold(true);
  run();
  openDialog_ = nullptr;
  abortOpenDialog_ = nullptr;
  Hold(false);
}

std::optional<std::filesystem::path> WindowDialogs::AskSaveLogFile() {
  // The owner is the dialog's parent and may delete it while exec() runs. The guarded pointer
  // turns null then, both here and in the abort function's copy.
  QPointer<QFileDialog> dialog = MakeSaveLogDialog(owner_);
  bool accepted = false;
  RunModal(
      dialog,
      [dialog] {
        if (dialog) dialog->reject();
      },
      [&] { accepted = dialog->exec() == QDialog::Accepted; });
  if (dialog == nullptr) return std::nullopt;  // its owner went while it was open
  // Read before the dialog is deleted on the next line. Without that delete it would stay with its
  // parent until the owner goes.
  const QStringList files = dialog->selectedFiles();
  delete dialog.data();
  if (!accepted || files.isEmpty()) return std::nullopt;
  return std::filesystem::path(files.first().toStdU16String());
}

WindowDialogs::CommentChoice WindowDialogs::AskAboutEditedComment() {
  QMessageBox box(owner_);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowModality(Qt::WindowModal);
  box.setWindowTitle(QString::fromStdString(GetCatalogueText("ID_APP_REGISTER_LE")));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(GetCatalogueText("ID_COMMENT_NOT_SAVED_ASK")));
  box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  int answer = QMessageBox::Cancel;
  // Ending the box from outside clicks its Cancel button, so exec() returns Cancel just as if the
  // user had chosen it.
  RunModal(
      &box, [&box] { box.button(QMessageBox::Cancel)->click(); }, [&] { answer = box.exec(); });
  switch (answer) {
    case QMessageBox::Save: return CommentChoice::Save;
    case QMessageBox::Discard: return CommentChoice::Discard;
    default: return CommentChoice::Cancel;
  }
}

// Forgets the previous key dialog, then asks the factory; the program's own form is built only
// when there is no factory or it returned null. The result is null when neither gives a dialog.
std::unique_ptr<KeyDialog> WindowDialogs::MakeKeyDialog(KeyKind kind) {
  openDialog_ = nullptr;
  abortOpenDialog_ = nullptr;
  std::unique_ptr<KeyDialog> dialog;
  if (makeKeyDialog_) dialog = makeKeyDialog_(kind, owner_);
#ifdef RLE_HAVE_GUI_DIALOGS
  if (!dialog) {
    switch (kind) {
      case KeyKind::Card: dialog = MakeForm<TForm_ICCard>(owner_, abortOpenDialog_); break;
      case KeyKind::UserPassword: dialog = MakeForm<TForm_UserPW>(owner_, abortOpenDialog_); break;
      case KeyKind::AccessPoint: dialog = MakeForm<TForm_AP>(owner_, abortOpenDialog_); break;
    }
  }
#endif
  // A KeyDialog need not be a widget. One that isn't leaves openDialog_ null, and AbortOpenDialog
  // then cannot end it.
  if (auto* widget = dynamic_cast<QWidget*>(dialog.get())) {
    openDialog_ = widget;
    // MakeForm has already set the abort for the program's own forms. A factory's QDialog is ended
    // through done() instead, with Abort as its result code.
    if (!abortOpenDialog_)
      if (auto* asDialog = qobject_cast<QDialog*>(widget))
        abortOpenDialog_ = [asDialog] { asDialog->done(static_cast<int>(ModalResult::Abort)); };
  }
  return dialog;
}

bool WindowDialogs::AbortOpenDialog() {
  // Both the recorded dialog and a pending question are tried, and the result is true when either
  // was ended.
  bool ended = false;
  if (openDialog_ && abortOpenDialog_) {
    abortOpenDialog_();
    ended = true;
  }
  // A question of the flow (the first key's, a deletion's) can no longer be answered for this drive.
  if (prompter_.CancelQuestion()) ended = true;
  return ended;
}

ModalResult WindowDialogs::ConfirmDeletion(std::string_view title, std::string_view commentLabel,
                                           std::string_view comment, std::string_view question) {
  // Cancel stands unless a dialog answers otherwise, so a deletion needs an explicit answer.
  ModalResult result = ModalResult::Cancel;
  // The block uses the caller's texts and result by reference, so OnGuiThread has to wait until it
  // has run.
  OnGuiThread([&] {
    std::unique_ptr<DeletionConfirmer> confirmer;
    if (makeDeletionConfirmer_) confirmer = makeDeletionConfirmer_(owner_);
#ifdef RLE_HAVE_GUI_DIALOGS
    if (!confirmer) {
      auto dialog = std::make_unique<TForm_DeleteConfirm>(owner_);
      dialog->Prepare(title, commentLabel, comment, question);
      RunModal(
          dialog.get(), [d = dialog.get()] { d->Abort(); }, [&] { result = dialog->ShowModal(); });
      return;
    }
#endif
    // The last resort asks through the prompter, whose modal watch does the holding; neither this
    // nor a factory's confirmer passes through RunModal.
    if (!confirmer) confirmer = std::make_unique<PrompterDeletionConfirmer>(prompter_);
    result = confirmer->ConfirmDeletion(title, commentLabel, comment, question);
  });
  return result;
}

}  // namespace rle::gui
