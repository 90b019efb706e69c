// The drive controller without a window: a scripted user in place of message boxes and dialogs, the
// drives on a virtual bus.
#include <QSignalSpy>
#include <QTest>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "app/LanguageCatalogue.h"
#include "app/flows/KeyRequests.h"
#include "gui/common/DriveWork.h"
#include "gui/common/QtUiDispatcher.h"
#include "gui/controller/DriveController.h"
#include "platform/virtual/VirtualBus.h"
#include "virtualdrive/DriveState.h"
#include "virtualdrive/VirtualDrive.h"
#include "virtualdrive/VirtualDriveFactory.h"

using rle::FlowOutcome;
using rle::KeyKind;
using rle::gui::DriveController;
namespace vdrive = rle::vdrive;

namespace {

// Answers questions from a script (OK when it runs out) and keeps what was said. Called from drive work.
class ScriptedUser final : public rle::Prompter, public rle::DeletionConfirmer {
 public:
  rle::PromptAnswer Confirm(std::string_view text) override {
    std::lock_guard lock(mutex_);
    said.emplace_back(text);
    if (answers.empty()) return rle::PromptAnswer::Ok;
    const rle::PromptAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Inform(std::string_view text) override {
    std::lock_guard lock(mutex_);
    said.emplace_back(text);
  }
  rle::ModalResult ConfirmDeletion(std::string_view, std::string_view, std::string_view comment,
                                   std::string_view) override {
    std::lock_guard lock(mutex_);
    said.push_back("delete " + std::string(comment) + "?");
    return rle::ModalResult::Ok;
  }
  std::deque<rle::PromptAnswer> answers;
  std::vector<std::string> said;

 private:
  std::mutex mutex_;
};

// A dialog that runs `whileOpen` on the GUI thread as if the user waited in it, then gives up.
class WaitingDialog final : public rle::KeyDialog {
 public:
  explicit WaitingDialog(std::function<void()> whileOpen) : whileOpen_(std::move(whileOpen)) {}
  rle::ResultCode Prepare(const rle::KeyDialogContext&) override { return 0; }
  rle::ModalResult ShowModal() override {
    rle::gui::OnGuiThread(whileOpen_);
    return rle::ModalResult::Abort;
  }

 private:
  std::function<void()> whileOpen_;
};

// Registers a user password as a dialog would, unless told to wait instead.
class Dialogs final : public rle::gui::KeyDialogHost {
 public:
  std::unique_ptr<rle::KeyDialog> MakeKeyDialog(KeyKind) override {
    ++made;
    if (whileOpen) return std::make_unique<WaitingDialog>(whileOpen);
    rle::KeyOptionChoice choice;
    choice.comment = "scripted";
    return std::make_unique<rle::UserPasswordRequest>(rle::SecretString("password123"), choice);
  }
  bool AbortOpenDialog() override {
    ++aborted;
    return true;
  }
  std::function<void()> whileOpen;
  int made = 0;
  int aborted = 0;
};

class FailingEnumerator final : public rle::DriveEnumerator {
 public:
  std::vector<rle::DriveInfo> ListDisks() override { throw std::runtime_error("E_ACCESSDENIED"); }
};

vdrive::DriveState Drive(int disk) {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  state.presentation.diskNumber = disk;
  state.presentation.driveLetters = "E";
  return state;
}

void Secure(vdrive::DriveState& state) {
  state.security.enabled = true;
  state.security.masterSet = true;
  state.security.masterPassword = std::string(32, 'M');
  state.security.leMode = true;
}

void AddUserPassword(vdrive::DriveState& state, int slot) {
  vdrive::PasswordKey& key = state.userPasswords[static_cast<std::size_t>(slot)];
  key.flags = static_cast<std::uint8_t>(0x80 | (7 << 2));
  key.password = "password" + std::to_string(slot);
  key.registeredTime = 1'756'684'800;
  key.comment = "key " + std::to_string(slot);
}

// The controller over a virtual bus.
struct Bed {
  Bed() { bus = rle::virt::VirtualBus::Create(); }
  std::shared_ptr<vdrive::VirtualDrive> Attach(const std::string& name, vdrive::DriveState state) {
    vdrive::VirtualDriveOptions options;
    options.wallClockStart = 1'760'000'000;
    auto drive = std::make_shared<vdrive::VirtualDrive>(std::move(state), options);
    paths[name] = vdrive::AttachToBus(*bus, name, drive);
    drives[name] = drive;
    return drive;
  }
  DriveController& Open() {
    rle::gui::DriveControllerOptions options;
    options.environment = bus->Environment();
    if (enumerator) options.environment.enumerator = enumerator;
    controller = std::make_unique<DriveController>(std::move(options), user, user, dialogs);
    return *controller;
  }
  std::shared_ptr<rle::virt::VirtualBus> bus;
  std::map<std::string, std::string> paths;
  std::map<std::string, std::shared_ptr<vdrive::VirtualDrive>> drives;
  std::shared_ptr<rle::DriveEnumerator> enumerator;
  ScriptedUser user;
  Dialogs dialogs;
  std::unique_ptr<DriveController> controller;
};

}  // namespace

class DriveControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    rle::LoadLanguageCatalogue();
    rle::SetLanguage("EN");
    dispatcher_ = std::make_unique<rle::gui::QtUiDispatcher>();
    installed_ = std::make_unique<rle::ScopedDefaultUiDispatcher>(*dispatcher_);
  }
  void cleanupTestCase() {
    installed_.reset();
    dispatcher_.reset();
  }

  // A detection lists by disk number, keeps the last drive's disk across a replug, and tells the
  // front end in order: the list gone, the new list, the selection forgotten, the drive read.
  void DetectionSelectsTheLastDiskAgainAndSaysWhatChangedInOrder() {
    Bed bed;
    bed.Attach("three", Drive(3));
    bed.Attach("one", Drive(1));
    DriveController& c = bed.Open();
    std::vector<QString> order;
    for (auto [signal, name] :
         {std::pair{&DriveController::DrivesCleared, "cleared"}, std::pair{&DriveController::SelectionCleared, "reset"},
          std::pair{&DriveController::DriveSelected, "selected"}})
      connect(&c, signal, this, [&order, name = QString::fromLatin1(name)] { order.push_back(name); });
    connect(&c, &DriveController::DrivesListed, this,
            [&](int chosen) { order.push_back(QStringLiteral("listed %1").arg(chosen)); });
    connect(&c, &DriveController::DriveRead, this, [&](const rle::DriveSelection& s) {
      order.push_back(s.opened ? QStringLiteral("read") : QStringLiteral("not opened"));
    });
    c.DetectDrives();
    QCOMPARE(order, (std::vector<QString>{"cleared", "listed 0", "reset", "read", "selected"}));
    QCOMPARE(c.Drives().size(), std::size_t{2});
    QCOMPARE(c.Drives()[0].record->DiskNumber, 1);

    c.SelectDrive(1);
    QCOMPARE(c.LastDiskNumber(), 3);
    bed.bus->Detach(bed.paths.at("one"));
    c.OnDriveChange(0);
    QCOMPARE(c.SelectedIndex(), 0);
    bed.bus->Attach(bed.paths.at("one"), bed.drives.at("one"), bed.drives.at("one")->EnumerationRecord());
    c.OnDriveChange(0);
    QCOMPARE(c.SelectedIndex(), 1);
    QCOMPARE(c.SelectedSession()->Drive()->DiskNumber, 3);
    QCOMPARE(bed.dialogs.aborted, 0);  // nothing was open: nothing is ended
  }

  // A selection that cannot open the drive forgets everything read from it before.
  void ADriveThatCannotBeOpenedLeavesNothingOfTheLastRead() {
    Bed bed;
    vdrive::DriveState state = Drive(2);
    state.comment = "stored";
    AddUserPassword(state, 0);
    Secure(state);
    bed.Attach("drive", state);
    DriveController& c = bed.Open();
    c.DetectDrives();
    QVERIFY(c.TablesRead() && c.CommentRead());
    QVERIFY(c.KeyChangeAllowed(rle::KeyChange::Delete));
    QVERIFY(c.AllDeleteAllowed());

    bed.bus->Detach(bed.paths.at("drive"));  // not heard yet: the selection fails to open it
    c.SelectDrive();
    QVERIFY(!c.TablesRead() && !c.CommentRead());
    QVERIFY(!c.KeyChangeAllowed(rle::KeyChange::Delete));
    QVERIFY(!c.AllDeleteAllowed());
    QCOMPARE(c.WriteComment("over it"), FlowOutcome::Refused);
    QCOMPARE(c.DeleteKey(KeyKind::UserPassword, 0), FlowOutcome::Refused);
    QCOMPARE(c.HalfDoneAlertId(), std::optional<std::string_view>("ID_KEY_TABLES_NOT_READ"));
  }

  // The first key: cancelled at the question nothing happens; answered, the lock begins and the lists
  // are to be read again; the last key's deletion ends the lock where All Delete ends.
  void TheFirstKeyBeginsTheLockAndTheLastOneEndsIt() {
    Bed bed;
    auto drive = bed.Attach("fresh", Drive(2));
    DriveController& c = bed.Open();
    c.DetectDrives();
    QSignalSpy keys(&c, &DriveController::KeysChanged);
    QSignalSpy ended(&c, &DriveController::LockEnded);

    bed.user.answers = {rle::PromptAnswer::Cancel};
    QCOMPARE(c.RegisterKey(KeyKind::UserPassword, 0), FlowOutcome::Cancelled);
    QVERIFY(!drive->Snapshot().security.enabled);

    QCOMPARE(c.RegisterKey(KeyKind::UserPassword, 3), FlowOutcome::Done);
    QVERIFY(drive->Snapshot().security.enabled);
    QVERIFY(drive->Snapshot().userPasswords[3].Registered());
    QCOMPARE(keys.count(), 2);
    QVERIFY(c.AllDeleteAllowed());
    QCOMPARE(ended.count(), 0);

    QCOMPARE(c.DeleteKey(KeyKind::UserPassword, 3), FlowOutcome::Done);
    QVERIFY(!drive->Snapshot().security.enabled);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!c.AllDeleteAllowed());
  }

  // A drive change while a dialog waits: held until the work ends, then detected 10 ms later.
  void ADriveChangeDuringWorkIsServedAfterIt() {
    Bed bed;
    auto drive = bed.Attach("drive", Drive(2));
    DriveController& c = bed.Open();
    c.DetectDrives();
    const int before = c.DetectionCount();
    bool held = false;
    bed.dialogs.whileOpen = [&] {
      bed.bus->Detach(bed.paths.at("drive"));
      c.OnDriveChange(0);
      held = c.RedetectPending();
    };
    bed.user.answers = {rle::PromptAnswer::Ok};  // the first key's question
    c.RegisterKey(KeyKind::UserPassword, 0);
    QVERIFY(held);
    QCOMPARE(bed.dialogs.aborted, 1);
    QCOMPARE(c.DetectionCount(), before);
    QVERIFY(c.StartDelayTimer()->isActive());
    QVERIFY(!drive->Snapshot().userPasswords[0].Registered());
    c.TimerStartDelayTimer();
    QCOMPARE(c.DetectionCount(), before + 1);
    QVERIFY(c.Drives().empty());
    QCOMPARE(c.SelectedSession(), nullptr);
  }

  // A lock left on without a key: said on the half-done line, and only All Delete may end it.
  void ALockWithoutAKeyIsHalfDoneAndAllDeleteEndsIt() {
    Bed bed;
    vdrive::DriveState state = Drive(2);
    Secure(state);
    auto drive = bed.Attach("half", state);
    DriveController& c = bed.Open();
    c.DetectDrives();
    QCOMPARE(c.HalfDone(), rle::HalfDoneState::LockWithoutKey);
    QCOMPARE(c.HalfDoneAlertId(), std::optional<std::string_view>("ID_HALF_LOCK_WITHOUT_KEY"));
    QVERIFY(c.AllDeleteAllowed());
    QSignalSpy ended(&c, &DriveController::LockEnded);
    QCOMPARE(c.AllDelete(true), FlowOutcome::Done);
    QVERIFY(!drive->Snapshot().security.enabled);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(c.HalfDoneAlertId(), std::optional<std::string_view>(""));
    QVERIFY(!c.AllDeleteAllowed());
  }

  // The system cannot list its disks: said with its reason; the list and the last diagnosis stay.
  void DisksThatCannotBeListedAreSaidAndKeepTheLastDiagnosis() {
    Bed bed;
    bed.enumerator = std::make_shared<FailingEnumerator>();
    DriveController& c = bed.Open();
    c.DetectDrives();
    QVERIFY(c.Drives().empty());
    QVERIFY(!c.Diagnose());
    QVERIFY(!c.LastDiagnosis().has_value());
    const std::string expected = rle::SayInCatalogue(rle::Sentence{"ID_FAIL_LIST_DRIVES", {"E_ACCESSDENIED"}});
    QCOMPARE(bed.user.said, (std::vector<std::string>{expected, expected}));
  }

 private:
  std::unique_ptr<rle::gui::QtUiDispatcher> dispatcher_;
  std::unique_ptr<rle::ScopedDefaultUiDispatcher> installed_;
};

QTEST_MAIN(DriveControllerTest)
#include "DriveControllerTest.moc"
