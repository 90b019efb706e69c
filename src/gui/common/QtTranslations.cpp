/*
 * Keeps at most one Qt translator installed and swaps it when the window's language changes,
 * taking the first folder that has a matching file.
 */
#include "gui/common/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace rle::gui {
namespace {

std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

QStringList QtTranslationFolders() {
  return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool UseQtTranslations(std::string_view language) {
  std::unique_ptr<QTranslator>& installed = Installed();
  if (installed) {
    // Removed before it is freed, and before the English check, so that switching to English also
    // drops the old texts.
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  const QString code = QString::fromUtf8(language.data(), static_cast<qsizetype>(language.size())).toLower();
  if (code.isEmpty() || code == QStringLiteral("en")) return true;
  auto translator = std::make_unique<QTranslator>();
  for (const QString& folder : QtTranslationFolders()) {
    if (translator->load(QStringLiteral("qtbase_") + code, folder)) {
      QCoreApplication::installTranslator(translator.get());
      // Qt does not take ownership of an installed translator, so the static pointer keeps it
      // alive.
      installed = std::move(translator);
      return true;
    }
  }
  return false;
}

}  // namespace rle::gui
