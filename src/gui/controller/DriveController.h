#pragma once
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingIni.h"
#include "app/diagnosis/Diagnose.h"
#include "app/flows/DriveService.h"
#include "app/flows/KeyDialog.h"
#include "app/flows/KeyKind.h"
#include "app/flows/LockFlows.h"
#include "app/log/SecurityLogModel.h"
#include "device/DevicePlatform.h"

namespace rle {
class NamedLockSpace;
class TDriveClient;
}  // namespace rle

namespace rle::gui {

// What the controller needs of its front end besides questions: the registration dialogs, and a
// way to end the one that is open when the drive goes away.
class KeyDialogHost {
 public:
  virtual ~KeyDialogHost() = default;
  // Null: no dialog for that kind (nothing is registered).
  virtual std::unique_ptr<KeyDialog> MakeKeyDialog(KeyKind kind) = 0;
  // Ends the registration, delete or file dialog or the question shown right now (it returns Abort
  // or Cancel); false when none was open.
  virtual bool AbortOpenDialog() = 0;
};

struct DriveControllerOptions {
  DeviceEnvironment environment;
  TSettingIni settings;                 // as the window read them (key options)
  NamedLockSpace* lockSpace = nullptr;  // default: the system's
  // Why drives that look like ours could not be used, one sentence each; said once, the first time
  // no drive is served. Null: nothing is checked.
  std::function<std::vector<std::string>(const std::vector<DriveInfo>& rejected)> accessProblems;
  bool diagnoseMachine = false;  // the machine's facts besides the drives
};

struct RemovalLog;

// The window's state and operations without a widget. Why: they were spread over the window's
// handlers, each of which re-checked the selection after its drive work and reset the same flags;
// here they are written once, tested without a window, and the pages only show what it says changed.
// It owns the drives, the selection, what was read of the selected drive, and every operation on it.
// Each operation runs as drive work (the window keeps painting, input is held) and returns when done,
// because the flows ask the user half way and callers act on the outcome; a detection that replaced
// the drives meanwhile leaves the operation nothing to show. Questions go through the Prompter,
// dialogs through the host; the rules are the flows' own.
class DriveController final : public QObject {
  Q_OBJECT

 public:
  DriveController(DriveControllerOptions options, Prompter& prompter, DeletionConfirmer& confirmer,
                  KeyDialogHost& dialogs, QObject* parent = nullptr);
  ~DriveController() override;

  // --- Operations (GUI thread) ---
  void DetectDrives();
  // Selects the drive at `index` of Drives() (-1 or out of range: none) and reads it.
  void SelectDrive(int index);
  // Reads the selected drive again.
  void SelectDrive() { SelectDrive(selected_); }
  // A drive arrived or left (flag 0): the drives are detected again. While a dialog or question is
  // open (drive work, or a modal the window holds) that waits until it closes; only a removal of the
  // selected drive itself ends it now, and the detection then says why.
  void OnDriveChange(std::int32_t flag);
  // The window shows a modal of its own (file dialog, question): drive changes wait for it.
  void HoldDriveChanges();
  void ReleaseDriveChanges();
  // The user's unsaved edit of the selected drive's comment (nullopt: none). A detection that finds
  // the same drive again keeps it; one that does not says it was lost.
  void SetCommentDraft(std::optional<std::string> draft) { commentDraft_ = std::move(draft); }
  const std::optional<std::string>& CommentDraft() const { return commentDraft_; }
  FlowOutcome RegisterKey(KeyKind kind, int slot);
  FlowOutcome DeleteKey(KeyKind kind, int slot);
  FlowOutcome AllDelete(bool byUser);
  // Writes the comment; only one read from this drive may be written over.
  FlowOutcome WriteComment(const std::string& text);
  // Save Log to a chosen file and say where it went; an existing one is replaced only when
  // `replace` (the dialog asked).
  void SaveLogTo(const std::filesystem::path& path, bool replace);
  // View Log...: the selected drive's log read as drive work; nullopt when it could not be read (said).
  std::optional<SecurityLogModel> ReadLog();
  // Delete Log: asks, deletes the drive's security log and says how it went.
  void DeleteLog();
  // Runs the diagnosis; false when the system could not list its disks (said, the last one kept).
  bool Diagnose();
  // Writes a support report and says where it went: with the latest diagnosis when `reuseLast`,
  // else after a new one.
  // An existing file is replaced only when `replace`.
  void SaveReportTo(const std::filesystem::path& path, bool replace, bool reuseLast = false);

  // The start delay's and the keep-awake timer's handlers.
  void TimerStartDelayTimer();
  void TimerStopSleepTimer();
  QTimer* StartDelayTimer() const { return timerStartDelay_; }

  // --- State ---
  const std::vector<ServedDrive>& Drives() const { return drives_; }
  int SelectedIndex() const { return selected_; }
  TKTWSession* SelectedSession() const;
  int LastDiskNumber() const { return lastDiskNumber_; }
  bool ClockValid() const { return clockValid_; }
  bool TablesRead() const { return tablesRead_; }
  HalfDoneState HalfDone() const { return halfDone_; }
  // This drive's own comment was read: an edit of it may be written.
  bool CommentRead() const { return commentRead_; }
  bool Detecting() const { return detecting_; }
  bool RedetectPending() const { return redetectPending_; }
  // The drive read last is the one selected before (a re-detection or a re-read found it again):
  // what the user had on show of it may stay.
  bool SameDriveAgain() const { return sameDriveAgain_; }
  int DetectionCount() const { return detections_; }
  // Drive work runs or a detection is under way: a diagnosis must wait.
  bool Busy() const;
  bool KeyChangeAllowed(KeyChange change) const;
  // All Delete may be pressed: keys to delete (or a lock left on without one) and the rule allows it.
  bool AllDeleteAllowed() const;
  // The half-done line's catalogue ID ("" none); nullopt when the line is not its to say (no drive,
  // or an alert of the drive itself, which says more).
  std::optional<std::string_view> HalfDoneAlertId() const;
  const std::optional<diagnosis::Diagnosis>& LastDiagnosis() const { return lastDiagnosis_; }

 signals:
  // A detection began (the drive list is empty now) or ended (Drives() holds the new list).
  void DrivesCleared();
  // `chosen`: the index about to be selected (the last drive's disk again when it is listed).
  void DrivesListed(int chosen);
  // A selection began: nothing of the previous drive may stay on show or in reach.
  void SelectionCleared();
  // The selected drive was read (`selection.opened` false: it could not be opened).
  void DriveRead(const DriveSelection& selection);
  // After every detection and selection.
  void DriveSelected();
  // A flow changed the drive's keys: the lists are read from the session again.
  void KeysChanged();
  // What the common buttons (All Delete, Save Log, Delete Log) allow may have changed.
  void StateChanged();
  // The half-done line may have changed (HalfDoneAlertId).
  void HalfDoneChanged();
  // The selected drive's unlock level, as the status bar shows it.
  void UnlockLevelChanged(int level);
  // The flows ended where All Delete ends (the lock ended): the first page is shown.
  void LockEnded();
  void CommentWritten();
  // The flows point at a row before saying why its registration failed.
  void RowToSelect(KeyKind kind, int slot);
  // The status line's text for the time outside drive work cleared.
  void StatusCleared();

 private:
  // The state of the previous drive forgotten; said once for every selection.
  void ResetDriveState();
  // Selects and reads; `same`: the drive selected before, whose edits may stay on show.
  void Select(int index, bool same);
  // Runs drive work on the selected session; false when a detection replaced it meanwhile (the
  // caller then leaves everything to that detection).
  bool RunOnSelected(TKTWSession* session, const char* textId, const std::function<void()>& work);
  void RunWork(const char* textId, const std::function<void()>& work);
  void AfterWork();
  // After a flow: the lists from the session, or the drive read again when the outcome is unknown.
  void AfterFlow(TKTWSession* session, FlowOutcome outcome);
  TLockFlows Flows(TKTWSession* session);
  void SayAccessProblems(const Detection& found);
  // Whether a removal heard since the last call named the selected drive (and forgets them).
  bool SelectedDriveRemoved();
  // After a detection: why an open dialog was closed, and an edit of the comment that was lost.
  void SayWhatTheDetectionEnded(bool sameDrive);

  DriveControllerOptions options_;
  Prompter& prompter_;
  DeletionConfirmer& confirmer_;
  KeyDialogHost& dialogs_;
  std::unique_ptr<TDriveClient> driveClient_;
  std::vector<ServedDrive> drives_;
  int selected_ = -1;
  int lastDiskNumber_ = -1;
  bool clockValid_ = true;
  bool tablesRead_ = false;
  bool commentRead_ = false;
  HalfDoneState halfDone_ = HalfDoneState::None;
  bool detecting_ = false;
  bool redetectPending_ = false;
  int detections_ = 0;
  bool accessProblemsSaid_ = false;
  QTimer* timerStartDelay_ = nullptr;
  QTimer* timerStopSleep_ = nullptr;
  std::optional<diagnosis::Diagnosis> lastDiagnosis_;
  std::vector<DiskReport> lastDisks_;
  int modalHolds_ = 0;
  bool dialogClosedByRemoval_ = false;
  bool sameDriveAgain_ = false;
  std::optional<std::string> commentDraft_;
  // Removals heard from the change source (any thread) since the last drive change was served.
  std::shared_ptr<RemovalLog> removals_;
  int removalToken_ = 0;
};

}  // namespace rle::gui
