/*
 * Shared helpers for the dialogs: text conversion between Qt and the standard strings, message
 * boxes, modality, result codes and centring. Message boxes run inside OnGuiThread, so the flows
 * may ask or tell from another thread and still get the answer as a plain return value.
 */
#include "gui/dialogs/DialogSupport.h"

#include <QMessageBox>
#include <QScreen>
#include <QWidget>

#include "app/LanguageCatalogue.h"
#include "gui/common/DriveWork.h"

namespace rle::gui {

QString CatalogueText(std::string_view id) { return FromUtf8(GetCatalogueText(id)); }

std::string ToUtf8(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// The length is passed along because a string_view need not end in a null character.
QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The view points into the QString's own buffer, so it must not outlive the string or be used
// after the string changes.
std::u16string_view Utf16View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

void MakeModalToOwner(QWidget& dialog) {
  // Set this before the dialog is shown; Qt does not apply a new modality to a window already
  // visible.
  dialog.setWindowModality(dialog.parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
}

void ShowMessage(QWidget* owner, std::string_view captionId, const QString& text) {
  OnGuiThread([&] {
    QMessageBox box(QMessageBox::NoIcon, CatalogueText(captionId), text, QMessageBox::Ok, owner);
    MakeModalToOwner(box);
    box.exec();
  });
}

PromptAnswer DialogPrompter::Confirm(std::string_view text) {
  PromptAnswer answer = PromptAnswer::Cancel;
  OnGuiThread([&] {
    QMessageBox box(QMessageBox::NoIcon, CatalogueText(captionId_), FromUtf8(text),
                    QMessageBox::Ok | QMessageBox::Cancel, owner_);
    MakeModalToOwner(box);
    // Closing the box without OK counts as Cancel.
    answer = box.exec() == QMessageBox::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
  });
  return answer;
}

void DialogPrompter::Inform(std::string_view text) { ShowMessage(owner_, captionId_, FromUtf8(text)); }

ModalResult ToModalResult(int code) {
  switch (static_cast<ModalResult>(code)) {
    case ModalResult::Ok:
    case ModalResult::Cancel:
    case ModalResult::Abort:
    case ModalResult::No: return static_cast<ModalResult>(code);
    default: return ModalResult::Cancel;  // closed some other way: nothing was done
  }
}

void CentreOnScreen(QWidget& dialog) {
  const QScreen* screen = dialog.screen();
  if (screen == nullptr) return;
  // The size must be settled first, since the position depends on it: 400 wide on an area 1920
  // wide starting at 0 gives x = 760.
  dialog.adjustSize();
  const QRect area = screen->availableGeometry();
  dialog.move(area.x() + (area.width() - dialog.width()) / 2, area.y() + (area.height() - dialog.height()) / 2);
}

}  // namespace rle::gui
