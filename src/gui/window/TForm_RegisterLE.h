#pragma once
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/InstanceGuard.h"
#include "app/SettingIni.h"
#include "app/flows/KeyDialog.h"
#include "app/flows/KeyKind.h"
#include "device/DevicePlatform.h"
#include "gui/controller/DriveController.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace rle {
class NamedLockSpace;
}  // namespace rle

namespace rle::gui {

class CommentPage;
class DiagnosisPresenter;
class KeyListView;
class KeyPage;
class MorePage;
class StatusPanel;
class WindowDialogs;

// What the main window runs on. The program fills it from its command line; tests from a fixture.
struct WindowOptions {
  DeviceEnvironment environment;            // the drives served (the machine's or a virtual bus)
  std::filesystem::path settingsPath;       // the installed setting.ini (the administrator's policy)
  std::optional<TSettingIni> userSettings;  // a user's own file (--settings): may only hide more
  std::optional<std::string> localeName;    // default: the user's locale
  std::string language;                     // "EN" or "JA" overrides the locale and the settings
  NamedLockSpace* lockSpace = nullptr;      // default: the system's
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

// Page indexes of the page control.
enum Page { kPageNFC = 0, kPageUser = 1, kPageAP = 2, kPageComment = 3, kPageMore = 4 };

// The main window: assembles the drive row, the alert line, the pages and the status panel over the
// drive controller, shows what the controller says changed; its dialogs answer the controller's
// questions.
class TForm_RegisterLE final : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm_RegisterLE(WindowOptions options, QWidget* parent = nullptr);
  ~TForm_RegisterLE() override;

  // Another instance or a sibling tool runs: the window must not serve the user.
  bool TerminationRequested() const { return terminate_; }
  // Centres the window and detects the drives 10 ms later.
  void FormShow();

  DriveController& Controller() const { return *controller_; }
  // The combo's text for the selected drive ("" when none).
  QString SelectedDriveCaption() const;
  // The registration, delete or file dialog shown right now, if any.
  QWidget* OpenDialog() const;
  // The diagnosis dialog shown right now, if any.
  QWidget* DiagnosisDialog() const;

 signals:
  // After every detection and selection (the smoke run ends on it).
  void DriveSelected();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildControls();
  void ConnectController();
  void SetTexts();
  // The unselected tabs' colour, derived from the palette (the alert lines follow it themselves).
  void ApplyPaletteColours();
  void ApplySettingVisibility();
  void AppendVersionToCaption();
  void SetTabCaption(int page, bool marked);

  // What the controller says changed.
  void ListDrives(int chosen);
  void ClearSelection();
  void ShowDriveRead(const DriveSelection& selection);
  void RedrawLists();
  void UpdateCommonButtons();
  // The red line for a lock transition left half done (lists stay usable).
  void ShowHalfDone();
  void ShowDriveAlert(bool show, const QString& text);
  // The no-drive state: "Connect the SSD." on the alert line, with Diagnose... beside it.
  void ShowNoDriveState(bool show);

  // What the user does.
  // The user picks a drive in the list.
  void ChooseDrive(int index);
  // Before an edited comment would be discarded: the user saves it, discards it, or keeps it
  // (false: stay where it is).
  bool SettleEditedComment();
  void ListClick(KeyKind kind);
  void PageChange();
  void CommentEdited();
  void RegisterClick(KeyKind kind);
  void DeleteClick(KeyKind kind);
  // View Log...: the log read as drive work, shown in the log dialog.
  void ViewLogClick();
  void SaveLogClick();

  KeyPage* PageOf(KeyKind kind) const { return keyPages_[static_cast<std::size_t>(kind)]; }
  std::optional<KeyKind> ActiveKind() const;

  WindowOptions options_;
  std::unique_ptr<WindowDialogs> dialogs_;
  TSettingIni settings_;
  ConcurrentToolsResult tools_;
  bool terminate_ = false;
  std::unique_ptr<DriveController> controller_;
  DiagnosisPresenter* diagnosis_ = nullptr;
  // What was on show of the drive before it was read again: the same drive shows it again.
  int shownPage_ = kPageNFC;
  std::array<int, 3> shownRows_{-1, -1, -1};

  QComboBox* driveCombo_ = nullptr;
  QLabel* driveLabel_ = nullptr;  // unseen: the combo's name for a screen reader
  QToolButton* redetectButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QLabel* alertLine_ = nullptr;
  QPushButton* noDriveDiagnoseButton_ = nullptr;  // beside "Connect the SSD."; the More page has its own
  QPushButton* allDeleteButton_ = nullptr;
  QTabWidget* pages_ = nullptr;
  std::array<KeyPage*, 3> keyPages_{};
  CommentPage* commentPage_ = nullptr;
  MorePage* morePage_ = nullptr;
  StatusPanel* statusPanel_ = nullptr;
  // Never shown; kept so that setting.ini and the shared actions find them.
  enum DebugButton { kLoad, kSave, kSet, kRegister, kDelete, kClear, kDebugButtons };
  std::array<QPushButton*, kDebugButtons> debugButtons_{};
  std::array<bool, 5> marked_{};  // tabs with the unsaved-edit dot
};

}  // namespace rle::gui
