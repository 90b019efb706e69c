#pragma once
#include "gui/dialogs/KeyDialogBase.h"

namespace rle::gui {

class TPasswordEdit;
class TViewPasswordButton;

// Registers a user password typed twice (8 to 32 printable ASCII characters). The password lives
// only in the two boxes; it is handed to the session in a wiping buffer and wiped from the boxes
// when the dialog closes.
class TForm_UserPW final : public TKeyDialogBase {
  Q_OBJECT

 public:
  explicit TForm_UserPW(QWidget* parent = nullptr);

 private:
  ResultCode PrepareOnGui() override;
  void PrepareWithoutSession() override { optionsPending_ = true; }
  void FormShow() override;
  bool Ready() const override { return passwordValid_ && passwordsMatch_; }
  void OnOk() override;
  void Closing() override;

  void MaskEditPasswordChange();
  void MaskEditPasswordConfirmChange();

  QLabel* passwordLabel_;
  TPasswordEdit* password_;
  TViewPasswordButton* viewPassword_;
  QLabel* confirmLabel_;
  TPasswordEdit* confirm_;
  TViewPasswordButton* viewConfirm_;
  QLabel* detail_;
  bool passwordValid_ = false;
  bool passwordsMatch_ = false;
  bool optionsPending_ = true;
  bool quiet_ = false;
};

}  // namespace rle::gui
