#pragma once
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace rle::gui {

// The drive's comment: a memo cut to the bytes the drive keeps, and Update.
class CommentPage final : public QWidget {
  Q_OBJECT

 public:
  explicit CommentPage(QWidget* parent = nullptr);

  void SetTexts();
  // The drive's own comment, editable from now on; not an edit.
  void Load(const QString& text);
  // Empty and read-only, Update off.
  void Clear();
  QString Comment() const;
  void SetUpdateEnabled(bool enabled);
  void ShowContent(bool show);

 signals:
  // The user changed the text (already cut to fit); not sent while a comment is loaded.
  void Edited();
  void UpdateClicked();

 private:
  void TextChanged();

  QLabel* label_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  bool loading_ = false;
};

}  // namespace rle::gui
