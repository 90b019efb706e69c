#include "gui/window/Pictures.h"

#include <QDir>
#include <QFile>

namespace rle::gui {

QIcon GuiPicture(const QString& name) {
  const QString vector = QStringLiteral(":/gui/") + name + QStringLiteral(".svg");
  if (QFile::exists(vector)) return QIcon(vector);
  // name-16.png, name-32.png, ...: the icon picks the size nearest to what it is drawn at.
  QIcon icon;
  const QDir folder(QStringLiteral(":/gui"));
  for (const QString& file : folder.entryList({name + QStringLiteral("-*.png")}, QDir::Files))
    icon.addFile(folder.filePath(file));
  return icon;
}

}  // namespace rle::gui
