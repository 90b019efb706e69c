// View Log...: the drive's security log read as drive work and shown in the log dialog.
#include "gui/common/SaveFileDialog.h"
#include "gui/controller/DriveController.h"
#include "gui/dialogs/TForm_LogView.h"
#include "gui/window/TForm_RegisterLE.h"

namespace rle::gui {

void TForm_RegisterLE::ViewLogClick() {
  std::optional<SecurityLogModel> log = controller_->ReadLog();
  if (!log) return;
  auto* dialog = new TForm_LogView(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Save Log in the dialog writes the file as the window's Save Log does.
  dialog->SetSaveLog([this](const QString& fileName) {
    const std::filesystem::path file(fileName.toStdU16String());
    controller_->SaveLogTo(file, ChosenFileExists(file));
  });
  dialog->ShowLog(std::move(*log));
  dialog->open();
}

}  // namespace rle::gui
