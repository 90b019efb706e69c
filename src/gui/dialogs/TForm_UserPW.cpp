/*
 * Takes a password typed twice and registers it in the slot held by context_. The controls open in
 * steps: a valid password opens the confirm box, the first match opens the options, and the OK
 * button is updated after each edit. quiet_ mutes both change handlers while the code itself
 * empties the boxes. OnOk takes the password out as a SecretString for the session, and Closing
 * wipes both boxes.
 */
#include "gui/dialogs/TForm_UserPW.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "gui/common/Accessibility.h"
#include "gui/dialogs/DialogSupport.h"
#include "gui/dialogs/PasswordEdit.h"

namespace rle::gui {
namespace {

QLineEdit* CommentEdit() {
  auto* edit = new QLineEdit;
  edit->setObjectName(QStringLiteral("EditUserComment"));
  return edit;
}

// The row has no parent yet; addLayout in the constructor takes ownership of it.
QLayout* PasswordRow(QLineEdit* edit, QWidget* view) {
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  row->addWidget(edit, 1);
  row->addWidget(view);
  return row;
}

}  // namespace

// Each view button is given its edit by reference, so the edit has to be made before the button.
TForm_UserPW::TForm_UserPW(QWidget* parent)
    : TKeyDialogBase("ID_UPW_REGISTRATION", CommentEdit(), parent),
      passwordLabel_(new QLabel(this)),
      password_(new TPasswordEdit(this)),
      viewPassword_(new TViewPasswordButton(*password_, this)),
      confirmLabel_(new QLabel(this)),
      confirm_(new TPasswordEdit(this)),
      viewConfirm_(new TViewPasswordButton(*confirm_, this)),
      detail_(new QLabel(this)) {
  setObjectName(QStringLiteral("TForm_UserPW"));
  passwordLabel_->setObjectName(QStringLiteral("LabelPassword"));
  passwordLabel_->setBuddy(password_);
  password_->setObjectName(QStringLiteral("MaskEditPassword"));
  password_->setMinimumWidth(387 - 22);
  viewPassword_->setObjectName(QStringLiteral("BitBtnViewPW"));
  confirmLabel_->setObjectName(QStringLiteral("LabelConfirmPassword"));
  confirmLabel_->setBuddy(confirm_);
  confirm_->setObjectName(QStringLiteral("MaskEditPasswordConfirm"));
  confirm_->setMaxLength(static_cast<int>(kMaxUserPasswordLength));
  viewConfirm_->setObjectName(QStringLiteral("BitBtnViewConfPW"));
  detail_->setObjectName(QStringLiteral("LabelPWDetail"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(passwordLabel_);
  layout->addLayout(PasswordRow(password_, viewPassword_));
  layout->addWidget(confirmLabel_);
  layout->addLayout(PasswordRow(confirm_, viewConfirm_));
  layout->addWidget(detail_);
  layout->addSpacing(6);
  AddOptionRows(*layout);
  AddButtonRow(*layout);

  connect(password_, &QLineEdit::textChanged, this, [this] { MaskEditPasswordChange(); });
  connect(confirm_, &QLineEdit::textChanged, this, [this] { MaskEditPasswordConfirmChange(); });
  // Read Only shares the Effective Days rule in this dialog.
  connect(readOnly_, &QCheckBox::toggled, this, [this] { EffectiveDaysRule(); });
}

ResultCode TForm_UserPW::PrepareOnGui() {
  // Armed for each round, so that the first match of the two passwords enables the options once.
  optionsPending_ = true;
  return kResultSuccess;  // nothing goes to the drive before OK
}

void TForm_UserPW::FormShow() {
  // Reset by hand, because the handlers that work these out are muted during the wipes. Unmuted,
  // they would find two empty boxes equal, count that as a match and enable the options before
  // anything was typed.
  passwordValid_ = false;
  passwordsMatch_ = false;
  passwordLabel_->setText(CatalogueText("ID_PASSWORD"));
  quiet_ = true;  // emptying the boxes is not the user's typing
  password_->Wipe();
  confirmLabel_->setText(CatalogueText("ID_PASSWORD_CONF"));
  confirmLabel_->setEnabled(false);
  confirm_->Wipe();
  confirm_->setEnabled(false);
  viewConfirm_->setEnabled(false);
  quiet_ = false;
  detail_->setText(CatalogueText("ID_UPW_CHARS") + QLatin1Char('\n') + CatalogueText("ID_UPW_KIND"));
  SetAccessibleTexts(password_, CatalogueText("ID_PASSWORD"));
  SetAccessibleTexts(confirm_, CatalogueText("ID_PASSWORD_CONF"));
  for (QWidget* view : {static_cast<QWidget*>(viewPassword_), static_cast<QWidget*>(viewConfirm_)})
    SetAccessibleTexts(view, CatalogueText("ID_ACC_VIEW_PASSWORD"));
  ShowOptions();
  password_->setFocus();
}

// Besides the validity, the match has to be worked out anew: one more character in this box breaks
// a match although the confirm box did not change.
void TForm_UserPW::MaskEditPasswordChange() {
  if (quiet_) return;
  const QString text = password_->text();
  passwordValid_ = IsValidUserPassword(Utf16View(text));
  confirmLabel_->setEnabled(passwordValid_);
  confirm_->setEnabled(passwordValid_);
  viewConfirm_->setEnabled(passwordValid_);
  MaskEditPasswordConfirmChange();
}

void TForm_UserPW::MaskEditPasswordConfirmChange() {
  if (quiet_) return;
  passwordsMatch_ = password_->text() == confirm_->text();
  // Works once per round. A later mismatch leaves the options as they are and shows in
  // passwordsMatch_, on which UpdateOKButton is then called.
  if (passwordsMatch_ && optionsPending_) {
    SetOptionsEnabled(true);
    optionsPending_ = false;
  }
  UpdateOKButton();
}

void TForm_UserPW::OnOk() {
  // Checked again at the click, as the session may have gone since OK was enabled; the dialog then
  // closes with No.
  if (context_.session == nullptr || password_->text().isEmpty() || !Ready()) {
    CloseWith(ModalResult::No);
    return;
  }
  // Printable ASCII is the same in every ANSI code page.
  const SecretString password = password_->AnsiSecret();
  const RegistrationArguments arguments = DeriveRegistration(context_, Choice());
  // Without agreement, the method returns here and nothing is sent to the drive.
  if (!RegistrationAgreed(arguments)) return;
  TKTWSession& session = *context_.session;
  const int slot = context_.slot;
  // The lambda borrows password and arguments from this call, so it must run before OnOk returns.
  FinishRegistration([&] {
    return session.RegisterUserPassword(slot, password.View(), arguments.comment, arguments.seconds, arguments.options);
  });
}

// Wiped with the handlers muted, as emptying a box would otherwise run them and change controls of
// a dialog that is closing. quiet_ is released again so that typing counts the next time.
void TForm_UserPW::Closing() {
  quiet_ = true;
  password_->Wipe();
  confirm_->Wipe();
  quiet_ = false;
}

}  // namespace rle::gui
