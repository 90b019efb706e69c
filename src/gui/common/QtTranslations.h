#pragma once
#include <QString>
#include <string_view>

namespace rle::gui {

// Qt's own texts (standard buttons, the file dialog) in the window's language: loads Qt's
// translation of its base module for a catalogue language ("JA"), replacing the one loaded before.
// It is looked for beside the program (translations/, as the Windows packages bundle it), then where
// Qt keeps its translations. English, or a language Qt has no file for, leaves Qt's own English.
// False when a file was wanted and none could be loaded. GUI thread, with the application running.
bool UseQtTranslations(std::string_view language);

// The folders searched, in order.
QStringList QtTranslationFolders();

}  // namespace rle::gui
