#pragma once
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/InstanceGuard.h"
#include "app/SettingIni.h"
#include "app/flows/DriveService.h"
#include "app/flows/KeyDialog.h"
#include "app/flows/KeyKind.h"
#include "app/diagnosis/Diagnose.h"
#include "app/flows/LockFlows.h"
#include "device/DevicePlatform.h"
#include "gui/common/DriveWork.h"
#include "gui/window/QtPrompter.h"

class QComboBox;
class QDialog;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace rle {
class NamedLockSpace;
class TDriveClient;
}  // namespace rle

namespace rle::gui {

class KeyListView;

// What the main window runs on. The program fills it from its command line; tests from a fixture.
struct WindowOptions {
  DeviceEnvironment environment;           // the drives served (the machine's or a virtual bus)
  std::filesystem::path settingsPath;      // the installed setting.ini (the administrator's policy)
  std::optional<TSettingIni> userSettings;  // a user's own file (--settings): may only hide more
  std::optional<std::string> localeName;   // default: the user's locale
  std::string language;                    // "EN" or "JA" overrides the locale and the settings
  NamedLockSpace* lockSpace = nullptr;     // default: the system's
  // Makes the registration dialog of a kind (GUI thread). Default: the program's own dialogs.
  std::function<std::unique_ptr<KeyDialog>(KeyKind kind, QWidget* parent)> makeKeyDialog;
  // Why drives that look like ours could not be used (missing access rights), one sentence each;
  // said once, the first time no drive is served. Null: nothing is checked.
  std::function<std::vector<std::string>(const std::vector<DriveInfo>& rejected)> accessProblems;
  // Default: the program's delete confirmation.
  std::function<std::unique_ptr<DeletionConfirmer>(QWidget* parent)> makeDeletionConfirmer;
  // The diagnosis checks the machine's facts besides the drives (node rights, helper, udev rule,
  // driver; administrator rights and WMI on Windows). Off: only the drives and the running tools, as
  // on a virtual bus.
  bool diagnoseMachine = false;
};

// The main window: the drive combo, the three key lists, the comment and log pages, the status bar.
// Every drive operation runs as drive work, so the window keeps painting while it runs.
class TForm_RegisterLE final : public QMainWindow, private DriveWorkView, private DeletionConfirmer {
  Q_OBJECT

 public:
  explicit TForm_RegisterLE(WindowOptions options, QWidget* parent = nullptr);
  ~TForm_RegisterLE() override;

  // Another instance or a sibling tool runs: the window must not serve the user.
  bool TerminationRequested() const { return terminate_; }

  // Handlers and operations, public so that tests and the tool window can drive them.
  void FormShow();
  void TimerStartDelayTimer();
  void TimerStopSleepTimer();
  void DetectDrives();
  void SelectDrive();
  void OnDriveChange(std::int32_t flag);
  void ButtonRegisterClick();
  void ButtonDeleteClick();
  void Button_AllDeleteClick(bool byUser);
  void ButtonSaveSSDLogClick();
  // View Log...: reads the log as drive work and shows it in the log dialog.
  void ButtonViewLogClick();
  // Diagnose...: why no drive is listed, shown in the diagnosis dialog.
  void ButtonDiagnoseClick();
  // Save report...: asks for a file, diagnoses again and writes the report there.
  void ButtonSaveReportClick();
  // Writes a support report to the file (the latest diagnosis, or a new one) and says where it went.
  void SaveReportTo(const QString& fileName);
  // The diagnosis dialog shown right now, if any.
  QWidget* DiagnosisDialog() const { return diagnosisDialog_.data(); }
  // Save Log to a chosen file (the save dialog's answer).
  void SaveLogTo(const QString& fileName);
  void ListClick(KeyKind kind);
  void RzPageControl1Change();
  void MemoCommentChange();
  void ApplySettingVisibility();
  void UpdateCommonButtons();
  void ShowDriveAlert(bool show, const QString& text);
  void SetTabCaption(int page, bool marked);

  TKTWSession* SelectedSession() const;
  // The combo's text for the selected drive ("" when none).
  QString SelectedDriveCaption() const;
  int LastDiskNumber() const { return lastDiskNumber_; }
  bool ClockValid() const { return clockValid_; }
  bool Detecting() const { return detecting_; }
  bool RedetectPending() const { return redetectPending_; }
  int DetectionCount() const { return detections_; }
  QTimer* StartDelayTimer() const { return timerStartDelay_; }
  // The registration or delete dialog shown right now, if any.
  QWidget* OpenDialog() const { return openDialog_.data(); }
  KeyListView* ListOf(KeyKind kind) const;
  const TSettingIni& Settings() const { return settings_; }

 signals:
  // After every detection and selection (the smoke run ends on it).
  void DriveSelected();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildControls();
  QWidget* BuildKeyPage(KeyKind kind);
  QWidget* BuildCommentPage();
  QWidget* BuildMorePage();
  void SetTexts();
  // The unselected tabs' colour, derived from the palette (the alert lines follow it themselves).
  void ApplyPaletteColours();
  void HideUnusedButtons();
  void ClearDriveList();
  void ClearKeyViews();
  void RedrawLists();
  void SetKeyButtons(bool enabled);
  void UpdateSaveLogButton();
  // The red line for a lock transition left half done (lists stay usable).
  void ShowHalfDone();
  // After a flow: the lists from the session, or the drive read again when the outcome is unknown.
  void AfterFlow(TKTWSession* session, FlowOutcome outcome);
  void UpdateDeleteLogButton();
  void AppendVersionToCaption();
  // Runs the diagnosis as drive work; keeps it and the disks it saw for a report.
  void RunDiagnosis();
  // The no-drive state: "Connect the SSD." on the alert line, with Diagnose... beside it.
  void ShowNoDriveState(bool show);
  // Runs drive work; a drive change that came meanwhile is served after it.
  void RunWork(const QString& text, const std::function<void()>& work);
  void AfterWork();
  std::optional<KeyKind> ActiveKind() const;
  int PageIndex(QWidget* page) const;
  QString Text(const char* id) const;

  // DriveWorkView
  void BeginWork(const QString& text) override;
  void WorkProgress(int done, int total) override;
  void EndWork() override;
  void WorkWaitsForUser(bool waiting) override;
  // DeletionConfirmer: the delete confirmation dialog (from drive work).
  ModalResult ConfirmDeletion(std::string_view title, std::string_view commentLabel, std::string_view comment,
                              std::string_view question) override;

  WindowOptions options_;
  QtPrompter prompter_;
  TSettingIni settings_;
  ConcurrentToolsResult tools_;
  bool terminate_ = false;
  std::unique_ptr<TDriveClient> driveClient_;
  std::vector<ServedDrive> drives_;
  int selected_ = -1;
  int lastDiskNumber_ = -1;
  bool clockValid_ = true;
  bool tablesRead_ = false;
  bool commentRead_ = false;  // this drive's comment is in the memo
  HalfDoneState halfDone_ = HalfDoneState::None;
  bool loadingComment_ = false;
  bool detecting_ = false;
  bool redetectPending_ = false;
  int detections_ = 0;
  bool accessProblemsSaid_ = false;
  QPointer<QWidget> openDialog_;
  std::function<void()> abortOpenDialog_;

  // Controls, named as the form names them.
  QComboBox* ComboBoxExDrive = nullptr;
  QLabel* Label_Drive = nullptr;
  QToolButton* Image_Redetect = nullptr;
  QLabel* Label_Alert = nullptr;
  QPushButton* ButtonExit = nullptr;
  QPushButton* Button_AllDelete = nullptr;
  QTabWidget* RzPageControl1 = nullptr;
  std::array<QWidget*, 5> pages_{};
  std::array<KeyListView*, 3> lists_{};
  std::array<QPushButton*, 3> registerButtons_{};
  std::array<QPushButton*, 3> deleteButtons_{};
  std::array<QPushButton*, 3> editButtons_{};
  QPushButton* ButtonLoad = nullptr;
  QPushButton* ButtonSave = nullptr;
  QPushButton* ButtonSet = nullptr;
  QPushButton* ButtonRegister = nullptr;
  QPushButton* ButtonDelete = nullptr;
  QPushButton* ButtonClear = nullptr;
  QLabel* Label_SSDComment = nullptr;
  QPlainTextEdit* MemoComment = nullptr;
  QPushButton* Button_UpdateSSDComment = nullptr;
  QPushButton* ButtonSaveSSDLog = nullptr;
  QPushButton* ButtonViewLog = nullptr;
  QLabel* LabelSaveLog = nullptr;
  QLabel* LabelAlertSaveLog = nullptr;
  QPushButton* Button_DeleteLog = nullptr;
  QLabel* Label_DeleteLog = nullptr;
  QLabel* Label_AlertDeleteLog = nullptr;
  QLabel* RzStatusPane1 = nullptr;
  QProgressBar* RzProgressStatus1 = nullptr;
  QLabel* RzStatusPane2 = nullptr;
  QLabel* RzStatusPaneSSDFWVer = nullptr;
  QTimer* timerStartDelay_ = nullptr;
  QTimer* timerStopSleep_ = nullptr;
  std::array<bool, 5> marked_{};  // tabs with the unsaved-edit dot
  std::vector<QString> waitingWorkTexts_;  // the status of work that waits for the user
  QPushButton* Button_Diagnose = nullptr;   // beside "Connect the SSD."
  QPushButton* ButtonDiagnose = nullptr;    // on the More page
  QLabel* LabelDiagnose = nullptr;
  QPushButton* ButtonSaveReport = nullptr;
  QLabel* LabelSaveReport = nullptr;
  QPointer<QWidget> diagnosisDialog_;
  std::optional<diagnosis::Diagnosis> lastDiagnosis_;
  std::vector<DiskReport> lastDisks_;
};

// Page indexes of RzPageControl1.
enum Page { kPageNFC = 0, kPageUser = 1, kPageAP = 2, kPageComment = 3, kPageMore = 4 };

}  // namespace rle::gui
