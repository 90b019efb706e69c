/*
 * Lets the user edit a drive's comment within a byte limit and reports edits and the update click
 * as signals. Every change of the memo, typed or loaded, passes through TextChanged, which trims
 * it and disables the button. The page never enables the button itself; its owner does that with
 * SetUpdateEnabled. The memo is read-only until Load and again after Clear.
 */
#include "gui/window/pages/CommentPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <string>

#include "gui/common/Accessibility.h"
#include "gui/window/pages/PageParts.h"
#include "app/flows/DialogRules.h"

namespace rle::gui {
namespace {

// Counted in UTF-8 bytes, not characters: 360 ASCII letters fit, but only 180 two-byte or 120
// three-byte characters.
constexpr std::size_t kCommentBytes = 360;

// The memo's text cut by whole characters until its UTF-8 form fits, as the key dialogs cut theirs.
QString TrimToBytes(const QString& text, std::size_t limit) {
  const std::u16string kept = LimitUtf8Bytes(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())),
      limit);
  return QString::fromUtf16(kept.data(), static_cast<qsizetype>(kept.size()));
}

}  // namespace

CommentPage::CommentPage(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(50, 14, 50, 0);
  label_ = MakeLabel(this, "Label_SSDComment");
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(QStringLiteral("MemoComment"));
  memo_->setFixedHeight(114);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  connect(memo_, &QPlainTextEdit::textChanged, this, &CommentPage::TextChanged);
  updateButton_ = MakeButton(this, "Button_UpdateSSDComment");
  connect(updateButton_, &QPushButton::clicked, this, &CommentPage::UpdateClicked);
  layout->addWidget(label_);
  layout->addSpacing(4);
  layout->addWidget(memo_);
  layout->addSpacing(10);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 0, 0, 0);
  row->addWidget(updateButton_);
  row->addStretch();
  layout->addLayout(row);
  layout->addStretch();
  updateButton_->setEnabled(false);
  memo_->setReadOnly(true);
}

void CommentPage::SetTexts() {
  SetButtonText(updateButton_, Text("ID_UPDATE"), u'U');
  label_->setText(Text("ID_COMMENT_SSD"));
  SetAccessibleTexts(memo_, Text("ID_COMMENT_SSD"), Text("ID_ACC_MEMO_DESC"));
}

void CommentPage::TextChanged() {
  const QString text = memo_->toPlainText();
  const QString trimmed = TrimToBytes(text, kCommentBytes);
  if (trimmed != text) {
    // Without the blocker, setPlainText would call this method again and Edited would be emitted
    // twice. Setting the text puts the cursor at the start, hence the move to the end.
    const QSignalBlocker blocker(memo_);
    memo_->setPlainText(trimmed);
    memo_->moveCursor(QTextCursor::End);
  }
  // Comes before Edited, so a listener that enables the button in answer to the signal has the
  // last word.
  updateButton_->setEnabled(false);
  if (!loading_) emit Edited();
}

// The memo's signal stays on here because TextChanged has to trim a loaded text too; loading_ only
// keeps it from counting as an edit.
void CommentPage::Load(const QString& text) {
  loading_ = true;
  memo_->setPlainText(text);
  loading_ = false;
  memo_->setReadOnly(false);
}

void CommentPage::Clear() {
  {
    // Clearing is not an edit, so the signal is blocked. TextChanged then doesn't run, and the
    // button has to be disabled by hand below.
    const QSignalBlocker blocker(memo_);
    memo_->clear();
  }
  updateButton_->setEnabled(false);
  memo_->setReadOnly(true);
}

QString CommentPage::Comment() const { return memo_->toPlainText(); }

void CommentPage::SetUpdateEnabled(bool enabled) { updateButton_->setEnabled(enabled); }

void CommentPage::ShowContent(bool show) {
  for (QWidget* widget :
       {static_cast<QWidget*>(memo_), static_cast<QWidget*>(label_), static_cast<QWidget*>(updateButton_)})
    widget->setVisible(show);
}

}  // namespace rle::gui
