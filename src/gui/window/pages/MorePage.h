#pragma once
#include <QWidget>

class QLabel;
class QPushButton;

namespace rle {
class TKTWSession;
}

namespace rle::gui {

// The More page: the drive's security log (Save Log, View Log..., Delete Log) and the diagnosis (Diagnose...,
// Save report...), each button with a line that says what it does and, for the log, why it cannot.
class MorePage final : public QWidget {
  Q_OBJECT

 public:
  explicit MorePage(QWidget* parent = nullptr);

  void SetTexts();
  // What the selected drive (null: none) allows of its log.
  void ShowLogState(const TKTWSession* session);
  // A drive alert hides the log's rows; Delete Log shows only where setting.ini turns it on.
  void ShowContent(bool show);
  // Delete Log is an administrator's choice (setting.ini's DeleteLog=1); hidden otherwise.
  void SetDeleteLogShown(bool shown);

 signals:
  void SaveLogClicked();
  void ViewLogClicked();
  void DeleteLogClicked();
  void DiagnoseClicked();
  void SaveReportClicked();

 private:
  QPushButton* saveLogButton_ = nullptr;
  QPushButton* viewLogButton_ = nullptr;
  QLabel* saveLogLabel_ = nullptr;
  QLabel* saveLogAlert_ = nullptr;
  QPushButton* deleteLogButton_ = nullptr;
  QLabel* deleteLogLabel_ = nullptr;
  QLabel* deleteLogAlert_ = nullptr;
  QPushButton* diagnoseButton_ = nullptr;
  QLabel* diagnoseLabel_ = nullptr;
  QPushButton* saveReportButton_ = nullptr;
  QLabel* saveReportLabel_ = nullptr;
  bool deleteLogShown_ = false;
};

}  // namespace rle::gui
