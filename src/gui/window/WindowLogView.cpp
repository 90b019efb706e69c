// View Log...: the drive's security log read as drive work and shown in the log dialog.
#include <optional>

#include "app/LanguageCatalogue.h"
#include "gui/dialogs/TForm_LogView.h"
#include "gui/window/TForm_RegisterLE.h"

namespace rle::gui {

void TForm_RegisterLE::ButtonViewLogClick() {
  TKTWSession* session = SelectedSession();
  if (session == nullptr || DriveWorkRunning() || detecting_) return;
  std::optional<SecurityLogModel> log;
  RunWork(Text("ID_READING_LOG"), [&] { log = ReadSecurityLogModel(*session); });
  if (!log) {
    prompter_.Inform(GetCatalogueText("ID_LOGVIEW_READ_FAILED"));
    return;
  }
  auto* dialog = new TForm_LogView(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Save Log in the dialog writes the file as the window's Save Log does.
  dialog->SetSaveLog([this](const QString& fileName) { SaveLogTo(fileName); });
  dialog->ShowLog(std::move(*log));
  dialog->open();
}

}  // namespace rle::gui
