#pragma once
#include <QDialog>
#include <QString>

#include "app/diagnosis/Diagnosis.h"

class QLabel;
class QPushButton;
class QTextBrowser;

namespace rle::gui {

// The findings of a diagnosis, in the user's language: its summary, then each finding (problems first)
// with what was checked, what was found, why it matters and the fix. The text can be selected and
// copied whole; the owner runs the diagnosis again or saves a report on the buttons' signals.
class TForm_Diagnosis final : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_Diagnosis(QWidget* parent = nullptr);
  void ShowDiagnosis(const diagnosis::Diagnosis& result);
  // The findings as plain text, as Copy puts them on the clipboard.
  QString PlainText() const { return plain_; }

 signals:
  void RunAgainRequested();
  void SaveReportRequested();

 private:
  QLabel* summary_;
  QTextBrowser* findings_;
  QPushButton* copy_;
  QPushButton* runAgain_;
  QPushButton* saveReport_;
  QPushButton* close_;
  QString plain_;
};

// The findings in reading order: problems, then warnings, information and passed checks; within a
// severity, as the diagnosis found them.
std::vector<const diagnosis::Finding*> FindingsInReadingOrder(const diagnosis::Diagnosis& result);
// One finding as lines of text (its severity and what was found; what was checked; why; the fix).
QString FindingPlainText(const diagnosis::Finding& finding);

}  // namespace rle::gui
