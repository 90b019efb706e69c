/*
 * Common part of the key registration dialogs: the comment, the key options, the OK and Cancel
 * buttons and the way a dialog ends. Prepare stores the context, ShowModal runs the dialog, and
 * the first show event calls FormShow and centres the window. Signals from the option widgets lead
 * to small rules that enable or correct other widgets and finally decide whether OK is available.
 * Each ending passes through done, where the aborted_ flag overrides any other result, so an abort
 * holds before, during and after the modal loop.
 */
#include "gui/dialogs/KeyDialogBase.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>

#include "gui/common/Accessibility.h"
#include "gui/common/DriveWork.h"
#include "gui/dialogs/DialogSupport.h"

namespace rle::gui {
namespace {

QCheckBox* NewCheckBox(const char* name, QWidget* parent) {
  auto* box = new QCheckBox(parent);
  box->setObjectName(QLatin1String(name));
  return box;
}

}  // namespace

// The comment edit is created by the caller and handed over here; setParent makes this dialog its
// owner, so it is deleted with the dialog.
TKeyDialogBase::TKeyDialogBase(std::string_view captionId, QLineEdit* commentEdit, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      commentLabel_(new QLabel(this)),
      comment_(commentEdit),
      readOnly_(NewCheckBox("CheckBoxReadOnly", this)),
      admin_(NewCheckBox("CheckBoxAdmin", this)),
      level_(new QComboBox(this)),
      autoErase_(NewCheckBox("CheckBoxAutoErase", this)),
      days_(new QSpinBox(this)),
      daysLabel_(new QLabel(this)),
      autoReset_(NewCheckBox("CheckBoxAutoUpdate", this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)),
      cancel_(new QPushButton(this)) {
  setWindowTitle(CatalogueText(captionId));
  MakeModalToOwner(*this);
  commentLabel_->setObjectName(QStringLiteral("LabelComment"));
  commentLabel_->setBuddy(comment_);
  comment_->setParent(this);
  comment_->setMinimumWidth(360);
  level_->setObjectName(QStringLiteral("ComboBox_Level"));
  level_->addItem(QStringLiteral("A6"));
  level_->hide();
  days_->setObjectName(QStringLiteral("RzNumericEditAutoEraseDiffDays"));
  // Wider than the bounds, so a value typed outside them arrives and is corrected at once.
  days_->setRange(-999999, 999999);
  days_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  days_->setGroupSeparatorShown(true);
  days_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  days_->setAlignment(Qt::AlignRight);
  days_->setMinimumWidth(65);
  daysLabel_->setObjectName(QStringLiteral("LabelDays"));
  ok_->setObjectName(QStringLiteral("ButtonOK"));
  ok_->setDefault(true);
  // OK starts disabled and is enabled only through UpdateOKButton.
  ok_->setEnabled(false);
  cancel_->setObjectName(QStringLiteral("ButtonCancel"));
  // Without this, Enter would press Cancel while it has the focus, instead of the default OK.
  cancel_->setAutoDefault(false);

  connect(comment_, &QLineEdit::textChanged, this, &TKeyDialogBase::LimitComment);
  connect(admin_, &QCheckBox::toggled, this, [this](bool on) { level_->setEnabled(on); });
  connect(autoErase_, &QCheckBox::toggled, this, [this] { EffectiveDaysRule(); });
  connect(days_, &QSpinBox::valueChanged, this, [this] { DaysRule(); });
  connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
}

ResultCode TKeyDialogBase::Prepare(const KeyDialogContext& context) {
  // This value is also what a call without a session returns, after PrepareWithoutSession has run.
  ResultCode code = kResultFailed;
  OnGuiThread([&] {
    if (context.session == nullptr) {
      PrepareWithoutSession();
      return;
    }
    // No detection or scan for a dialog that will never be shown: ShowModal ends it with Abort.
    if (aborted_) {
      // Success lets the caller go on to ShowModal, which is where the abort is reported.
      code = kResultSuccess;
      return;
    }
    context_ = context;
    code = PrepareOnGui();
  });
  return code;
}

ModalResult TKeyDialogBase::ShowModal() {
  // Stays Abort when the dialog was ended before it could be shown, because exec is then skipped.
  ModalResult result = ModalResult::Abort;
  OnGuiThread([&] {
    if (!aborted_) result = ToModalResult(exec());
  });
  return result;
}

void TKeyDialogBase::Abort() {
  // The flag is set before closing because done reads it. On a dialog not yet visible the flag
  // alone does the work: Prepare and ShowModal check it.
  aborted_ = true;
  if (isVisible()) CloseWith(ModalResult::Abort);
}

void TKeyDialogBase::showEvent(QShowEvent* event) {
  // A dialog can receive several show events, for instance after being hidden; the set-up and the
  // centring happen only at the first, so a moved window keeps its place.
  if (!shown_) {
    shown_ = true;
    FormShow();
    CentreOnScreen(*this);
  }
  QDialog::showEvent(event);
}

void TKeyDialogBase::ShowOptions() {
  commentLabel_->setText(CatalogueText("ID_COMMENT"));
  // Alt mnemonics, the same letters in both languages ("キャンセル(&C)").
  SetButtonText(readOnly_, CatalogueText("ID_READ_ONLY"), u'R');
  SetButtonText(admin_, CatalogueText("ID_ADMIN"), u'A');
  SetButtonText(autoErase_, CatalogueText("ID_EFFECTIVE_DAYS"), u'E');
  daysLabel_->setText(CatalogueText("ID_DAYS_3YEARS"));
  SetButtonText(autoReset_, CatalogueText("ID_EFFECTIVE_DAYS_RESET"), u'U');
  SetButtonText(ok_, QStringLiteral("OK"), u'O');
  SetButtonText(cancel_, CatalogueText("ID_CANCEL"), u'C');
  SetAccessibleTexts(comment_, CatalogueText("ID_COMMENT"));
  SetAccessibleTexts(days_, CatalogueText("ID_EFFECTIVE_DAYS"), CatalogueText("ID_DAYS_3YEARS"));
  SetAccessibleTexts(level_, CatalogueText("ID_LEVEL"));
  // This limit counts UTF-16 units, not bytes, so it is only a first bound. LimitComment enforces
  // the byte limit for text whose characters take more than one byte.
  comment_->setMaxLength(static_cast<int>(kMaxKeyCommentBytes));
  SetOptionsEnabled(false);
  UpdateOKButton();
}

// Resets the options as well as enabling or disabling them: each call with a session clears the
// comment and puts the ticks and days back to their starting values. Call it when the dialog
// changes state, not to refresh it, or the user's entries are lost.
void TKeyDialogBase::SetOptionsEnabled(bool enable) {
  if (context_.session == nullptr) return;
  const KeyOptionFlags& flags = context_.flags;
  commentLabel_->setEnabled(enable);
  comment_->setEnabled(enable);
  comment_->clear();

  readOnly_->setVisible(flags.ShowReadOnly);
  readOnly_->setEnabled(enable);
  readOnly_->setChecked(false);

  admin_->setVisible(flags.ShowAdmin);
  if (context_.firstKey) {  // the first key of a drive is always an administrator key
    admin_->setEnabled(false);
    // The tick is set even though the box is disabled, because Choice reads the tick and not the
    // enabled state.
    admin_->setChecked(true);
  } else if (context_.sessionLevel == 1) {
    // At session level 1 the admin box is unticked and locked, whatever `enable` says. In the
    // remaining case it starts ticked and the user may change it.
    admin_->setEnabled(false);
    admin_->setChecked(false);
  } else {
    admin_->setEnabled(enable);
    admin_->setChecked(true);
  }
  level_->hide();

  ResetExtraOptions(enable);

  autoErase_->setVisible(flags.ShowEffectiveDays);
  // Effective days cannot be switched on without a valid clock, even when the other options are
  // enabled.
  autoErase_->setEnabled(enable && context_.clockValid);
  autoErase_->setChecked(false);
  days_->setVisible(flags.ShowEffectiveDays);
  days_->setValue(0);
  daysLabel_->setVisible(flags.ShowEffectiveDays);
  autoReset_->setVisible(flags.ShowEffectiveDays);
  autoReset_->setChecked(false);

  // Called explicitly because setChecked and setValue emit nothing when the value stays the same,
  // and the dependent widgets must still be brought in line.
  EffectiveDaysRule();
  if (enable) comment_->setFocus();
}

void TKeyDialogBase::EffectiveDaysRule() {
  // The days can be edited only while the box is ticked, the option is shown and DaysAllowed
  // agrees.
  const bool on = autoErase_->isChecked() && context_.flags.ShowEffectiveDays && DaysAllowed();
  days_->setEnabled(on);
  daysLabel_->setEnabled(on);
  DaysRule();
}

void TKeyDialogBase::DaysRule() {
  const int value = days_->value();
  const int kept = ClampEffectiveDays(value);
  if (kept != value) {
    days_->setValue(kept);  // changes the value again, which runs this rule once more
    // The nested call has already set Auto Reset and the OK button for the corrected value, so
    // nothing is left to do here.
    return;
  }
  // A disabled Auto Reset keeps its tick, and registration takes it as it is.
  autoReset_->setEnabled(autoErase_->isChecked() && kept != 0 && DaysAllowed());
  UpdateOKButton();
}

// Ticking effective days with 0 days blocks OK, since a period is then still to be entered. With
// the box unticked the days are ignored and Ready alone decides.
void TKeyDialogBase::UpdateOKButton() { ok_->setEnabled(Ready() && (!autoErase_->isChecked() || days_->value() != 0)); }

void TKeyDialogBase::LimitComment(const QString& text) {
  const std::u16string kept = LimitCommentBytes(Utf16View(text));
  // Comparing sizes detects a cut. setText emits textChanged and so runs this once more; the
  // shortened text then fits, the sizes agree and the recursion ends.
  if (kept.size() != static_cast<std::size_t>(text.size()))
    comment_->setText(QString::fromUtf16(kept.data(), static_cast<qsizetype>(kept.size())));
}

// Takes the widgets as they stand, including hidden or disabled ones. The days are passed on even
// when effectiveDays is false, so a reader must check that flag first.
KeyOptionChoice TKeyDialogBase::Choice() const {
  KeyOptionChoice choice;
  choice.comment = ToUtf8(comment_->text());
  choice.effectiveDays = autoErase_->isChecked();
  choice.days = days_->value();
  choice.autoReset = autoReset_->isChecked();
  choice.readOnly = readOnly_->isChecked();
  choice.admin = admin_->isChecked();
  return choice;
}

// Runs the registration as drive work and closes the dialog with its outcome: Ok on success, No
// for any other code. An abort that arrives during the work still wins, because done replaces the
// result.
void TKeyDialogBase::FinishRegistration(const std::function<ResultCode()>& registration) {
  // A drive change during an earlier step (the access point's login test) ends it here.
  if (aborted_) {
    CloseWith(ModalResult::Abort);
    return;
  }
  ResultCode code = kResultFailed;
  RunDriveWork(windowTitle(), [&] { code = registration(); });
  CloseWith(code == kResultSuccess ? ModalResult::Ok : ModalResult::No);
}

bool TKeyDialogBase::RegistrationAgreed(const RegistrationArguments& arguments) {
  const std::string question = RegistrationQuestion(context_, arguments);
  // An empty question means there is nothing to confirm, so registration goes on without a message
  // box.
  if (question.empty()) return true;
  DialogPrompter prompter(this, "ID_APP_REGISTER_LE");
  return prompter.Confirm(question) == PromptAnswer::Ok;
}

void TKeyDialogBase::OnCancel() { CloseWith(ModalResult::Cancel); }

void TKeyDialogBase::reject() { OnCancel(); }  // Esc and a window manager's close go through Cancel

void TKeyDialogBase::done(int result) {
  // Closing runs before the base class ends the dialog, whatever the result is.
  Closing();
  // Once aborted, no later step may turn the result into a key the flow would go on with.
  QDialog::done(aborted_ ? static_cast<int>(ModalResult::Abort) : result);
}

void TKeyDialogBase::AddOptionRows(QBoxLayout& layout, QLayout* passwordRow, QWidget* besideAutoReset) {
  // Indents the lower rows so that they line up with the check box's text: an indicator of 13
  // pixels and a spacing of 6 give 19.
  const int indent =
      style()->pixelMetric(QStyle::PM_IndicatorWidth) + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
  layout.addWidget(commentLabel_);
  layout.addWidget(comment_);

  auto* adminRow = new QHBoxLayout;
  adminRow->addWidget(admin_);
  adminRow->addWidget(level_);
  adminRow->addSpacing(24);
  adminRow->addWidget(readOnly_);
  adminRow->addStretch();
  layout.addLayout(adminRow);
  // Both the password row and the widget beside Auto Reset are optional; null leaves them out.
  if (passwordRow != nullptr) layout.addLayout(passwordRow);

  layout.addWidget(autoErase_);
  auto* daysRow = new QHBoxLayout;
  daysRow->addSpacing(indent);
  daysRow->addWidget(days_);
  daysRow->addWidget(daysLabel_);
  daysRow->addStretch();
  layout.addLayout(daysRow);

  auto* resetRow = new QHBoxLayout;
  resetRow->addSpacing(indent);
  resetRow->addWidget(autoReset_);
  resetRow->addStretch();
  if (besideAutoReset != nullptr) resetRow->addWidget(besideAutoReset);
  layout.addLayout(resetRow);
}

void TKeyDialogBase::AddButtonRow(QBoxLayout& layout) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  ok_->setMinimumWidth(75);
  cancel_->setMinimumWidth(75);
  row->addWidget(ok_);
  row->addWidget(cancel_);
  layout.addSpacing(4);
  layout.addLayout(row);
  layout.setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog that still grows with its texts
}

}  // namespace rle::gui
