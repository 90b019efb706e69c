#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/Prompter.h"

class QMessageBox;

namespace rle::gui {

// Message boxes of the program: owned by a window, captioned with the program's name, OK or OK and
// Cancel, no icon. Usable from drive work: the box is shown on the GUI thread.
class QtPrompter final : public Prompter {
 public:
  explicit QtPrompter(QWidget* owner = nullptr) : owner_(owner) {}
  PromptAnswer Confirm(std::string_view text) override;
  void Inform(std::string_view text) override;
  // Told (GUI thread) when a box opens (true) and closes (false).
  void SetModalWatch(std::function<void(bool open)> watch) { watch_ = std::move(watch); }
  // A question on show is answered Cancel; false when none is. A message stays to be read.
  bool CancelQuestion();

 private:
  PromptAnswer Show(std::string_view text, bool question);
  QPointer<QWidget> owner_;
  std::function<void(bool open)> watch_;
  QPointer<QMessageBox> question_;
};

}  // namespace rle::gui
