#pragma once
#include <vector>

#include "app/flows/AccessPointScan.h"
#include "gui/dialogs/DialogSupport.h"
#include "gui/dialogs/KeyDialogBase.h"

class QTreeWidget;

namespace rle::gui {

class TPasswordEdit;
class TViewPasswordButton;

// Registers an access point from the drive's own scan (run in Prepare). An access point that needs a
// password, or one whose Password box the user ticks, is first tested by the drive; a failed test
// keeps the dialog open as it was. A password longer than the drive's 32 bytes is refused before any
// command.
class TForm_AP final : public TKeyDialogBase {
  Q_OBJECT

 public:
  explicit TForm_AP(QWidget* parent = nullptr);

 private:
  ResultCode PrepareOnGui() override;
  void FormShow() override;
  bool Ready() const override;
  void ResetExtraOptions(bool enable) override;
  void OnOk() override;
  void Closing() override;

  // The chosen row, or null.
  const ApScanRow* SelectedRow() const;
  void FitListWidth();
  // The tinted rows, from the list's palette.
  void ColourRows();
  void ListViewAPRecordClick();
  void RowChanged();
  void CheckBoxPasswordClick(bool checked);
  bool VerifyApPassword(ApScanEntry& entry);

  QTreeWidget* list_;
  QCheckBox* usePassword_;
  TPasswordEdit* password_;
  TViewPasswordButton* viewPassword_;
  QLabel* tryLabel_;
  std::vector<ApScanRow> rows_;
  DialogPrompter prompter_;
};

}  // namespace rle::gui
