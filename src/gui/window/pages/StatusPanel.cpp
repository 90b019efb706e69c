/*
 * Shows the progress of drive work in a status bar, next to panes for the unlock level and
 * firmware. BeginWork sets the text and a busy bar, WorkProgress turns that into a percentage, and
 * EndWork clears both. When work pauses for the user, its text is put on a stack and the bar goes
 * idle until the work resumes.
 */
#include "gui/window/pages/StatusPanel.h"

#include <QLabel>
#include <QProgressBar>

#include "gui/common/Accessibility.h"
#include "gui/window/pages/PageParts.h"

namespace rle::gui {

StatusPanel::StatusPanel(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("RzStatusBar1"));
  setSizeGripEnabled(false);
  workText_ = MakeLabel(this, "RzStatusPane1");
  workText_->setFixedWidth(300);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("RzProgressStatus1"));
  progress_->setFixedWidth(200);
  progress_->setMaximumHeight(15);
  progress_->setTextVisible(false);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  unlockLevel_ = MakeLabel(this, "RzStatusPane2");
  unlockLevel_->setFixedWidth(150);
  firmware_ = MakeLabel(this, "RzStatusPaneSSDFWVer");
  firmware_->setFixedWidth(160);
  addWidget(workText_);
  addWidget(progress_);
  addWidget(unlockLevel_);
  addWidget(firmware_);
  firmware_->hide();
  unlockLevel_->hide();
}

void StatusPanel::SetTexts() {
  workText_->setAccessibleDescription(Text("ID_ACC_STATUS"));
  SetAccessibleTexts(progress_, Text("ID_ACC_PROGRESS"));
  unlockLevel_->setAccessibleDescription(Text("ID_ACC_UNLOCK_LEVEL"));
  firmware_->setAccessibleDescription(Text("ID_ACC_FIRMWARE"));
}

void StatusPanel::ClearWorkText() { workText_->clear(); }

void StatusPanel::ShowUnlockLevel(int level) { unlockLevel_->setText(Text("ID_UNLOCK_LEVEL").arg(level)); }

void StatusPanel::ClearUnlockLevel() { unlockLevel_->clear(); }

void StatusPanel::ShowFirmware(const QString& text) { firmware_->setText(text); }

void StatusPanel::BeginWork(const QString& text) {
  workText_->setText(text);
  if (!text.isEmpty()) AnnounceChange(workText_);
  progress_->setRange(0, 0);  // busy until the work says how far it is
}

void StatusPanel::WorkProgress(int done, int total) {
  // A total of zero or less means the extent is unknown: the bar goes back to busy, and the
  // division below never sees a zero.
  if (total <= 0) {
    progress_->setRange(0, 0);
    return;
  }
  progress_->setRange(0, 100);
  // The 100LL makes the product 64-bit: 30,000,000 of 60,000,000 gives 3,000,000,000, too large
  // for a 32-bit int, before the division brings it to 50.
  progress_->setValue(static_cast<int>(100LL * done / total));
}

void StatusPanel::EndWork() {
  workText_->clear();
  progress_->setRange(0, 100);
  progress_->setValue(0);
}

void StatusPanel::WorkWaitsForUser(bool waiting) {
  if (waiting) {
    // Saved before EndWork, which clears the label. A stack lets pauses nest: the work paused last
    // resumes first.
    waitingWorkTexts_.push_back(workText_->text());
    EndWork();
    return;
  }
  // A resume without a matching pause is ignored.
  if (waitingWorkTexts_.empty()) return;
  // BeginWork takes a reference to the stacked text, so the pop has to come after it. The bar
  // resumes as busy, because the percentage was not saved.
  BeginWork(waitingWorkTexts_.back());
  waitingWorkTexts_.pop_back();
}

}  // namespace rle::gui
