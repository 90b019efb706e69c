/*
 * Builds the save dialogs without showing them, and tells afterwards whether the chosen name is
 * already taken.
 */
#include "gui/common/SaveFileDialog.h"

#include <QFileDialog>

namespace rle::gui {

QFileDialog* MakeSaveFileDialog(QWidget* owner, const QString& objectName, const QStringList& filters,
                                const QString& suffix) {
  auto* dialog = new QFileDialog(owner);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setObjectName(objectName);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters(filters);
  // Added to a name typed without an extension: "drive" becomes "drive.log" in the log dialog.
  dialog->setDefaultSuffix(suffix);
  return dialog;
}

QFileDialog* MakeSaveLogDialog(QWidget* owner) {
  return MakeSaveFileDialog(owner, QStringLiteral("SaveDialog"),
                            {QStringLiteral("Log files (*.log)"), QStringLiteral("Txt files (*.txt)")},
                            QStringLiteral("log"));
}

bool ChosenFileExists(const std::filesystem::path& path) {
  std::error_code ec;
  // The link itself is examined, so a dangling one counts as existing. A failed query other than
  // "not found" also counts as existing.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace rle::gui
