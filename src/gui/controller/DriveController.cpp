#include "gui/controller/DriveController.h"

#include <QDir>
#include <QString>
#include <exception>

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

}  // namespace

DriveController::DriveController(DriveControllerOptions options, Prompter& prompter, DeletionConfirmer& confirmer,
                                 KeyDialogHost& dialogs, QObject* parent)
    : QObject(parent), options_(std::move(options)), prompter_(prompter), confirmer_(confirmer), dialogs_(dialogs) {
  driveClient_ = std::make_unique<TDriveClient>(options_.environment, true);
  driveClient_->OnDriveChange = [this](std::int32_t* flag) { OnDriveChange(flag != nullptr ? *flag : 0); };
  driveClient_->AcceptAtaCheckCondition = true;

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
  return (hasKeys || halfDone_ == HalfDoneState::LockWithoutKey) && KeyChangeAllowed(KeyChange::AllDelete);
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
  // A drive change that came during the work was held; detect now (10 ms later).
  if (redetectPending_ && !detecting_ && !DriveWorkRunning()) {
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
  // An open dialog ends with the abort result; its flow then ends without a message.
  dialogs_.AbortOpenDialog();
  DetectDrives();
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
    for (std::size_t i = 0; i < drives_.size(); ++i)
      if (drives_[i].record->DiskNumber == lastDiskNumber_) chosen = static_cast<int>(i);
    emit DrivesListed(chosen);
    detecting_ = false;
    SelectDrive(chosen);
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

void DriveController::SelectDrive(int index) {
  selected_ = index >= 0 && index < static_cast<int>(drives_.size()) ? index : -1;
  TKTWSession* session = SelectedSession();
  // Nothing of the previous drive stays on show or in reach while this one is read.
  ResetDriveState();
  if (session != nullptr) {
    emit UnlockLevelChanged(session->UnlockLevel());
    DriveSelection selection;
    if (!RunOnSelected(session, "ID_LOADING_REGISTRATION",
                       [&] { selection = rle::SelectDrive(*session, prompter_); }))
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
  if (session == nullptr || !KeyChangeAllowed(KeyChange::AllDelete)) return FlowOutcome::Refused;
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
  if (outcome == FlowOutcome::Done) emit CommentWritten();
  emit StateChanged();
  return outcome;
}

bool ChosenFileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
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
  // A saved log is not announced; a log that could not be read or a file that could not be written is.
  switch (result.status) {
    case SaveLogResult::Status::Saved:
      break;
    case SaveLogResult::Status::NoLog:
    case SaveLogResult::Status::DriveNotOpened:
      prompter_.Inform(GetCatalogueText("ID_FAIL_READ_LOG"));
      break;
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
  const WriteStatus written =
      diagnosis::WriteSupportReport(path, diagnosis::SupportReportText(parts), replace, error);
  const std::string shownName = ShownName(path);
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
