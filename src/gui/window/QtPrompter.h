#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/Prompter.h"

namespace rle::gui {

// Message boxes of the program: owned by a window, captioned with the program's name, OK or OK and
// Cancel, no icon. Usable from drive work: the box is shown on the GUI thread.
class QtPrompter final : public Prompter {
 public:
  explicit QtPrompter(QWidget* owner = nullptr) : owner_(owner) {}
  PromptAnswer Confirm(std::string_view text) override;
  void Inform(std::string_view text) override;

 private:
  PromptAnswer Show(std::string_view text, bool question);
  QPointer<QWidget> owner_;
};

}  // namespace rle::gui
