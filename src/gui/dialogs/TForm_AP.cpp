/*
 * Lists the access points the drive's scan finds and registers the one the user picks.
 * PrepareOnGui fills rows_ and gives each list item its index there; SelectedRow leads from the
 * selection back to that row, and the options, Ready and OnOk all rest on it. OnOk writes the
 * password into the session's scan entry, asks for agreement, has the drive test the password if
 * the box is ticked, and only then registers. Once written, the password is wiped from the entry
 * on each return.
 */
#include "gui/dialogs/TForm_AP.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <QTreeWidget>

#include "gui/common/Accessibility.h"
#include "gui/common/DriveWork.h"
#include "gui/dialogs/PasswordEdit.h"
#include "protocol/records/KeyRegistration.h"

namespace rle::gui {
namespace {

// The order must match the header labels set in the constructor, since these values are used as
// column indexes.
enum Column { kNumber, kRegistered, kSsid, kPassword, kRssi };
constexpr int kSsidWidth = 180;
constexpr int kRssiWidth = 70;

// The login test's messages, held back once a drive change aborted the dialog: its flow ends
// without a word.
class UnlessAbortedPrompter final : public Prompter {
 public:
  UnlessAbortedPrompter(Prompter& inner, const TKeyDialogBase& dialog) : inner_(inner), dialog_(dialog) {}
  PromptAnswer Confirm(std::string_view text) override {
    // An aborted dialog answers Cancel without asking.
    return Aborted() ? PromptAnswer::Cancel : inner_.Confirm(text);
  }
  void Inform(std::string_view text) override {
    if (!Aborted()) inner_.Inform(text);
  }

 private:
  bool Aborted() const {
    bool aborted = false;
    // The flag is the dialog's, so it is read by way of OnGuiThread; prompts come from within the
    // drive work.
    OnGuiThread([&] { aborted = dialog_.Aborted(); });
    return aborted;
  }
  Prompter& inner_;
  const TKeyDialogBase& dialog_;
};

// A function of its own because the base constructor needs the finished edit before this class has
// any members.
QLineEdit* CommentEdit() {
  auto* edit = new QLineEdit;
  edit->setObjectName(QStringLiteral("EditAPComment"));
  return edit;
}

}  // namespace

TForm_AP::TForm_AP(QWidget* parent)
    : TKeyDialogBase("ID_AP_REGISTRATION", CommentEdit(), parent),
      list_(new QTreeWidget(this)),
      usePassword_(new QCheckBox(this)),
      password_(new TPasswordEdit(this)),
      viewPassword_(new TViewPasswordButton(*password_, this)),
      tryLabel_(new QLabel(this)),
      prompter_(this, "ID_AP_REGISTRATION") {
  setObjectName(QStringLiteral("TForm_AP"));
  list_->setObjectName(QStringLiteral("ListViewAPRecord"));
  list_->setColumnCount(5);
  list_->setHeaderLabels({QStringLiteral("No."), QStringLiteral("Registered"), QStringLiteral("SSID"),
                          QStringLiteral("PW"), QStringLiteral("RSSI")});
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->header()->setSectionsClickable(false);
  list_->header()->setSectionsMovable(false);
  list_->header()->setStretchLastSection(false);
  list_->setColumnWidth(kNumber, 35);
  list_->setColumnWidth(kRegistered, 60);
  // The RSSI column is never shown; the SSID column takes its width.
  list_->setColumnWidth(kSsid, kSsidWidth + kRssiWidth);
  list_->setColumnWidth(kPassword, 40);
  list_->setColumnHidden(kRssi, true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setMinimumHeight(233);

  usePassword_->setObjectName(QStringLiteral("CheckBoxPassword"));
  password_->setObjectName(QStringLiteral("MaskEditPassword"));
  // This limit counts characters, while the drive's counts bytes. In a double-byte code page 20
  // characters can take 40 bytes, so OnOk checks again after the conversion.
  password_->setMaxLength(static_cast<int>(kMaxApPasswordLength));
  password_->setMinimumWidth(280 - 22);
  viewPassword_->setObjectName(QStringLiteral("BitBtnViewPW"));
  tryLabel_->setObjectName(QStringLiteral("LabelTryAPPW"));
  QFont bold = tryLabel_->font();
  bold.setBold(true);
  tryLabel_->setFont(bold);
  tryLabel_->hide();

  auto* passwordRow = new QHBoxLayout;
  passwordRow->setSpacing(2);
  passwordRow->addWidget(usePassword_);
  passwordRow->addSpacing(8);
  passwordRow->addWidget(password_, 1);
  passwordRow->addWidget(viewPassword_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  AddOptionRows(*layout, passwordRow, tryLabel_);
  AddButtonRow(*layout);

  connect(list_, &QTreeWidget::itemSelectionChanged, this, &TForm_AP::RowChanged);
  // Only a click explains why a registered row cannot be used; moving through the list with the
  // arrow keys brings up no message.
  connect(list_, &QTreeWidget::itemClicked, this, &TForm_AP::ListViewAPRecordClick);
  // setChecked() does not emit clicked, so ResetExtraOptions can set the box without running this
  // handler.
  connect(usePassword_, &QCheckBox::clicked, this, &TForm_AP::CheckBoxPasswordClick);
  // Blue, as readable as any text on the dialog's palette.
  FollowPalette(tryLabel_, [this] {
    SetTextColour(tryLabel_, ReadableOn(QColor(0, 0, 255), palette().color(QPalette::Window),
                                        palette().color(QPalette::WindowText)));
  });
  FollowPalette(list_, [this] { ColourRows(); });
}

void TForm_AP::ColourRows() {
  const QColor tint = TintedRowColour(list_->palette());
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    for (int column = 0; column < list_->columnCount(); ++column) {
      // Rows 0, 2, 4 and so on are tinted; the others get an empty brush, which lets the list's
      // own background show.
      item->setBackground(column, row % 2 == 0 ? QBrush(tint) : QBrush());
      item->setForeground(column, list_->palette().color(QPalette::Text));
    }
  }
}

ResultCode TForm_AP::PrepareOnGui() {
  list_->clear();
  // Emptied with the list, so that a failed scan leaves no rows behind for an index to reach.
  rows_.clear();
  TKTWSession& session = *context_.session;
  // Stays a failure unless the scan below replaces it.
  ResultCode code = kResultFailed;
  // Some seconds on the drive: the window keeps painting under a busy cursor.
  RunDriveWork(windowTitle(), [&] {
    code = session.ScanAccessPoints();
    // Rows are read only after a successful scan. The list items are built after the work has
    // ended, from rows_ alone.
    if (session.Succeeded(code)) rows_ = ApScanRows(session);
  });
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const ApScanRow& row = rows_[i];
    auto* item = new QTreeWidgetItem(list_);
    item->setText(kNumber, QString::number(row.number));
    item->setText(kRegistered, row.registered ? QStringLiteral("X") : QString());
    item->setText(kSsid, FromUtf8(row.ssid));
    item->setText(kPassword, row.needsPassword ? CatalogueText("ID_NEED_APPW") : QString());
    item->setText(kRssi, QString::number(row.rssi));
    // The index into rows_, which is neither the number shown nor row.entry, the index into the
    // session's scan list.
    item->setData(kNumber, Qt::UserRole, static_cast<int>(i));
  }
  ColourRows();
  return code;
}

void TForm_AP::FormShow() {
  SetButtonText(usePassword_, CatalogueText("ID_PASSWORD"), u'P');
  tryLabel_->setText(CatalogueText("ID_TRY_AP_PW_LOGIN"));
  tryLabel_->hide();
  // Must come before FitListWidth, which measures this header's text.
  list_->headerItem()->setText(kRegistered, CatalogueText("ID_REGISTERED"));
  SetAccessibleTexts(list_, CatalogueText("ID_ACC_AP_LIST"));
  SetAccessibleTexts(password_, CatalogueText("ID_PASSWORD"));
  SetAccessibleTexts(viewPassword_, CatalogueText("ID_ACC_VIEW_PASSWORD"));
  FitListWidth();
  ShowOptions();
}

void TForm_AP::FitListWidth() {
  QHeaderView& header = *list_->header();
  // At least 60, more when the translated header needs it. At 60 the visible columns add up to 35
  // + 60 + 250 + 40 = 385, before the frame and scroll bar.
  list_->setColumnWidth(kRegistered, std::max(60, header.sectionSizeHint(kRegistered)));
  int width = 0;
  for (int column = 0; column < list_->columnCount(); ++column)
    if (!list_->isColumnHidden(column)) width += list_->columnWidth(column);
  // Every column in view, also with a vertical scroll bar.
  list_->setMinimumWidth(width + 2 * list_->frameWidth() + list_->verticalScrollBar()->sizeHint().width());
}

// The pointer leads into rows_ and holds only until the next PrepareOnGui.
const ApScanRow* TForm_AP::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return nullptr;
  const int index = selected.front()->data(kNumber, Qt::UserRole).toInt();
  if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return nullptr;
  return &rows_[static_cast<std::size_t>(index)];
}

// An access point the drive already holds cannot be chosen: its row leaves the options off.
bool TForm_AP::Ready() const {
  const ApScanRow* row = SelectedRow();
  return row != nullptr && !row->registered;
}

void TForm_AP::RowChanged() {
  // Selection signals can arrive while no session is set; there is nothing to choose then.
  if (context_.session == nullptr) return;
  const ApScanRow* row = SelectedRow();
  // A new access point resets the comment, the password and the options.
  SetOptionsEnabled(row != nullptr && !row->registered);
  UpdateOKButton();
}

void TForm_AP::ListViewAPRecordClick() {
  const ApScanRow* row = SelectedRow();
  if (context_.session == nullptr || row == nullptr || !row->registered) return;
  ShowMessage(this, "ID_AP_REGISTRATION", CatalogueText("ID_AP_ALREADY_REGISTERED"));
}

void TForm_AP::ResetExtraOptions(bool enable) {
  const ApScanRow* row = SelectedRow();
  // Three cases: an access point that needs a password has the box ticked and locked; an open one
  // has it unticked but free to tick; with the options off, everything is disabled.
  const bool needed = enable && row != nullptr && row->needsPassword;
  usePassword_->setEnabled(enable && !needed);
  usePassword_->setChecked(needed);
  password_->setEnabled(needed);
  viewPassword_->setEnabled(needed);
  // A password typed for one access point must not carry over to the next.
  password_->Wipe();
}

void TForm_AP::CheckBoxPasswordClick(bool checked) {
  password_->setEnabled(checked);
  viewPassword_->setEnabled(checked);
  if (checked) {
    password_->setFocus();
  } else {
    password_->Wipe();
  }
}

void TForm_AP::OnOk() {
  const ApScanRow* row = SelectedRow();
  if (context_.session == nullptr || row == nullptr || !Ready()) {
    CloseWith(ModalResult::No);
    return;
  }
  TKTWSession& session = *context_.session;
  // A reference into the session's own list: what is written here is what the test and the
  // registration use.
  ApScanEntry& entry = session.ScanList()[static_cast<std::size_t>(row->entry)];
  const bool tested = usePassword_->isChecked();
  {
    // The inner block ends this copy's life before any question or drive work. Without a tick it
    // is empty, and so overwrites whatever password the entry held.
    const SecretString password = tested ? password_->AnsiSecret() : SecretString();
    // The drive takes 32 bytes; a longer password would always fail its test without a hint.
    if (!ApPasswordFitsDrive(password.View())) {
      ShowMessage(this, "ID_AP_REGISTRATION", CatalogueText("ID_AP_PW_TOO_LONG"));
      password_->setFocus();
      return;
    }
    // From here on the entry holds the password, so each return below has to wipe it first.
    SetScanEntryPassword(entry, password.View());
  }
  const RegistrationArguments arguments = DeriveRegistration(context_, Choice());
  // Asked before the login test, so that declining sends nothing at all.
  if (!RegistrationAgreed(arguments)) {
    SecureWipe(entry.ApPassword, sizeof entry.ApPassword);
    return;
  }
  // Without a tick the test is skipped and the registration follows directly.
  if (tested && !VerifyApPassword(entry)) {
    SecureWipe(entry.ApPassword, sizeof entry.ApPassword);
    // A drive change during the test could not close the dialog while the drive work held input.
    if (Aborted()) CloseWith(ModalResult::Abort);
    return;  // the dialog stays open as it was
  }
  const int slot = context_.slot;
  // The lambda borrows entry and arguments, so it has to run before this call returns; the wipe
  // comes after it for the same reason.
  FinishRegistration([&] {
    return session.RegisterAccessPoint(slot, &entry, arguments.comment, arguments.seconds, arguments.options);
  });
  SecureWipe(entry.ApPassword, sizeof entry.ApPassword);
}

bool TForm_AP::VerifyApPassword(ApScanEntry& entry) {
  tryLabel_->show();
  // Paints at once instead of waiting for the event loop, so the label is there before the drive
  // work starts.
  tryLabel_->repaint();
  bool verified = false;
  TKTWSession& session = *context_.session;
  // "Incorrect password." comes from inside the test, in a box owned by this dialog.
  UnlessAbortedPrompter prompter(prompter_, *this);
  // The qualified name is needed: plain VerifyApPassword would find this method, not the flow's
  // function.
  RunDriveWork(tryLabel_->text(), [&] { verified = rle::VerifyApPassword(session, entry, prompter); });
  tryLabel_->hide();
  return verified;
}

void TForm_AP::Closing() { password_->Wipe(); }

}  // namespace rle::gui
