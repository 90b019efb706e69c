/*
 * Puts key dialogs on screen without a modal loop and hands them back while they stay open. The
 * session-based functions go through Prepared, which prepares a dialog and then shows it, and they
 * then fill it in through its child widgets or its timer handler. The delete confirmation needs no
 * session and takes its texts directly.
 */
#include "gui/dialogs/DialogShowcase.h"

#include <QLineEdit>
#include <QTreeWidget>

#include "app/LanguageCatalogue.h"

namespace rle::gui {
namespace {

KeyDialogContext ShowcaseContext(TKTWSession& session) {
  KeyDialogContext context;
  context.session = &session;
  // Only the session and these three flags are set; the rest, such as firstKey and clockValid,
  // keeps the context's defaults.
  context.flags = {.ShowReadOnly = true, .ShowAdmin = true, .ShowEffectiveDays = true};
  return context;
}

template <typename Dialog>
std::unique_ptr<Dialog> Prepared(TKTWSession& session, QWidget* parent) {
  auto dialog = std::make_unique<Dialog>(parent);
  // Prepare comes before show, so a refused dialog is destroyed without having appeared.
  if (!session.Succeeded(dialog->Prepare(ShowcaseContext(session)))) return nullptr;
  dialog->show();
  return dialog;
}

}  // namespace

std::unique_ptr<TForm_ICCard> ShowcaseCardDialog(TKTWSession& session, QWidget* parent) {
  auto dialog = Prepared<TForm_ICCard>(session, parent);
  // Calling the handler directly avoids waiting for the timer to fire.
  if (dialog) dialog->TimerCardDetectTimer();
  return dialog;
}

std::unique_ptr<TForm_UserPW> ShowcaseUserPasswordDialog(TKTWSession& session, QWidget* parent) {
  auto dialog = Prepared<TForm_UserPW>(session, parent);
  if (!dialog) return dialog;
  // The same text goes into both fields, so password and confirmation match.
  const QString sample = QStringLiteral("sample-pass");
  for (const char* name : {"MaskEditPassword", "MaskEditPasswordConfirm"})
    if (auto* edit = dialog->findChild<QLineEdit*>(QLatin1String(name))) edit->setText(sample);
  return dialog;
}

std::unique_ptr<TForm_AP> ShowcaseAccessPointDialog(TKTWSession& session, QWidget* parent) {
  auto dialog = Prepared<TForm_AP>(session, parent);
  if (!dialog) return dialog;
  if (auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("ListViewAPRecord"))) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      // When no row has an empty second column, the list's selection stays as it was.
      if (list->topLevelItem(i)->text(1).isEmpty()) {  // not registered yet
        list->setCurrentItem(list->topLevelItem(i));
        break;
      }
    }
  }
  return dialog;
}

std::unique_ptr<TForm_DeleteConfirm> ShowcaseDeleteConfirm(QWidget* parent) {
  auto dialog = std::make_unique<TForm_DeleteConfirm>(parent);
  dialog->Prepare(GetCatalogueText("ID_APP_REGISTER_LE"), GetCatalogueText("ID_COMMENT_USERPW"),
                  "Front desk laptop, second shift", GetCatalogueText("ID_DELETE_UPW"));
  dialog->show();
  return dialog;
}

}  // namespace rle::gui
