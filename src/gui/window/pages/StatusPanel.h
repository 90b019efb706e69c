#pragma once
#include <QStatusBar>
#include <vector>

#include "gui/common/DriveWork.h"

class QLabel;
class QProgressBar;

namespace rle::gui {

// The status bar: what drive work runs and how far it is, the unlock level, the firmware and serial.
class StatusPanel final : public QStatusBar, public DriveWorkView {
  Q_OBJECT

 public:
  explicit StatusPanel(QWidget* parent = nullptr);

  void SetTexts();
  void ClearWorkText();
  void ShowUnlockLevel(int level);
  void ClearUnlockLevel();
  void ShowFirmware(const QString& text);

  // DriveWorkView
  void BeginWork(const QString& text) override;
  void WorkProgress(int done, int total) override;
  void EndWork() override;
  void WorkWaitsForUser(bool waiting) override;

 private:
  QLabel* workText_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* unlockLevel_ = nullptr;
  QLabel* firmware_ = nullptr;
  std::vector<QString> waitingWorkTexts_;  // the status of work that waits for the user
};

}  // namespace rle::gui
