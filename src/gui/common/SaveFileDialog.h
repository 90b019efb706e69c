#pragma once
#include <QString>
#include <QStringList>
#include <filesystem>

class QFileDialog;
class QWidget;

namespace rle::gui {

// The program's save dialog: Qt's own (the same on every system and in the user's language), modal
// to its window only so that the virtual drive's tool window stays usable, asking before an existing
// file is replaced. Made on the heap and not deleted on close: its owner may go while it waits.
QFileDialog* MakeSaveFileDialog(QWidget* owner, const QString& objectName, const QStringList& filters,
                                const QString& suffix);
// Save Log's dialog: a log file or a text file.
QFileDialog* MakeSaveLogDialog(QWidget* owner);

// Whether a file the save dialog chose exists now (a link counts): then the dialog asked before
// replacing it, and otherwise the file is only made new.
bool ChosenFileExists(const std::filesystem::path& path);

}  // namespace rle::gui
