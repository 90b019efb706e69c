/*
 * Builds the page for one kind of key and keeps its buttons in step with the selected row. The
 * constructor leaves Register and Delete off and passes the list's selection changes on as
 * RowChanged; FollowRow, given what the rules allow, then turns at most one of them on. Clicks go
 * out as signals, so the page itself registers or deletes nothing. The kind picks the object names
 * and, in SetTexts, the list's accessible name.
 */
#include "gui/window/pages/KeyPage.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "gui/common/Accessibility.h"
#include "gui/window/KeyListView.h"
#include "gui/window/pages/PageParts.h"

namespace rle::gui {
namespace {

struct KeyPageNames {
  const char* list;
  const char* registerButton;
  const char* deleteButton;
  const char* editButton;
  const char* listNameId;
};

// The kind's numeric value is the index into the table, so the rows must stay in the order of
// KeyKind's values, and a new kind needs a row of its own. There is no range check.
const KeyPageNames& NamesOf(KeyKind kind) {
  static const KeyPageNames kNames[] = {
      {"ListViewNFC", "Button_RegisterICCard", "Button_DeleteICCard", "Button_EditICCard", "ID_ACC_LIST_ICCARD"},
      {"ListViewUser", "Button_RegisterUserPW", "Button_DeleteUserPW", "Button_EditUserPW", "ID_ACC_LIST_UPW"},
      {"ListViewAP", "Button_RegisterAP", "Button_DeleteAP", "Button_EditAP", "ID_ACC_LIST_AP"}};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace

KeyPage::KeyPage(KeyKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  const KeyPageNames& names = NamesOf(kind);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 6);
  list_ = new KeyListView(kind, this);
  list_->setObjectName(QString::fromLatin1(names.list));
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &KeyPage::RowChanged);
  layout->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(22, 6, 0, 0);
  buttons->setSpacing(15);
  registerButton_ = MakeButton(this, names.registerButton);
  deleteButton_ = MakeButton(this, names.deleteButton);
  editButton_ = MakeButton(this, names.editButton);
  connect(registerButton_, &QPushButton::clicked, this, &KeyPage::RegisterClicked);
  connect(deleteButton_, &QPushButton::clicked, this, &KeyPage::DeleteClicked);
  // Delete on a row asks as the Delete button does, and only when that button could be pressed.
  auto* deleteKey = new QShortcut(QKeySequence::Delete, list_, nullptr, nullptr, Qt::WidgetShortcut);
  // A click() on the button runs the same DeleteClicked signal as the mouse does. The enabled
  // state is tested when the key is pressed, so the shortcut follows whatever FollowRow last
  // decided.
  connect(deleteKey, &QShortcut::activated, deleteButton_, [this] {
    if (deleteButton_->isEnabled()) deleteButton_->click();
  });
  buttons->addWidget(registerButton_);
  buttons->addWidget(deleteButton_);
  buttons->addWidget(editButton_);
  buttons->addStretch();
  layout->addLayout(buttons);
  // Edit is never offered.
  editButton_->hide();
  editButton_->setEnabled(false);
  list_->PrefillRows();
  DisableButtons();
}

void KeyPage::SetTexts() {
  SetButtonText(registerButton_, Text("ID_REGISTER"), u'R');
  SetButtonText(deleteButton_, Text("ID_DELETE"), u'D');
  editButton_->setText(Text("ID_EDIT"));
  list_->SetCaptions();
  SetAccessibleTexts(list_, Text(NamesOf(kind_).listNameId), Text("ID_ACC_LIST_DESC"));
}

void KeyPage::HideColumns(const TSettingIni& settings) {
  // Never shown by this tool: the card type and every kind's Read Only.
  if (const int type = list_->ColumnWithText("ID_TYPE"); type >= 0) list_->HideColumn(type);
  list_->HideColumn(list_->ColumnWithText("ID_READ_ONLY"));
  // Without a settings file only the fixed columns above are hidden.
  if (!settings.fileExists) return;
  if (settings.readOnly.present && !settings.readOnly.value) list_->HideColumn(list_->ColumnWithText("ID_READ_ONLY"));
  // Only a value that is present and false hides the two expiry columns; a missing autoErase
  // leaves them shown.
  if (settings.autoErase.present && !settings.autoErase.value) {
    list_->HideColumn(list_->ColumnWithText("ID_EXPIRES"));
    list_->HideColumn(list_->ColumnWithText("ID_EFFECTIVE_DAYS_RESET"));
  }
}

// Both buttons go off first, so with no row selected neither stays on from the previous row.
void KeyPage::FollowRow(bool registerAllowed, bool deleteAllowed) {
  DisableButtons();
  const int row = list_->SelectedRow();
  if (row < 0) return;
  if (list_->RowRegistered(row))
    deleteButton_->setEnabled(deleteAllowed);
  else
    registerButton_->setEnabled(registerAllowed);
}

void KeyPage::DisableButtons() {
  registerButton_->setEnabled(false);
  deleteButton_->setEnabled(false);
}

// Edit is left out on purpose of this loop: setVisible(true) would bring it back.
void KeyPage::ShowContent(bool show) {
  for (QWidget* widget :
       {static_cast<QWidget*>(list_), static_cast<QWidget*>(registerButton_), static_cast<QWidget*>(deleteButton_)})
    widget->setVisible(show);
}

void KeyPage::Redraw(const std::vector<KeyRow>& keys) {
  if (list_->topLevelItemCount() == 0) return;  // not read (locked)
  const int row = list_->SelectedRow();
  // Refilling and reselecting would otherwise emit itemSelectionChanged and so RowChanged. As that
  // is held back, the buttons keep their state here; if the selected row went from free to
  // registered, FollowRow has to be called to switch them.
  const QSignalBlocker blocker(list_);
  list_->FillRows(keys);
  if (row >= 0) list_->SelectRow(row);
}

}  // namespace rle::gui
