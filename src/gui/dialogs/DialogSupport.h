#pragma once
#include <QString>
#include <string>
#include <string_view>

#include "app/Prompter.h"
#include "app/flows/KeyDialog.h"

class QWidget;

namespace rle::gui {

// The text of a catalogue entry in the current language.
QString CatalogueText(std::string_view id);

// The text of a widget as the flows take it (UTF-8) and back.
std::string ToUtf8(const QString& text);
QString FromUtf8(std::string_view text);

// The UTF-16 text of a QString without copying it.
std::u16string_view Utf16View(const QString& text);

// Modal to the window that owns the dialog (and so to the main window), not to the whole program: the
// virtual drive's tool window stays usable while a dialog waits, as a person's hands on a real drive
// do. Without an owner, modal to the program.
void MakeModalToOwner(QWidget& dialog);

// A message box with OK only, no icon, owned by `owner` and captioned with the catalogue text of
// `captionId`. Any thread: it is shown on the GUI thread.
void ShowMessage(QWidget* owner, std::string_view captionId, const QString& text);

// Tells the user through message boxes owned by one dialog (the access point's login test).
class DialogPrompter final : public Prompter {
 public:
  DialogPrompter(QWidget* owner, std::string_view captionId) : owner_(owner), captionId_(captionId) {}
  PromptAnswer Confirm(std::string_view text) override;
  void Inform(std::string_view text) override;

 private:
  QWidget* owner_;
  std::string_view captionId_;
};

// The modal result a dialog's exec() returned.
ModalResult ToModalResult(int code);

// Places a dialog at the centre of its screen.
void CentreOnScreen(QWidget& dialog);

}  // namespace rle::gui
