// The window's answer to "why is my drive not listed?": the diagnosis dialog and the support report.
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <filesystem>

#include "app/LanguageCatalogue.h"
#include "app/diagnosis/DiagnosisDocument.h"
#include "app/diagnosis/MachineDiagnosis.h"
#include "app/diagnosis/SupportReport.h"
#include "gui/common/Accessibility.h"
#include "gui/dialogs/DialogSupport.h"
#include "gui/dialogs/TForm_Diagnosis.h"
#include "gui/window/TForm_RegisterLE.h"
#include "platform/SystemVersion.h"
#include "support/Utf.h"
#include "trace/TraceLog.h"

namespace rle::gui {

// Hiding takes away only the button; the alert label keeps its text and stays as it was, so
// clearing it is up to other code.
void TForm_RegisterLE::ShowNoDriveState(bool show) {
  Button_Diagnose->setVisible(show);
  if (!show) return;
  const QString text = Text("ID_NEED_SSD");
  // Must be read before the label is changed below. A repeated call with the same text already on
  // screen then raises no second alert for a screen reader, while a label that was hidden or said
  // something else does.
  const bool said = Label_Alert->isVisible() && Label_Alert->text() == text;
  Label_Alert->setText(text);
  Label_Alert->setVisible(true);
  if (!said) AnnounceChange(Label_Alert, QAccessible::Alert);
}

// Runs the probes and keeps the outcome in lastDiagnosis_ and lastDisks_. It returns nothing:
// callers look at lastDiagnosis_ afterwards, and after a failed run that is still the one from
// before, or empty if there was none.
void TForm_RegisterLE::RunDiagnosis() {
  NamedLockSpace& space = options_.lockSpace != nullptr ? *options_.lockSpace : DefaultLockSpace();
  diagnosis::DiagnosisProbes probes;
  if (options_.diagnoseMachine) {
    // The window holds the tool's own mark while it is open: only siblings and other users count.
    probes = diagnosis::MachineProbes(space, options_.environment, true);
  } else {
    // Without diagnoseMachine only these two probes are set, besides the detection both branches
    // share. The lambda keeps a reference to the lock space, which outlives probes because probes
    // is local to this call.
    probes.runningTools = [&space] {
      return diagnosis::FindRunningTools(
          space, [&space](std::string_view name) { return diagnosis::LockHolders(space, name); }, true);
    };
    probes.vendorRead = [this](const DriveInfo& drive) {
      return diagnosis::ReadThroughBridge(options_.environment.platform, drive);
    };
  }
  // Declared outside the probe because the probe hands out a pointer to it. It has to live until
  // Diagnose is done, and its disks are taken from it afterwards.
  Detection detection;
  probes.detect = [&]() -> Detection* {
    detection = EnumerateAndDetectDrives(options_.environment);
    return &detection;
  };
  diagnosis::Diagnosis result;
  std::string failure;
  // The work writes result and failure by reference and both are read right after, so RunWork must
  // not return before the work has ended. Exceptions are turned into text inside the work and so
  // do not have to cross RunWork.
  RunWork(Text("ID_DIAGNOSING"), [&] {
    try {
      result = diagnosis::Diagnose(probes);
    } catch (const std::exception& error) {
      failure = error.what();
      // An empty text means success below, so an exception without a message still needs some text
      // to count as a failure.
      if (failure.empty()) failure = "?";
    }
  });
  if (!failure.empty()) {
    // The system could not list its disks: said as the drive list says it, the last diagnosis kept.
    prompter_.Inform(SayInCatalogue(Sentence{"ID_FAIL_LIST_DRIVES", {failure}}));
    return;
  }
  // Both are replaced together, and only after a run without failure, so the disks in a report
  // belong to the same run as its diagnosis.
  lastDisks_ = std::move(detection.disks);
  lastDiagnosis_ = std::move(result);
}

void TForm_RegisterLE::ButtonDiagnoseClick() {
  // Nothing starts while drive work or a detection is going on, or while a diagnosis dialog
  // already stands.
  if (DriveWorkRunning() || detecting_ || diagnosisDialog_ != nullptr) return;
  RunDiagnosis();
  // Still empty when no run has succeeded; RunDiagnosis has then already told the user why, so no
  // dialog opens.
  if (!lastDiagnosis_) return;
  auto* dialog = new TForm_Diagnosis(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->ShowDiagnosis(*lastDiagnosis_);
  // Running again refills the same dialog. If the new run fails, the kept diagnosis is shown
  // again.
  connect(dialog, &TForm_Diagnosis::RunAgainRequested, this, [this, dialog] {
    if (DriveWorkRunning()) return;
    RunDiagnosis();
    if (lastDiagnosis_) dialog->ShowDiagnosis(*lastDiagnosis_);
  });
  connect(dialog, &TForm_Diagnosis::SaveReportRequested, this, [this] { ButtonSaveReportClick(); });
  diagnosisDialog_ = dialog;
  // open() returns at once, so the dialog outlives this method. That is why it is on the heap and
  // deletes itself on closing.
  dialog->open();
}

// Reached from the diagnosis dialog as well as from the window. The file dialog is window modal,
// so it belongs to whichever of the two is in front.
void TForm_RegisterLE::ButtonSaveReportClick() {
  if (DriveWorkRunning() || detecting_) return;
  QWidget* owner = diagnosisDialog_ != nullptr ? static_cast<QWidget*>(diagnosisDialog_.data()) : this;
  QFileDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("SaveReportDialog"));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({QStringLiteral("Report files (*.json)")});
  dialog.setDefaultSuffix(QStringLiteral("json"));
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  dialog.setDirectory(folder.isEmpty() ? QDir::homePath() : folder);
  dialog.selectFile(QStringLiteral("registerle-report.json"));
  const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  // Qt's save dialog asks before it accepts an existing name, so a file that exists at this point
  // is one the user agreed to replace.
  if (chosen) SaveReportTo(dialog.selectedFiles().first(), ChosenFileExists(dialog.selectedFiles().first()));
}

void TForm_RegisterLE::SaveReportTo(const QString& fileName, bool replace) {
  // A report says how things stand now: the diagnosis runs again unless its dialog shows a fresh one.
  if (diagnosisDialog_ == nullptr || !lastDiagnosis_) RunDiagnosis();
  if (!lastDiagnosis_) return;
  diagnosis::ReportParts parts;
  parts.program = "RegisterLE " RLE_VERSION_TEXT;
  parts.system = SystemVersionText();
  parts.created = diagnosis::UtcTimestamp();
  parts.disks = lastDisks_;
  parts.diagnosis = diagnosis::DiagnosisDocument(*lastDiagnosis_);
  parts.trace = trace::ProcessTraceLog()->RecentText();
  std::string error;
  // The path is built from UTF-16, so a name with characters outside the local narrow encoding
  // reaches the file system unchanged.
  const WriteStatus written = diagnosis::WriteSupportReport(std::filesystem::path(fileName.toStdU16String()),
                                                            diagnosis::SupportReportText(parts), replace, error);
  const std::string shownName = ToUtf8(QDir::toNativeSeparators(fileName));
  // A refusal has its own message without the error text; every status other than Written and
  // Refused is reported with it.
  switch (written) {
    case WriteStatus::Written:
      prompter_.Inform(SayInCatalogue(Sentence{"ID_REPORT_SAVED", {shownName}}));
      break;
    case WriteStatus::Refused:
      prompter_.Inform(SayInCatalogue(Sentence{"ID_FILE_LINK_REFUSED", {shownName}}));
      break;
    default:
      prompter_.Inform(SayInCatalogue(Sentence{"ID_REPORT_NOT_SAVED", {shownName, error}}));
  }
}

}  // namespace rle::gui
