#include "gui/window/DiagnosisPresenter.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <filesystem>

#include "gui/common/DriveWork.h"
#include "gui/common/SaveFileDialog.h"
#include "gui/controller/DriveController.h"
#include "gui/dialogs/TForm_Diagnosis.h"

namespace rle::gui {

DiagnosisPresenter::DiagnosisPresenter(DriveController& controller, QWidget* owner)
    : QObject(owner), controller_(controller), owner_(owner) {}

QWidget* DiagnosisPresenter::Dialog() const { return dialog_.data(); }

void DiagnosisPresenter::Diagnose() {
  if (controller_.Busy() || dialog_ != nullptr) return;
  controller_.Diagnose();
  if (!controller_.LastDiagnosis()) return;
  auto* dialog = new TForm_Diagnosis(owner_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->ShowDiagnosis(*controller_.LastDiagnosis());
  connect(dialog, &TForm_Diagnosis::RunAgainRequested, this, [this, dialog] {
    if (DriveWorkRunning()) return;
    controller_.Diagnose();
    if (controller_.LastDiagnosis()) dialog->ShowDiagnosis(*controller_.LastDiagnosis());
  });
  connect(dialog, &TForm_Diagnosis::SaveReportRequested, this, &DiagnosisPresenter::AskAndSaveReport);
  dialog_ = dialog;
  dialog->open();
}

void DiagnosisPresenter::AskAndSaveReport() {
  if (controller_.Busy()) return;
  // On the heap and watched: the diagnosis dialog it belongs to deletes itself when closed, and
  // may be closed while this one waits.
  QPointer<QFileDialog> dialog =
      MakeSaveFileDialog(dialog_ != nullptr ? dialog_.data() : owner_, QStringLiteral("SaveReportDialog"),
                         {QStringLiteral("Report files (*.json)")}, QStringLiteral("json"));
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  dialog->setDirectory(folder.isEmpty() ? QDir::homePath() : folder);
  dialog->selectFile(QStringLiteral("registerle-report.json"));
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (dialog == nullptr) return;  // its owner went while it was open
  const QStringList files = dialog->selectedFiles();
  delete dialog.data();
  if (!accepted || files.isEmpty()) return;
  // The dialog's diagnosis is fresh enough: the report holds what the user saw.
  const std::filesystem::path chosen(files.first().toStdU16String());
  controller_.SaveReportTo(chosen, ChosenFileExists(chosen), dialog_ != nullptr);
}

}  // namespace rle::gui
