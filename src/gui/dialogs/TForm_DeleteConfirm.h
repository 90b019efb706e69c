#pragma once
#include <QDialog>
#include <QString>
#include <string_view>

#include "app/flows/KeyDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace rle::gui {

// Asks to confirm the deletion of one key: its whole comment, read-only, under a label naming the
// key kind, and a question. OK gives Ok; Cancel, Esc and the close box give Cancel.
class TForm_DeleteConfirm final : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_DeleteConfirm(QWidget* parent = nullptr);
  // UTF-8 texts: the window title, the comment's label, the comment, the question.
  void Prepare(std::string_view title, std::string_view commentLabel, std::string_view comment,
               std::string_view question);
  ModalResult ShowModal();
  // The drive changed: an open dialog closes with Abort, one not yet shown returns Abort at once.
  void Abort();

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  QLabel* commentLabel_;
  QLineEdit* comment_;
  QLabel* question_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QString title_;
  bool aborted_ = false;
};

}  // namespace rle::gui
