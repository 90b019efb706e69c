#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "app/log/SecurityLogModel.h"
#include "protocol/KTWSession.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

class QFileDialog;

namespace rle::gui {

class LogFilterProxy;
class LogTableModel;
class LogTimeline;

// The drive's security log to look at: a summary line, the events per day as a timeline, and the
// events as a table (newest first, sortable, filtered by kind or unlocks and by a search), with Copy
// (the selected rows as text), Save as CSV (the rows shown) and Save Log (the log file's own format,
// written by the owner).
class TForm_LogView final : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_LogView(QWidget* parent = nullptr);
  ~TForm_LogView() override;
  void ShowLog(SecurityLogModel log);
  // Save Log: writes the drive's log in the log file's format to the chosen file. None: the button
  // is hidden.
  void SetSaveLog(std::function<void(const QString& fileName)> saveLog);

  // The rows shown, in the table's order, as tab-separated lines; Copy puts the selected ones on the
  // clipboard.
  QString RowsText(bool selectedOnly) const;
  // Writes the rows shown as CSV; false (and the file unchanged) when it cannot be written.
  bool SaveCsvTo(const QString& fileName, QString* error = nullptr) const;
  QString SummaryText() const;
  // The events shown, in the table's order.
  std::vector<LogEvent> ShownEvents() const;

 private:
  void ApplyFilter();
  void UpdateShownCount();
  void Copy();
  void AskSaveCsv();
  void AskSaveLog();
  // The file chosen in a save dialog made for it (deleted after); "" when none was.
  QString AskFileName(QFileDialog* dialog);

  SecurityLogModel log_;
  std::function<void(const QString&)> saveLogTo_;
  LogTableModel* model_;
  LogFilterProxy* proxy_;
  QLabel* summary_;
  LogTimeline* timeline_;
  QLabel* filterLabel_;
  QComboBox* filter_;
  QLabel* searchLabel_;
  QLineEdit* search_;
  QLabel* shown_;
  QTableView* table_;
  QPushButton* copy_;
  QPushButton* saveCsv_;
  QPushButton* saveLog_;
  QPushButton* close_;
};

// Reads the drive's security log (from drive work): nullopt when it cannot be read or is not a valid
// image, as Save Log would refuse it.
std::optional<SecurityLogModel> ReadSecurityLogModel(TKTWSession& session);

}  // namespace rle::gui
