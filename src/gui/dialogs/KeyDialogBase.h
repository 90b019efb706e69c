#pragma once
#include <QDialog>
#include <functional>
#include <string_view>

#include "app/flows/DialogRules.h"
#include "app/flows/KeyDialog.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace rle::gui {

// What the three registration dialogs share: the entry parameters, the block of key options with
// its rules (comment, Read Only, Admin, Effective Days with its days, Auto Reset), OK and Cancel,
// and the modal results. Prepare and ShowModal may be called from drive work on another thread:
// they run on the GUI thread. Everything else runs on the GUI thread.
class TKeyDialogBase : public QDialog, public KeyDialog {
  Q_OBJECT

 public:
  // 1 without a session, storing nothing; otherwise what the dialog's own preparation gives.
  ResultCode Prepare(const KeyDialogContext& context) final;
  ModalResult ShowModal() final;
  // The drive changed: an open dialog closes with Abort, one not yet shown prepares nothing and
  // returns Abort at once. Nothing more is sent to the drive from an aborted dialog.
  void Abort();
  bool Aborted() const { return aborted_; }

  // The rules, as the controls' handlers apply them.
  void SetOptionsEnabled(bool enable);
  void UpdateOKButton();

 protected:
  TKeyDialogBase(std::string_view captionId, QLineEdit* commentEdit, QWidget* parent);

  // The dialog's own preparation, with the context stored.
  virtual ResultCode PrepareOnGui() = 0;
  // Called by Prepare without a session (the context is not stored).
  virtual void PrepareWithoutSession() {}
  // The dialog's texts and state when it is shown; ends with ShowOptions().
  virtual void FormShow() = 0;
  // The key is obtained (the OK rule's condition).
  virtual bool Ready() const = 0;
  // The days box and Auto Reset may be enabled beyond the boxes' own states.
  virtual bool DaysAllowed() const { return true; }
  // Extra controls SetOptionsEnabled resets (after the level selector, before Effective Days).
  virtual void ResetExtraOptions(bool /*enable*/) {}
  virtual void OnOk() = 0;
  virtual void OnCancel();
  // Runs whenever the dialog closes.
  virtual void Closing() {}

  // The option texts, the comment's length limit, the options disabled, the OK rule.
  void ShowOptions();
  // Rows of the option block, top to bottom; `passwordRow` (the access point's) goes after Admin and
  // `besideAutoReset` at the right end of the Auto Reset row.
  void AddOptionRows(QBoxLayout& layout, QLayout* passwordRow = nullptr, QWidget* besideAutoReset = nullptr);
  void AddButtonRow(QBoxLayout& layout);
  // The options as the user left them.
  KeyOptionChoice Choice() const;
  // Runs the registration as drive work and closes with Ok when it returned 0, else No; an aborted
  // dialog closes with Abort without it.
  void FinishRegistration(const std::function<ResultCode()>& registration);
  // The flow's question before these arguments are sent, in a box owned by this dialog; false when
  // the user declined: nothing is sent and the dialog stays open for another choice.
  bool RegistrationAgreed(const RegistrationArguments& arguments);
  void EffectiveDaysRule();
  void DaysRule();
  void CloseWith(ModalResult result) { done(static_cast<int>(result)); }

  void done(int result) override;
  void reject() override;
  void showEvent(QShowEvent* event) override;

  KeyDialogContext context_;
  QLabel* commentLabel_;
  QLineEdit* comment_;
  QCheckBox* readOnly_;
  QCheckBox* admin_;
  QComboBox* level_;
  QCheckBox* autoErase_;
  QSpinBox* days_;
  QLabel* daysLabel_;
  QCheckBox* autoReset_;
  QPushButton* ok_;
  QPushButton* cancel_;

 private:
  void LimitComment(const QString& text);

  bool shown_ = false;
  bool aborted_ = false;
};

}  // namespace rle::gui
