#include "gui/controller/DriveController.h"

#include <QDir>
#include <QString>
#include <algorithm>
#include <exception>
#include <mutex>

#include "app/LanguageCatalogue.h"
#include "app/NamedLock.h"
#include "app/diagnosis/DiagnosisDocument.h"
#include "app/diagnosis/MachineDiagnosis.h"
#include "app/diagnosis/SupportReport.h"
#include "app/flows/SecurityLogFile.h"
#include "device/DriveClient.h"
#include "gui/common/DriveWork.h"
#include "platform/SystemVersion.h"
#include "trace/TraceLog.h"

#ifndef RLE_VERSION_TEXT
#define RLE_VERSION_TEXT ""
#endif

namespace rle::gui {
namespace {

QString Text(const char* id) {
  const std::string text = GetCatalogueText(id);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The exception's text, never empty: it is shown in a sentence.
std::string FailureOf(const std::exception& error) {
  std::string failure = error.what();
  return failure.empty() ? std::string("?") : failure;
}

// Whether a disk's arrival or removal name (Windows' device interface name, which the other
// platforms build the same way) names this drive: its PnP id with '#' for '\\', or else its path.
bool NamesDrive(std::u16string name, const DriveInfo& drive) {
  const auto lower = [](std::u16string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; });
    return text;
  };
  name = lower(std::move(name));
  std::u16string key(drive.PnpDeviceId.Empty() ? drive.Path.View() : drive.PnpDeviceId.View());
  if (key.empty()) return false;
  std::replace(key.begin(), key.end(), u'\\', u'#');
  key = lower(drive.PnpDeviceId.Empty() ? u"#" + key + u"#" : u"\\\\?\\" + key + u"#");
  return name.find(key) != std::u16string::npos;
}

// The same disk as before a detection: by its serial where it has one (a path may change when it is
// plugged again), else by its path.
bool SameDisk(const DriveInfo& a, const DriveInfo& b) {
  if (!a.SerialNumber.Empty() && !b.SerialNumber.Empty())
    return a.SerialNumber.View() == b.SerialNumber.View() && a.Model.View() == b.Model.View();
  return a.Path.View() == b.Path.View() && a.DiskNumber == b.DiskNumber;
}

}  // namespace

struct RemovalLog {
  std::mutex mutex;
  std::vector<std::u16string> names;
};

DriveController::DriveController(DriveControllerOptions options, Prompter& prompter, DeletionConfirmer& confirmer,
                                 KeyDialogHost& dialogs, QObject* parent)
    : QObject(parent), options_(std::move(options)), prompter_(prompter), confirmer_(confirmer), dialogs_(dialogs) {
  driveClient_ = std::make_unique<TDriveClient>(options_.environment, true);
  driveClient_->OnDriveChange = [this](std::int32_t* flag) { OnDriveChange(flag != nullptr ? *flag : 0); };
  driveClient_->AcceptAtaCheckCondition = true;
  // The client's notice says only that something changed; which disks left is heard here.
  removals_ = std::make_shared<RemovalLog>();
  if (options_.environment.changes)
    removalToken_ = options_.environment.changes->Subscribe(
        [log = removals_](DriveChangeSource::Change change, const std::u16string& name) {
          if (change != DriveChangeSource::Change::Removal) return;
          std::lock_guard lock(log->mutex);
          log->names.push_back(name);
        });

  timerStartDelay_ = new QTimer(this);
  timerStartDelay_->setObjectName(QStringLiteral("TimerStartDelay"));
  timerStartDelay_->setInterval(10);
  timerStartDelay_->setSingleShot(true);
  connect(timerStartDelay_, &QTimer::timeout, this, &DriveController::TimerStartDelayTimer);
  timerStopSleep_ = new QTimer(this);
  timerStopSleep_->setObjectName(QStringLiteral("TimerStopSleep"));
  timerStopSleep_->setInterval(10'000);
  connect(timerStopSleep_, &QTimer::timeout, this, &DriveController::TimerStopSleepTimer);
  timerStopSleep_->start();
}

DriveController::~DriveController() {
  if (options_.environment.changes) options_.environment.changes->Unsubscribe(removalToken_);
  // Freeing the client waits for its delay task while serving the event loop: no timer of ours may
  // detect drives then, and nothing may reach a window that is going too.
  timerStartDelay_->stop();
  timerStopSleep_->stop();
  blockSignals(true);
  // The client first: no notification after this.
  driveClient_.reset();
  drives_.clear();
}

TKTWSession* DriveController::SelectedSession() const {
  return selected_ >= 0 && selected_ < static_cast<int>(drives_.size())
             ? drives_[static_cast<std::size_t>(selected_)].session.get()
             : nullptr;
}

bool DriveController::Busy() const { return DriveWorkRunning() || detecting_; }

bool DriveController::KeyChangeAllowed(KeyChange change) const {
  return rle::KeyChangeAllowed(tablesRead_, halfDone_, change);
}

bool DriveController::AllDeleteAllowed() const {
  TKTWSession* session = SelectedSession();
  const bool hasKeys = session != nullptr && session->KeyCount() > 0;
  // A lock left on without a key can only be ended by All Delete.
  // A drive that cannot be used (locked, another tool's master password) offers nothing, this neither.
  return session != nullptr && AlertOf(*session) == DriveAlert::None &&
         (hasKeys || halfDone_ == HalfDoneState::LockWithoutKey) && KeyChangeAllowed(KeyChange::AllDelete);
}

std::optional<std::string_view> DriveController::HalfDoneAlertId() const {
  TKTWSession* session = SelectedSession();
  if (session == nullptr || AlertOf(*session) != DriveAlert::None) return std::nullopt;
  // Keys stay as they are until every table is read: the redetect image reads them again.
  return tablesRead_ ? HalfDoneMessageId(halfDone_) : std::string_view("ID_KEY_TABLES_NOT_READ");
}

// --- Drive work ------------------------------------------------------------------------------

void DriveController::RunWork(const char* textId, const std::function<void()>& work) {
  RunDriveWork(Text(textId), work);
  AfterWork();
}

bool DriveController::RunOnSelected(TKTWSession* session, const char* textId, const std::function<void()>& work) {
  RunWork(textId, work);
  return session == SelectedSession();
}

void DriveController::AfterWork() {
  // A drive change that came during the work or while a modal was open was held; detect now (10 ms later).
  if (redetectPending_ && !detecting_ && !DriveWorkRunning() && modalHolds_ == 0) {
    redetectPending_ = false;
    timerStartDelay_->start();
  }
}

void DriveController::TimerStartDelayTimer() {
  timerStartDelay_->stop();
  DetectDrives();
}

void DriveController::TimerStopSleepTimer() {
  // Drive work owns the drive while it sends (the next tick will do); while it waits for the user
  // the drive idles and must be kept awake, as for minutes in a dialog.
  if (DriveWorkRunning() && !DriveWorkWaitsForUser()) return;
  TKTWSession* session = SelectedSession();
  if (session == nullptr) return;
  DriveHandle handle = kInvalidDriveHandle;
  if (session->Succeeded(session->OpenDrive(&handle))) {
    session->Client().TestUnitReady(&handle);
    session->CloseDrive(&handle);
  }
}

// --- Detection and selection ----------------------------------------------------------------

void DriveController::OnDriveChange(std::int32_t flag) {
  if (flag != 0) return;
  const bool selectedRemoved = SelectedDriveRemoved();
  if (modalHolds_ > 0 || DriveWorkRunning()) {
    // What the user typed stays while other disks come and go; they are listed when it closes.
    redetectPending_ = true;
    // The selected drive itself went: what is open can no longer reach it. It ends as aborted (its
    // flow sends nothing more), and the detection after it says why.
    if (selectedRemoved && dialogs_.AbortOpenDialog()) dialogClosedByRemoval_ = true;
    return;
  }
  DetectDrives();
}

void DriveController::HoldDriveChanges() { ++modalHolds_; }

void DriveController::ReleaseDriveChanges() {
  if (modalHolds_ > 0) --modalHolds_;
  AfterWork();
}

bool DriveController::SelectedDriveRemoved() {
  std::vector<std::u16string> names;
  {
    std::lock_guard lock(removals_->mutex);
    names.swap(removals_->names);
  }
  TKTWSession* session = SelectedSession();
  if (session == nullptr || session->Drive() == nullptr) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::u16string& name) { return NamesDrive(name, *session->Drive()); });
}

void DriveController::SayAccessProblems(const Detection& found) {
  if (!found.drives.empty() || !options_.accessProblems || accessProblemsSaid_) return;
  std::vector<DriveInfo> rejected;
  for (const DiskReport& disk : found.disks)
    if (disk.rejection != DriveRejection::None) rejected.push_back(disk.record);
  std::string problems;
  for (const std::string& problem : options_.accessProblems(rejected)) problems += problem + "\n";
  if (problems.empty()) return;
  accessProblemsSaid_ = true;
  problems.pop_back();
  prompter_.Inform(problems);
}

void DriveController::DetectDrives() {
  if (detecting_ || DriveWorkRunning()) {
    redetectPending_ = true;
    return;
  }
  detecting_ = true;
  ++detections_;
  std::optional<DriveInfo> previous;
  if (TKTWSession* session = SelectedSession(); session != nullptr && session->Drive() != nullptr)
    previous = *session->Drive();
  selected_ = -1;
  drives_.clear();
  emit DrivesCleared();
  Detection found;
  std::string failure;
  RunDriveWork(Text("ID_DETECTING_DRIVES"), [&] {
    try {
      found = EnumerateAndDetectDrives(options_.environment);
    } catch (const std::exception& error) {
      failure = FailureOf(error);
    }
  });
  // The system could not list its disks: said with the system's reason, and the list stays empty.
  if (!failure.empty()) prompter_.Inform(SayInCatalogue(Sentence{"ID_FAIL_LIST_DRIVES", {failure}}));
  if (!redetectPending_ && failure.empty()) {
    SayAccessProblems(found);
    drives_ = std::move(found.drives);
    int chosen = 0;
    bool same = false;
    for (std::size_t i = 0; i < drives_.size(); ++i)
      if (drives_[i].record->DiskNumber == lastDiskNumber_) chosen = static_cast<int>(i);
    for (std::size_t i = 0; i < drives_.size() && previous; ++i)
      if (SameDisk(*drives_[i].record, *previous)) {
        chosen = static_cast<int>(i);
        same = true;
      }
    emit DrivesListed(chosen);
    detecting_ = false;
    Select(chosen, same);
    SayWhatTheDetectionEnded(same);
  }
  detecting_ = false;
  emit StatusCleared();
  AfterWork();
}

void DriveController::ResetDriveState() {
  tablesRead_ = false;
  commentRead_ = false;
  halfDone_ = HalfDoneState::None;
  emit SelectionCleared();
}

void DriveController::SayWhatTheDetectionEnded(bool sameDrive) {
  std::vector<Sentence> said;
  if (dialogClosedByRemoval_) said.push_back(Sentence{"ID_DRIVE_GONE_DIALOG_CLOSED", {}});
  dialogClosedByRemoval_ = false;
  // The edit stays only where it can still be written: the same drive, its comment read again.
  if (commentDraft_ && !(sameDrive && commentRead_)) {
    said.push_back(Sentence{"ID_DRIVE_GONE_COMMENT_LOST", {*commentDraft_}});
    commentDraft_.reset();
  }
  if (!said.empty()) prompter_.Inform(SayInCatalogue(said));
}

void DriveController::SelectDrive(int index) {
  const bool same = index >= 0 && index == selected_;
  // Another drive: the window asked about an edited comment before.
  if (!same) commentDraft_.reset();
  Select(index, same);
}

void DriveController::Select(int index, bool same) {
  sameDriveAgain_ = same;
  selected_ = index >= 0 && index < static_cast<int>(drives_.size()) ? index : -1;
  TKTWSession* session = SelectedSession();
  // Nothing of the previous drive stays on show or in reach while this one is read.
  ResetDriveState();
  if (session != nullptr) {
    emit UnlockLevelChanged(session->UnlockLevel());
    DriveSelection selection;
    if (!RunOnSelected(session, "ID_LOADING_REGISTRATION", [&] { selection = rle::SelectDrive(*session, prompter_); }))
      return;
    commentRead_ = selection.opened && selection.comment.has_value();
    tablesRead_ = selection.TablesRead();
    halfDone_ = selection.halfDone;
    clockValid_ = selection.clockValid;
    lastDiskNumber_ = session->Drive() != nullptr ? session->Drive()->DiskNumber : -1;
    emit DriveRead(selection);
    emit HalfDoneChanged();
  }
  // Without a drive the last drive's number is kept, so replugging it selects it again.
  emit StateChanged();
  emit StatusCleared();
  emit DriveSelected();
}

// --- Operations ------------------------------------------------------------------------------

TLockFlows DriveController::Flows(TKTWSession* session) {
  TLockFlows flows(session, prompter_, confirmer_, KeyOptionFlagsFromSettings(options_.settings), clockValid_);
  flows.selectRow = [this](KeyKind kind, int slot) { OnGuiThread([&] { emit RowToSelect(kind, slot); }); };
  return flows;
}

void DriveController::AfterFlow(TKTWSession* session, FlowOutcome outcome) {
  if (outcome == FlowOutcome::Unknown) {
    // What the drive holds is not known: read it again rather than show a guess.
    SelectDrive();
    return;
  }
  emit UnlockLevelChanged(session->UnlockLevel());
  emit KeysChanged();
  halfDone_ = HalfDoneOf(*session, tablesRead_);
  emit HalfDoneChanged();
  emit StateChanged();
}

FlowOutcome DriveController::RegisterKey(KeyKind kind, int slot) {
  TKTWSession* session = SelectedSession();
  if (session == nullptr) return FlowOutcome::Refused;
  std::unique_ptr<KeyDialog> dialog;
  if (KeyChangeAllowed(KeyChange::Register)) dialog = dialogs_.MakeKeyDialog(kind);
  if (!dialog) {
    emit StateChanged();
    return FlowOutcome::Refused;
  }
  TLockFlows flows = Flows(session);
  FlowOutcome outcome = FlowOutcome::Refused;
  const bool stillSelected =
      RunOnSelected(session, "ID_REGISTERING_KEY", [&] { outcome = flows.RegisterKey(kind, slot, *dialog); });
  dialog.reset();
  if (stillSelected) AfterFlow(session, outcome);
  return outcome;
}

FlowOutcome DriveController::DeleteKey(KeyKind kind, int slot) {
  TKTWSession* session = SelectedSession();
  if (session == nullptr || slot < 0 || !KeyChangeAllowed(KeyChange::Delete)) return FlowOutcome::Refused;
  TLockFlows flows = Flows(session);
  FlowOutcome outcome = FlowOutcome::Refused;
  if (!RunOnSelected(session, "ID_DELETING_KEY", [&] { outcome = flows.DeleteKey(kind, slot); })) return outcome;
  // The last key's deletion ends the lock as All Delete does, and ends where All Delete ends.
  if (outcome == FlowOutcome::Done && session->KeyCount() == 0) emit LockEnded();
  AfterFlow(session, outcome);
  return outcome;
}

FlowOutcome DriveController::AllDelete(bool byUser) {
  TKTWSession* session = SelectedSession();
  if (session == nullptr || AlertOf(*session) != DriveAlert::None || !KeyChangeAllowed(KeyChange::AllDelete))
    return FlowOutcome::Refused;
  TLockFlows flows = Flows(session);
  FlowOutcome outcome = FlowOutcome::Refused;
  if (!RunOnSelected(session, "ID_DELETING_ALL_KEYS", [&] { outcome = flows.AllDelete(byUser); })) return outcome;
  emit LockEnded();
  AfterFlow(session, outcome);
  return outcome;
}

FlowOutcome DriveController::WriteComment(const std::string& text) {
  TKTWSession* session = SelectedSession();
  if (session == nullptr || !commentRead_) return FlowOutcome::Refused;
  TLockFlows flows = Flows(session);
  FlowOutcome outcome = FlowOutcome::Refused;
  if (!RunOnSelected(session, "ID_WRITING_COMMENT", [&] { outcome = flows.WriteSsdComment(text); })) return outcome;
  if (outcome == FlowOutcome::Done) {
    commentDraft_.reset();
    emit CommentWritten();
  }
  emit StateChanged();
  return outcome;
}

namespace {
std::string ShownName(const std::filesystem::path& path) {
  return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string())).toUtf8().toStdString();
}
}  // namespace

void DriveController::SaveLogTo(const std::filesystem::path& path, bool replace) {
  TKTWSession* session = SelectedSession();
  if (session == nullptr) return;
  SaveLogResult result;
  RunWork("ID_READING_LOG", [&] { result = SaveSecurityLog(*session, path, replace); });
  switch (result.status) {
    case SaveLogResult::Status::Saved:
      prompter_.Inform(SayInCatalogue(Sentence{"ID_LOG_SAVED", {ShownName(path)}}));
      break;
    case SaveLogResult::Status::NoLog:
    case SaveLogResult::Status::DriveNotOpened: prompter_.Inform(GetCatalogueText("ID_FAIL_READ_LOG")); break;
    case SaveLogResult::Status::FileError:
      prompter_.Inform(result.write == WriteStatus::Refused
                           ? SayInCatalogue(Sentence{"ID_FILE_LINK_REFUSED", {ShownName(path)}})
                           : GetCatalogueText("ID_FAIL_SAVE_FILE"));
      break;
  }
}

std::optional<SecurityLogModel> DriveController::ReadLog() {
  TKTWSession* session = SelectedSession();
  if (session == nullptr || Busy()) return std::nullopt;
  ReadLogResult read;
  if (!RunOnSelected(session, "ID_READING_LOG", [&] { read = ReadSecurityLog(*session); })) return std::nullopt;
  if (read.status != ReadLogResult::Status::Read) {
    prompter_.Inform(GetCatalogueText("ID_LOGVIEW_READ_FAILED"));
    return std::nullopt;
  }
  return SecurityLogModel::FromImage(read.image);
}

void DriveController::DeleteLog() {
  TKTWSession* session = SelectedSession();
  if (session == nullptr) return;
  RunOnSelected(session, "ID_DELETE_LOG", [&] { DeleteSecurityLogFlow(session, prompter_); });
}

// --- Diagnosis -------------------------------------------------------------------------------

bool DriveController::Diagnose() {
  NamedLockSpace& space = options_.lockSpace != nullptr ? *options_.lockSpace : DefaultLockSpace();
  diagnosis::DiagnosisProbes probes;
  if (options_.diagnoseMachine) {
    // The window holds the tool's own mark while it is open: only siblings and other users count.
    probes = diagnosis::MachineProbes(space, options_.environment, true);
  } else {
    probes.runningTools = [&space] {
      return diagnosis::FindRunningTools(
          space, [&space](std::string_view name) { return diagnosis::LockHolders(space, name); }, true);
    };
    probes.vendorRead = [this](const DriveInfo& drive) {
      return diagnosis::ReadThroughBridge(options_.environment.platform, drive);
    };
  }
  Detection detection;
  probes.detect = [&]() -> Detection* {
    detection = EnumerateAndDetectDrives(options_.environment);
    return &detection;
  };
  diagnosis::Diagnosis result;
  std::string failure;
  RunWork("ID_DIAGNOSING", [&] {
    try {
      result = diagnosis::Diagnose(probes);
    } catch (const std::exception& error) {
      failure = FailureOf(error);
    }
  });
  if (!failure.empty()) {
    // The system could not list its disks: said as the drive list says it, the last diagnosis kept.
    prompter_.Inform(SayInCatalogue(Sentence{"ID_FAIL_LIST_DRIVES", {failure}}));
    return false;
  }
  lastDisks_ = std::move(detection.disks);
  lastDiagnosis_ = std::move(result);
  return true;
}

void DriveController::SaveReportTo(const std::filesystem::path& path, bool replace, bool reuseLast) {
  // A report says how things stand now: the diagnosis runs again unless a fresh one is on show.
  if (!reuseLast || !lastDiagnosis_) Diagnose();
  if (!lastDiagnosis_) return;
  diagnosis::ReportParts parts;
  parts.program = "RegisterLE " RLE_VERSION_TEXT;
  parts.system = SystemVersionText();
  parts.created = diagnosis::UtcTimestamp();
  parts.disks = lastDisks_;
  parts.diagnosis = diagnosis::DiagnosisDocument(*lastDiagnosis_);
  parts.trace = trace::ProcessTraceLog()->RecentText();
  std::string error;
  const WriteStatus written = diagnosis::WriteSupportReport(path, diagnosis::SupportReportText(parts), replace, error);
  const std::string shownName = ShownName(path);
  switch (written) {
    case WriteStatus::Written: prompter_.Inform(SayInCatalogue(Sentence{"ID_REPORT_SAVED", {shownName}})); break;
    case WriteStatus::Refused: prompter_.Inform(SayInCatalogue(Sentence{"ID_FILE_LINK_REFUSED", {shownName}})); break;
    default: prompter_.Inform(SayInCatalogue(Sentence{"ID_REPORT_NOT_SAVED", {shownName, error}}));
  }
}

}  // namespace rle::gui
