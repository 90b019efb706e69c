/*
 * Lays out the log and diagnosis rows and shows which log actions the selected drive permits.
 * Clicks only leave as signals; the work behind them is done by whoever is connected. Two
 * independent things govern the log buttons: ShowLogState enables or disables them from the
 * session, while ShowContent and SetDeleteLogShown decide whether they are visible. SetTexts
 * empties the alerts, so ShowLogState has to follow it to put a reason back in the new language.
 */
#include "gui/window/pages/MorePage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/flows/SecurityLogFile.h"
#include "gui/common/Accessibility.h"
#include "gui/window/pages/PageParts.h"
#include "protocol/KTWSession.h"

namespace rle::gui {

MorePage::MorePage(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(60, 60, 20, 0);
  grid->setHorizontalSpacing(40);
  grid->setVerticalSpacing(4);

  // The security log.
  saveLogButton_ = MakeButton(this, "ButtonSaveSSDLog", 100);
  connect(saveLogButton_, &QPushButton::clicked, this, &MorePage::SaveLogClicked);
  viewLogButton_ = MakeButton(this, "ButtonViewLog", 100);
  connect(viewLogButton_, &QPushButton::clicked, this, &MorePage::ViewLogClicked);
  saveLogLabel_ = MakeLabel(this, "LabelSaveLog");
  saveLogAlert_ = MakeLabel(this, "LabelAlertSaveLog");
  MakeAlertLabel(saveLogAlert_, true);
  saveLogAlert_->hide();
  deleteLogButton_ = MakeButton(this, "Button_DeleteLog", 100);
  connect(deleteLogButton_, &QPushButton::clicked, this, &MorePage::DeleteLogClicked);
  deleteLogLabel_ = MakeLabel(this, "Label_DeleteLog");
  deleteLogAlert_ = MakeLabel(this, "Label_AlertDeleteLog");
  MakeAlertLabel(deleteLogAlert_, true);
  deleteLogAlert_->hide();
  // The Delete Log row starts hidden to match deleteLogShown_, which is false until
  // SetDeleteLogShown changes it.
  deleteLogButton_->hide();
  deleteLogLabel_->hide();
  auto* logButtons = new QHBoxLayout;
  logButtons->addWidget(saveLogButton_);
  logButtons->addWidget(viewLogButton_);
  grid->addLayout(logButtons, 0, 0, Qt::AlignTop);
  grid->addWidget(saveLogLabel_, 0, 1);
  grid->addWidget(saveLogAlert_, 1, 1);
  // Row 2 holds no widget and serves as a gap between the groups, as rows 5 and 7 do below; a new
  // row has to renumber what follows it.
  grid->setRowMinimumHeight(2, 20);
  grid->addWidget(deleteLogButton_, 3, 0, Qt::AlignTop);
  grid->addWidget(deleteLogLabel_, 3, 1);
  grid->addWidget(deleteLogAlert_, 4, 1);

  // The diagnosis.
  diagnoseButton_ = MakeButton(this, "ButtonDiagnose", 100);
  connect(diagnoseButton_, &QPushButton::clicked, this, &MorePage::DiagnoseClicked);
  diagnoseLabel_ = MakeLabel(this, "LabelDiagnose");
  diagnoseLabel_->setWordWrap(true);
  saveReportButton_ = MakeButton(this, "ButtonSaveReport", 100);
  connect(saveReportButton_, &QPushButton::clicked, this, &MorePage::SaveReportClicked);
  saveReportLabel_ = MakeLabel(this, "LabelSaveReport");
  saveReportLabel_->setWordWrap(true);
  grid->setRowMinimumHeight(5, 20);
  grid->addWidget(diagnoseButton_, 6, 0, Qt::AlignTop);
  grid->addWidget(diagnoseLabel_, 6, 1);
  grid->setRowMinimumHeight(7, 10);
  grid->addWidget(saveReportButton_, 8, 0, Qt::AlignTop);
  grid->addWidget(saveReportLabel_, 8, 1);
  grid->setColumnStretch(1, 1);
  // Row 9 is empty and takes the spare height, which keeps the rows above it together at the top.
  grid->setRowStretch(9, 1);

  // No drive has been looked at yet, so the log buttons wait for ShowLogState. Diagnose and Save
  // Report stay enabled, as they do not depend on a session here.
  saveLogButton_->setEnabled(false);
  viewLogButton_->setEnabled(false);
  deleteLogButton_->setEnabled(false);
}

void MorePage::SetTexts() {
  SetButtonText(saveLogButton_, Text("ID_SAVE_LOG"), u'S');
  saveLogLabel_->setText(Text("ID_SAVE_LOG_DESCRIPTION"));
  SetButtonText(viewLogButton_, Text("ID_VIEW_LOG"), u'V');
  viewLogButton_->setAccessibleDescription(Text("ID_VIEW_LOG_DESCRIPTION"));
  SetButtonText(deleteLogButton_, Text("ID_DELETE_LOG"), u'L');
  deleteLogLabel_->setText(Text("ID_DELETE_LOG_DESCRIPTION"));
  SetButtonText(diagnoseButton_, Text("ID_DIAGNOSE"), u'G');
  diagnoseLabel_->setText(Text("ID_DIAGNOSE_DESCRIPTION"));
  diagnoseButton_->setAccessibleDescription(Text("ID_DIAGNOSE_DESCRIPTION"));
  SetButtonText(saveReportButton_, Text("ID_SAVE_REPORT"), u'P');
  saveReportLabel_->setText(Text("ID_SAVE_REPORT_DESCRIPTION"));
  saveReportButton_->setAccessibleDescription(Text("ID_SAVE_REPORT_DESCRIPTION"));
  saveLogAlert_->clear();
  deleteLogAlert_->clear();
  for (QLabel* alert : {saveLogAlert_, deleteLogAlert_}) alert->setAccessibleDescription(Text("ID_ACC_ALERT"));
}

// Save and View share one answer from SaveLogState, which also takes a null session; Delete Log is
// worked out separately below. An empty alertId means there is nothing to explain.
void MorePage::ShowLogState(const TKTWSession* session) {
  const SaveLogAvailability state = SaveLogState(session);
  saveLogButton_->setEnabled(state.enabled);
  viewLogButton_->setEnabled(state.enabled);
  saveLogAlert_->setVisible(!state.alertId.empty());
  saveLogAlert_->setText(state.alertId.empty() ? QString() : Text(state.alertId));
  // Announced after the text is set, so that assistive technology finds the new reason and not the
  // old one.
  if (!state.alertId.empty()) AnnounceChange(saveLogAlert_, QAccessible::Alert);

  // Delete Log is reset before the null test, so that deselecting a drive leaves neither an
  // enabled button nor the last drive's reason behind.
  deleteLogButton_->setEnabled(false);
  deleteLogAlert_->hide();
  if (session == nullptr) return;
  // The order decides which reason wins: a drive that lacks the vendor commands and is also locked
  // gets ID_NOT_SUPPORT_LOG, since unlocking it would not help.
  const char* whyNot = !session->VendorCommandSet() ? "ID_NOT_SUPPORT_LOG"
                       : session->Locked()          ? "ID_FAIL_WHILE_LOCK"
                                                    : nullptr;
  if (whyNot == nullptr) {
    deleteLogButton_->setEnabled(true);
    return;
  }
  deleteLogAlert_->setText(Text(whyNot));
  deleteLogAlert_->show();
  AnnounceChange(deleteLogAlert_, QAccessible::Alert);
}

void MorePage::ShowContent(bool show) {
  saveLogButton_->setVisible(show);
  viewLogButton_->setVisible(show);
  saveLogLabel_->setVisible(show);
  // Both conditions must hold: ShowContent(true) with deleteLogShown_ false shows Save and View
  // but keeps Delete Log hidden.
  deleteLogButton_->setVisible(show && deleteLogShown_);
  deleteLogLabel_->setVisible(show && deleteLogShown_);
}

void MorePage::SetDeleteLogShown(bool shown) {
  deleteLogShown_ = shown;
  // Reapplies the current visibility with the new flag, taking the Save button as the record of
  // the last ShowContent. isVisibleTo(this) is used because isVisible() would be false whenever
  // the page itself is not on screen, and the log rows would then be hidden.
  ShowContent(saveLogButton_->isVisibleTo(this));
}

}  // namespace rle::gui
