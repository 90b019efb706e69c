/*
 * Puts virtual drives behind the main window and checks what its controls show and what ends up on
 * the drives. A test prepares a DriveState, attaches it to its own WindowBed before Open, then
 * acts through widgets or the window's Controller and reads the result from the controls or from a
 * Snapshot of the drive. Modal dialogs are answered by a script: answers go into bed.answer before
 * the action that raises the dialogs, in the order in which they come up, and the texts shown
 * gather in bed.answer.said. The dispatcher made in initTestCase and the catalogue language are
 * shared by the whole run.
 */
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <stdexcept>

#include "app/InstanceGuard.h"
#include "gui/window/VirtualDriveWindow.h"
#include "gui/window/WindowBed.h"

using rle::KeyKind;
using rle::guitest::AddCard;
using rle::guitest::AddUserPassword;
using rle::guitest::Secure;
using rle::guitest::WindowBed;
namespace vdrive = rle::vdrive;

namespace {

// Looks the text up in the language in force at the moment of the call. An expected text therefore
// has to be fetched after the window has chosen its language, or on purpose before it, as the
// sibling tool test does.
QString T(const char* id) { return QString::fromStdString(rle::GetCatalogueText(id)); }

// The drive commands a selection sends before it reads the user password table: the comment and
// the card table.
constexpr int kUserPasswordTableRead = 2;

// Passes every command to the drive and counts the TEST UNIT READYs among them.
class TestUnitReadyCounter final : public rle::stack::CommandTarget {
 public:
  // Shares the drive with the test, which keeps its own pointer for Snapshot while the bus talks
  // to the counter.
  explicit TestUnitReadyCounter(std::shared_ptr<vdrive::VirtualDrive> drive) : drive_(std::move(drive)) {}
  rle::stack::ScsiOutcome ExecuteScsi(const rle::stack::ScsiCommand& command) override {
    // The opcode is the first byte of the CDB, and TEST UNIT READY is 0x00. The check for an empty
    // CDB has to come first, as there would be no byte to read. Counting before the forwarding
    // means that a command the drive fails is counted too.
    if (!command.cdb.empty() && command.cdb[0] == 0x00) ++count;
    return drive_->ExecuteScsi(command);
  }
  std::int32_t DiskNumber() const override { return drive_->DiskNumber(); }
  // Atomic, so that the test may read it even if a command arrives from another thread.
  std::atomic<int> count{0};

 private:
  std::shared_ptr<vdrive::VirtualDrive> drive_;
};

// Makes the listing of disks fail as a whole, which is another case than a listing that comes back
// empty.
class FailingEnumerator final : public rle::DriveEnumerator {
 public:
  // The exception's text is what the user gets to see inside the catalogue sentence, so the test
  // that uses this compares with the same string.
  std::vector<rle::DriveInfo> ListDisks() override { throw std::runtime_error("E_ACCESSDENIED"); }
};

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration, with initTestCase before the first and cleanupTestCase after the last. A new test
// has to be a private slot or it will not run.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Made once, ahead of the first bed. As the beds are locals of the test functions, the scope
  // outlives them.
  void initTestCase() { dispatcher_ = std::make_unique<rle::guitest::GuiDispatcherScope>(); }
  void cleanupTestCase() { dispatcher_.reset(); }

  // The drives are attached as 3 and then 1, so a list in order of attachment would fail here. The
  // selection is remembered by disk number and not by position in the box.
  void DrivesAreListedByDiskNumberAndTheLastOneIsSelectedAgainAfterAReplug() {
    WindowBed bed;
    bed.Attach("three", WindowBed::Drive(3, "G"));
    bed.Attach("one", WindowBed::Drive(1, "E"));
    auto& window = bed.Open();
    auto* combo = bed.Find<QComboBox>("ComboBoxExDrive");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("Disk:1=Corvantix/QV-DKL (E:)"));
    QCOMPARE(combo->itemText(1), QStringLiteral("Disk:3=Corvantix/QV-DKL (G:)"));
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(!combo->itemIcon(0).isNull());  // a USB drive's picture

    QTest::keyClick(combo, Qt::Key_Down);  // the user picks the second drive
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(window.Controller().LastDiskNumber(), 3);
    // With disk 1 gone, disk 3 moves from index 1 to index 0, and the replug moves it back to 1. A
    // selection kept by index would now point at disk 1.
    bed.Unplug("one");
    // Called by hand so that the detection has run when the call returns. The bus's own notice
    // would arrive later and need a running event loop.
    window.Controller().OnDriveChange(0);
    QCOMPARE(combo->count(), 1);
    bed.Replug("one");
    window.Controller().OnDriveChange(0);
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(window.Controller().SelectedSession()->Drive()->DiskNumber, 3);
  }

  // Two near misses and one good drive: the first differs in the case of its model name, the
  // second has no drive letter. Just disk 4 may reach the box.
  void DrivesThatAreNotOursAreNotListed() {
    WindowBed bed;
    vdrive::DriveState otherCase = WindowBed::Drive(1, "E");
    // The model is compared with regard to case, so "qv-dkl" does not pass for "QV-DKL".
    otherCase.presentation.model = "qv-dkl";
    bed.Attach("case", otherCase);
    bed.Attach("noletter", WindowBed::Drive(2, ""));
    bed.Attach("good", WindowBed::Drive(4, "H"));
    bed.Open();
    auto* combo = bed.Find<QComboBox>("ComboBoxExDrive");
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QStringLiteral("Disk:4=Corvantix/QV-DKL (H:)"));
  }

  // The detection runs twice, once in Open and once by hand, yet the callback and the message may
  // come up just one time.
  void MissingAccessRightsAreSaidOnceWhenNoDriveIsServed() {
    WindowBed bed;
    vdrive::DriveState unusable = WindowBed::Drive(3, "F");
    // This is what gets the drive rejected, so that no drive is served and the rejected ones are
    // handed to accessProblems.
    unusable.presentation.removable = false;
    bed.Attach("fixed", unusable);
    // Gathers disk numbers over all calls: a second call for the same drive would make it {3, 3}
    // and fail the comparison below.
    std::vector<int> asked;
    bed.accessProblems = [&](const std::vector<rle::DriveInfo>& rejected) {
      for (const rle::DriveInfo& drive : rejected) asked.push_back(drive.DiskNumber);
      return std::vector<std::string>{"Disk 3: no right to send vendor commands."};
    };
    auto& window = bed.Open();
    window.Controller().DetectDrives();
    QCOMPARE(asked, std::vector<int>{3});
    QCOMPARE(bed.answer.said, std::vector<QString>{QStringLiteral("Disk 3: no right to send vendor commands.")});
  }

  // The buttons of the three key kinds, the log, All Delete and the comment are checked by name,
  // so a new button that needs a drive has to be added to this list.
  void WithoutADriveEverythingStaysDisabled() {
    WindowBed bed;
    auto& window = bed.Open();
    QCOMPARE(window.Controller().SelectedSession(), nullptr);
    for (const char* name : {"Button_RegisterICCard", "Button_DeleteICCard", "Button_RegisterUserPW",
                             "Button_DeleteUserPW", "Button_RegisterAP", "Button_DeleteAP", "ButtonSaveSSDLog",
                             "Button_DeleteLog", "Button_AllDelete", "Button_UpdateSSDComment"})
      QVERIFY2(!bed.Find<QPushButton>(name)->isEnabled(), name);
    QVERIFY(bed.Find<QPlainTextEdit>("MemoComment")->isReadOnly());
    QCOMPARE(bed.List("ListViewNFC")->topLevelItemCount(), 0);
  }

  void ALockedDriveShowsTheAlertAndHidesListsButtonsMemoAndLog() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    AddUserPassword(state, 0, "mine");
    Secure(state);
    // Set after Secure, so that the values written here are the ones that stand.
    state.security.locked = true;
    state.security.unlockLevel = 0;
    bed.Attach("locked", state);
    auto& window = bed.Open();
    // A child of a window that is not shown reports isVisible() as false, so the alert could not
    // be checked without this. The controls below are checked with isHidden() instead, which tells
    // that a control was itself hidden and not just that it sits on a page that is not in front.
    window.show();
    auto* alert = bed.Find<QLabel>("Label_Alert");
    QVERIFY(alert->isVisible());
    QCOMPARE(alert->text(), QStringLiteral("No operation while locked"));
    for (const char* name : {"ListViewNFC", "Button_RegisterICCard", "Button_DeleteICCard"})
      QVERIFY2(bed.Find<QWidget>(name)->isHidden(), name);
    for (const char* name : {"ListViewUser", "ListViewAP", "MemoComment", "Label_SSDComment", "Button_UpdateSSDComment",
                             "ButtonSaveSSDLog", "LabelSaveLog", "Button_DeleteLog"})
      QVERIFY2(bed.Find<QWidget>(name)->isHidden(), name);
    // All Delete follows the common rule alone: no key was read from the locked drive.
    QVERIFY(!bed.Find<QPushButton>("Button_AllDelete")->isEnabled());
    QCOMPARE(bed.Find<QLabel>("LabelAlertSaveLog")->text(), QStringLiteral("No operation while locked"));
  }

  // Slots 0 and 5 hold cards and slot 2 a password, with free slots between them, so that a list
  // which packed the registered keys together would show them in the wrong rows.
  void RowsShowTheSlotsAndButtonsFollowTheSelectedRowAndPage() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    AddCard(state, 0, "first card");
    AddCard(state, 5, "sixth card");
    // The last argument gives this key an expiry; the two cards have none and their expiry cells
    // stay empty.
    AddUserPassword(state, 2, "expiring", true);
    Secure(state);
    bed.Attach("keys", state);
    auto& window = bed.Open();
    auto* cards = bed.List("ListViewNFC");
    QCOMPARE(cards->topLevelItemCount(), 20);
    // Column 6 carries the mark of a registered card. The user password list has one column less
    // and carries it in column 5, as later tests read it.
    QCOMPARE(cards->Cell(0, 6), QStringLiteral("X"));
    QCOMPARE(cards->Cell(5, 6), QStringLiteral("X"));
    QCOMPARE(cards->Cell(1, 6), QString());
    QCOMPARE(cards->Cell(5, 1), QStringLiteral("sixth card"));
    QCOMPARE(cards->Cell(5, 4), QStringLiteral("Mifare (UID 4B)"));
    QCOMPARE(cards->Cell(0, 2), QString());  // no effective days: no expiry, no Auto Reset
    QCOMPARE(cards->Cell(0, 3), QString());
    // Rows count from 0 but the slot number shown counts from 1, so row 19 reads "20".
    QCOMPARE(cards->Cell(19, 0), QStringLiteral("20"));
    // A registered row has its own background, while a free row has no brush at all and takes the
    // list's normal colour.
    QCOMPARE(cards->topLevelItem(0)->background(0).color(), QColor(240, 255, 240));
    QVERIFY(cards->topLevelItem(1)->background(0).style() == Qt::NoBrush);

    auto* reg = bed.Find<QPushButton>("Button_RegisterICCard");
    auto* del = bed.Find<QPushButton>("Button_DeleteICCard");
    cards->SelectRow(1);
    // The two buttons exclude each other: a free slot can be registered and a taken one can be
    // deleted.
    QVERIFY(reg->isEnabled() && !del->isEnabled());
    cards->SelectRow(5);
    QVERIFY(!reg->isEnabled() && del->isEnabled());

    auto* users = bed.List("ListViewUser");
    // 30 * 86400 is 2'592'000 seconds, so the key expires at 1'759'276'800, thirty days after the
    // base time.
    QCOMPARE(users->Cell(2, 2), rle::gui::ExpiryCellText(1'756'684'800 + 30 * 86400));
    QCOMPARE(users->Cell(2, 3), QStringLiteral("N"));
    auto* pages = bed.Find<QTabWidget>("RzPageControl1");
    // The row is selected before its page comes to the front, to prove that the page change clears
    // the selection of both lists. Without that, a button could act on a row the user picked on
    // another page.
    users->SelectRow(2);
    pages->setCurrentIndex(rle::gui::kPageUser);
    QCOMPARE(users->SelectedRow(), -1);
    QCOMPARE(cards->SelectedRow(), -1);
    QVERIFY(!bed.Find<QPushButton>("Button_RegisterUserPW")->isEnabled());
    QVERIFY(!bed.Find<QPushButton>("Button_DeleteUserPW")->isEnabled());
    (void)window;
  }

  void AutoEraseOffHidesTheExpiryColumnsAndWidensEachComment() {
    WindowBed bed;
    // AutoErase=0 takes away the expiry columns. ICCard=0 is there for the last check, which needs
    // a page hidden by the settings. The file has to exist before Open reads it.
    bed.WriteSettings("AutoErase=0\r\nICCard=0\r\n");
    bed.Attach("drive", WindowBed::Drive());
    bed.Open();
    struct Case {
      const char* list;
      int expires;
      int comment;
      int width;
    };
    // The numbers are the first expiry column, the comment column and that column's width before
    // it gains anything. The access point list has its comment in column 2 and so its expiry
    // further right.
    for (const Case& c :
         {Case{"ListViewNFC", 2, 1, 415}, Case{"ListViewUser", 2, 1, 515}, Case{"ListViewAP", 4, 2, 275}}) {
      auto* list = bed.List(c.list);
      // The expiry column and the Auto Reset column next to it are both brought to width 0.
      QCOMPARE(list->DesignWidth(c.expires), 0);
      QCOMPARE(list->DesignWidth(c.expires + 1), 0);
      QVERIFY(list->isColumnHidden(c.expires));
      // 200 from the two expiry columns, and the never-shown Type / Read Only columns as always.
      const int never = c.comment == 2 ? 70 : c.width == 415 ? 170 : 70;
      // The room of the hidden columns goes to the comment. For the cards that is 415 + 200 + 170
      // = 785, for the passwords 515 + 200 + 70 = 785 and for the access points 275 + 200 + 70 =
      // 545.
      QCOMPARE(list->DesignWidth(c.comment), c.width + 200 + never);
    }
    // A hidden key page stays hidden after the selection made the key pages visible again.
    QVERIFY(!bed.Find<QTabWidget>("RzPageControl1")->isTabVisible(rle::gui::kPageNFC));
  }

  // The two settings are combined so that a page shows when both allow it. The card page is off in
  // the installed file and on in the user's, the access point page is off in the user's alone, and
  // both have to be hidden.
  void AUsersOwnSettingsMayHideMoreButNeverShowWhatTheInstalledOnesHide() {
    WindowBed bed;
    bed.WriteSettings("ICCard=0\r\n");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is read below. Binary mode keeps the line ends as written on Windows as well.
    std::ofstream((bed.Folder() / "mine.ini").string(), std::ios::binary)
        << "[Setting]\r\nICCard=1\r\nAccessPoint=0\r\n";
    rle::TSettingIni mine;
    std::string problem;
    QVERIFY(rle::ReadGivenSettingIni(mine, bed.Folder() / "mine.ini", problem));
    // Has to be handed over before Open, which builds the pages from it.
    bed.userSettings = mine;
    bed.Attach("drive", WindowBed::Drive());
    bed.Open();
    auto* pages = bed.Find<QTabWidget>("RzPageControl1");
    QVERIFY(!pages->isTabVisible(rle::gui::kPageNFC));
    QVERIFY(!pages->isTabVisible(rle::gui::kPageAP));
    QVERIFY(pages->isTabVisible(rle::gui::kPageUser));
  }

  // Three passes over one window and one drive: cancel, a lock that fails, and success. In the
  // second, afterCommands = 1 lets the key itself be stored; the two failures then use themselves
  // up on the master password, so that taking the key back works again.
  void TheFirstKeyAsksFirstBeginsTheLockAndIsTakenBackWhenTheLockFails() {
    WindowBed bed;
    auto drive = bed.Attach("fresh", WindowBed::Drive(), true);
    bed.Open();
    auto* pages = bed.Find<QTabWidget>("RzPageControl1");
    pages->setCurrentIndex(rle::gui::kPageUser);
    auto* users = bed.List("ListViewUser");

    // Cancel at the first-key question: no dialog, nothing on the drive.
    users->SelectRow(0);
    // One answer is enough, as the cancelled question ends the flow before the dialog would open.
    bed.answer.Cancel();
    bed.Register();
    QCOMPARE(bed.answer.said.front(), QStringLiteral("Register the unlock key and begin security lock."));
    QCOMPARE(bed.answer.titles.front(), T("ID_APP_REGISTER_LE"));
    QVERIFY(!drive->Snapshot().userPasswords[0].Registered());

    // The lock cannot begin: the key is taken back and the row stays free.
    // Both tries of the master password fail to reach the drive's flash; the key's removal does not.
    drive->InjectFaults({.storeFailures = 2, .afterCommands = 1});
    // Emptied so that the checks below see the texts of this pass alone.
    bed.answer.said.clear();
    bed.answer.Ok();
    // The question comes first and the dialog second, so the answers are queued in that order.
    // Accepting the bed's own dialog hands over a key with nothing typed.
    bed.answer.Then([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->accept(); });
    users->SelectRow(0);
    bed.Register();
    QCOMPARE(bed.answer.said.back(), QStringLiteral("Fail to enable the security."));
    QVERIFY(!drive->Snapshot().userPasswords[0].Registered());
    QCOMPARE(users->Cell(0, 5), QString());

    // OK, the dialog registers, the lock begins, the row shows the key.
    bed.answer.said.clear();
    bed.answer.Ok();
    bed.answer.Then([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->accept(); });
    users->SelectRow(3);
    bed.Register();
    // Compared as a whole: the start of the lock adds no message of its own to the question and
    // the success.
    QCOMPARE(bed.answer.said, (std::vector<QString>{QStringLiteral("Register the unlock key and begin security lock."),
                                                    QStringLiteral("Successfully set the User Password.")}));
    QVERIFY(drive->Snapshot().security.enabled);
    QCOMPARE(users->Cell(3, 5), QStringLiteral("X"));
    // The row is still selected and now holds a key, so Delete is offered without a new click on
    // the list.
    QVERIFY(bed.Find<QPushButton>("Button_DeleteUserPW")->isEnabled());
    QVERIFY(bed.Find<QPushButton>("Button_AllDelete")->isEnabled());
    QVERIFY(bed.Find<QPushButton>("ButtonSaveSSDLog")->isEnabled());
  }

  // Removing the last key asks twice, once about the lock and once about the key, and the user has
  // to agree to both before anything is deleted.
  void DeletingTheLastKeyEndsTheLock() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    AddUserPassword(state, 4, "only key");
    Secure(state);
    auto drive = bed.Attach("one key", state);
    bed.Open();
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageUser);
    bed.List("ListViewUser")->SelectRow(4);
    bed.answer.Ok();  // end the lock?
    bed.answer.Ok();  // the delete confirmation
    bed.Delete();
    // The three texts are the question about the lock, the confirmation and the end of the lock.
    QCOMPARE(bed.answer.said.size(), std::size_t{3});  // no per-kind success message
    QCOMPARE(bed.answer.said.front(), QStringLiteral("Delete the last unlock key and end security lock."));
    // The confirmation names the key by its comment, so that the user can see which one is about
    // to go.
    QVERIFY(bed.answer.said[1].contains(QStringLiteral("only key")));
    QCOMPARE(bed.answer.said.back(), QStringLiteral("Ended security lock."));
    QVERIFY(!drive->Snapshot().security.enabled);
    QCOMPARE(bed.List("ListViewUser")->Cell(4, 5), QString());
    QVERIFY(!bed.Find<QPushButton>("Button_AllDelete")->isEnabled());
    QCOMPARE(bed.Find<QTabWidget>("RzPageControl1")->currentIndex(), int(rle::gui::kPageNFC));  // as All Delete
  }

  // The Delete key on a list row is the Delete button: it asks first (Esc there keeps the key,
  // Return deletes it) and does nothing on a free slot, where the button is disabled.
  void TheDeleteKeyOnARowAsksAsTheDeleteButtonDoes() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    // With two keys on the drive, deleting one does not end the lock. The flow then has a single
    // dialog, the confirmation, which is the one the keyboard answers.
    AddUserPassword(state, 1, "first");
    AddUserPassword(state, 4, "second");
    Secure(state);
    auto drive = bed.Attach("two keys", state);
    auto& window = bed.Open();
    window.show();
    window.activateWindow();
    // Keyboard focus needs an active window, and activation may come later than the call that asks
    // for it, so the test waits for it before it sets the focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageUser);
    rle::gui::KeyListView* users = bed.List("ListViewUser");
    auto* del = bed.Find<QPushButton>("Button_DeleteUserPW");
    users->setFocus();
    QVERIFY(users->hasFocus());

    users->SelectRow(2);  // free
    QVERIFY(!del->isEnabled());
    QTest::keyClick(users, Qt::Key_Delete);
    QVERIFY(bed.answer.said.empty());

    // The confirmation answered from the keyboard: Esc cancels, Return is its default OK.
    const auto key = [](Qt::Key k) {
      return [k](QWidget* modal) {
        // The name is checked first, so that the key press cannot go to some other dialog. On a
        // mismatch QCOMPARE records the failure and leaves this lambda, not the test function.
        QCOMPARE(modal->objectName(), QStringLiteral("TForm_DeleteConfirm"));
        // The key goes to the control with the focus, as a real key press would, and to the dialog
        // itself if nothing in it has the focus yet.
        QTest::keyClick(modal->focusWidget() != nullptr ? modal->focusWidget() : modal, k);
      };
    };
    users->SelectRow(4);
    QVERIFY(del->isEnabled());
    bed.answer.Then(key(Qt::Key_Escape));
    QTest::keyClick(users, Qt::Key_Delete);
    QCOMPARE(bed.answer.said.size(), std::size_t{1});
    QVERIFY(bed.answer.said.front().contains(QStringLiteral("second")));
    QVERIFY(drive->Snapshot().userPasswords[4].Registered());

    bed.answer.said.clear();
    bed.answer.Then(key(Qt::Key_Return));
    window.activateWindow();  // back from the dialog
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The dialog had the focus in between, so the list is given it again before the second key
    // press.
    users->setFocus();
    QTest::keyClick(users, Qt::Key_Delete);
    // Checked before front() is called, which needs an element to return.
    QVERIFY(!bed.answer.said.empty());
    QVERIFY(bed.answer.said.front().contains(QStringLiteral("second")));
    QVERIFY(!drive->Snapshot().userPasswords[4].Registered());
    QVERIFY(drive->Snapshot().userPasswords[1].Registered());
  }

  void AMasterPasswordWithoutAKeyIsSaidOnTheAlertLineOnly() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    Secure(state);
    state.security.enabled = false;  // the lock ended, this tool's master password stayed
    bed.Attach("ended", state);
    auto& window = bed.Open();
    window.show();
    // A second detection with the same drive: the state is found again and still raises no message
    // box.
    window.Controller().DetectDrives();
    QVERIFY(bed.answer.said.empty());
    auto* alert = bed.Find<QLabel>("Label_Alert");
    QVERIFY(alert->isVisible());
    QCOMPARE(alert->text(), T("ID_HALF_MASTER_WITHOUT_KEY"));
    bed.List("ListViewNFC")->SelectRow(0);
    QVERIFY(bed.Find<QPushButton>("Button_RegisterICCard")->isEnabled());  // an ordinary start
  }

  void WhileADialogWaitsTheDriveIsKeptAwakeAndTheStatusSaysNothing() {
    WindowBed bed;
    // Built by hand and not through bed.Attach, because the counter has to sit between the bus and
    // the drive.
    auto drive = std::make_shared<vdrive::VirtualDrive>(WindowBed::Drive());
    auto counter = std::make_shared<TestUnitReadyCounter>(drive);
    bed.Bus()->Attach("virtual:counted", counter, drive->EnumerationRecord());
    auto& window = bed.Open();
    QVERIFY(window.Controller().SelectedSession() != nullptr);
    auto* status = bed.Find<QLabel>("RzStatusPane1");
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageUser);
    bed.List("ListViewUser")->SelectRow(0);
    // Starting values that no passing run can leave behind: if the handler is not called, the
    // comparisons below fail.
    int whileAsked = -1;
    QString statusWhileAsked = QStringLiteral("unset");
    bed.answer.Then([&](QWidget* question) {  // the first key's question, asked from the work
      statusWhileAsked = status->text();
      // The difference is taken, as the count may already hold commands sent before the question
      // came up.
      const int before = counter->count;
      // The timer's handler is called directly, so the test need not wait for the timer to fire.
      // It has to send exactly one TEST UNIT READY, even though a flow is under way.
      window.Controller().TimerStopSleepTimer();
      whileAsked = counter->count - before;
      qobject_cast<QMessageBox*>(question)->button(QMessageBox::Cancel)->click();  // no dialog then
    });
    bed.Register();
    QCOMPARE(whileAsked, 1);
    QCOMPARE(statusWhileAsked, QString());
    QCOMPARE(status->text(), QString());  // and nothing is left behind after the work

    // The registration dialog itself: the same while it waits, and its work says what runs after it.
    bed.answer.Ok();  // first key
    QString statusWhileOpen = QStringLiteral("unset");
    bed.answer.Then([&](QWidget* dialog) {
      statusWhileOpen = status->text();
      const int before = counter->count;
      window.Controller().TimerStopSleepTimer();
      whileAsked = counter->count - before;
      qobject_cast<QDialog*>(dialog)->accept();
    });
    bed.Register();
    QCOMPARE(whileAsked, 1);
    QCOMPARE(statusWhileOpen, QString());
    // The command sent while the dialog waited did not disturb the registration, which still
    // reached the drive.
    QVERIFY(drive->Snapshot().userPasswords[0].Registered());
  }

  void ADrivesListThatCannotBeMadeIsSaidInTheUsersLanguage() {
    for (const char* language : {"EN", "JA"}) {
      WindowBed bed;
      // Put in place before Open, since the window lists the drives while it opens.
      bed.enumerator = std::make_shared<FailingEnumerator>();
      auto& window = bed.Open(language);
      QCOMPARE(window.Controller().SelectedSession(), nullptr);
      QCOMPARE(bed.answer.said.size(), std::size_t{1});
      // Built after Open, when the window has set the language of this round. The exception's text
      // is the argument of the sentence.
      const QString expected =
          QString::fromStdString(rle::SayInCatalogue(rle::Sentence{"ID_FAIL_LIST_DRIVES", {"E_ACCESSDENIED"}}));
      QCOMPARE(bed.answer.said.front(), expected);
      // Ties the sentence to the catalogue entry by its first 8 characters, so that the comparison
      // above cannot pass on two equal texts of some other origin.
      QVERIFY(expected.startsWith(T("ID_FAIL_LIST_DRIVES").left(8)));
    }
  }

  // The drive holds a password and a card, so a deletion that cleared just the kind on the page in
  // front would be noticed.
  void AllDeleteClearsEveryKindAndEndsTheLock() {
    vdrive::DriveState two = WindowBed::Drive(5, "K");
    AddUserPassword(two, 0, "a");
    AddCard(two, 1, "b");
    Secure(two);
    WindowBed second;
    auto secondDrive = second.Attach("two", two);
    second.Open();
    // One OK for the whole flow: the keys of both kinds go after a single question.
    second.answer.Ok();
    second.Click("Button_AllDelete");
    QCOMPARE(second.answer.said.front(), QStringLiteral("Delete all unlock keys and end security lock."));
    QCOMPARE(second.answer.said.back(), QStringLiteral("Ended security lock."));
    // Taken once, so that the lock and both keys are judged at the same moment.
    const vdrive::DriveState after = secondDrive->Snapshot();
    QVERIFY(!after.security.enabled && !after.cards[1].Registered() && !after.userPasswords[0].Registered());
    QCOMPARE(second.List("ListViewNFC")->Cell(1, 6), QString());
    QCOMPARE(second.Find<QTabWidget>("RzPageControl1")->currentIndex(), int(rle::gui::kPageNFC));
  }

  void ALockLeftOnWithoutAKeyIsSaidAndAllDeleteEndsIt() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    Secure(state);  // and no key
    auto drive = bed.Attach("half", state);
    auto& window = bed.Open();
    window.show();
    auto* alert = bed.Find<QLabel>("Label_Alert");
    QVERIFY(alert->isVisible());
    QCOMPARE(alert->text(), T("ID_HALF_LOCK_WITHOUT_KEY"));
    QVERIFY(bed.List("ListViewNFC")->isVisible());  // the lists stay usable
    QVERIFY(bed.Find<QPushButton>("Button_AllDelete")->isEnabled());
    // No answer is queued here, unlike in the test above, where the drive has keys to lose.
    bed.Click("Button_AllDelete");
    QVERIFY(!drive->Snapshot().security.enabled);
    QVERIFY(!alert->isVisible());
    QVERIFY(!bed.Find<QPushButton>("Button_AllDelete")->isEnabled());
  }

  void KeysStayAsTheyAreWhileATableIsUnreadAndRedetectReadsThemAgain() {
    // The user password table does not come in; what the card list shows must not lead the flows.
    struct Case {
      const char* name;
      bool card;  // the drive also holds a card in slot 1
      // Asked of the controller even though the button is not offered: it must refuse on its own.
      rle::FlowOutcome (*act)(rle::gui::DriveController&);
      const char* button;
    };
    // In both cases the visible lists mislead. In the first the card in slot 1 looks like the last
    // key, though password 3 exists, so a deletion could end the lock. In the second no key is
    // visible, so a registration could pass for the first key and begin a lock that is already on.
    for (const Case& c :
         {Case{"the only card shown", true, [](rle::gui::DriveController& d) { return d.DeleteKey(KeyKind::Card, 1); },
               "Button_DeleteICCard"},
          Case{"a card while passwords exist", false,
               [](rle::gui::DriveController& d) { return d.RegisterKey(KeyKind::Card, 1); },
               "Button_RegisterICCard"}}) {
      // A new bed for each case, so that the faults, messages and keys of one do not reach the
      // next.
      WindowBed bed;
      vdrive::DriveState state = WindowBed::Drive();
      if (c.card) AddCard(state, 1, "shown");
      AddUserPassword(state, 3, "never seen");
      Secure(state);
      auto drive = bed.Attach("drive", state);
      auto& window = bed.Open();
      window.show();
      // Injected after Open, which has already read the drive once. The first two commands of the
      // new selection pass, the comment and the card table, and the next 0x42 read comes back
      // invalid. The fault works one time, so the redetect below succeeds.
      drive->InjectFaults({.invalidChunkFlags = 1, .vendorCommand = 0x42, .afterCommands = kUserPasswordTableRead});
      window.Controller().SelectDrive();
      QCOMPARE(bed.answer.said, std::vector<QString>{T("ID_FAIL_LOAD_UPW")});
      QCOMPARE(bed.List("ListViewUser")->topLevelItemCount(), 0);

      bed.answer.said.clear();
      bed.List("ListViewNFC")->SelectRow(1);
      // Noted here and checked further down, after the checks on the flows and on the drive.
      const bool offered = bed.Find<QPushButton>(c.button)->isEnabled();
      // Two OKs wait for a flow that should ask after all. It would then go on, and both the
      // message list and the drive would show it.
      bed.answer.Ok();
      bed.answer.Ok();
      QCOMPARE(c.act(window.Controller()), rle::FlowOutcome::Refused);
      // All Delete is refused as well: with one table unread, nobody can tell which keys it would
      // remove.
      QCOMPARE(window.Controller().AllDelete(true), rle::FlowOutcome::Refused);
      // The text for a failure may be built even when the check passes, so front() is called just
      // when there is something in the list.
      QVERIFY2(bed.answer.said.empty(), qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": asked ") +
                                                   (bed.answer.said.empty() ? QString() : bed.answer.said.front())));
      const vdrive::DriveState after = drive->Snapshot();
      QVERIFY2(after.security.enabled && after.userPasswords[3].Registered() && after.cards[1].Registered() == c.card,
               c.name);
      QVERIFY2(!offered, c.name);
      QVERIFY2(!bed.Find<QPushButton>("Button_AllDelete")->isEnabled(), c.name);
      auto* alert = bed.Find<QLabel>("Label_Alert");
      QVERIFY2(alert->isVisible(), c.name);
      QCOMPARE(alert->text(), T("ID_KEY_TABLES_NOT_READ"));

      // The redetect image reads the drive again, and keys may change once every table came in.
      bed.Find<QToolButton>("Image_Redetect")->click();
      QVERIFY2(!alert->isVisible(), c.name);
      // The password that was missing before is now in its row, which shows that the tables were
      // read anew.
      QCOMPARE(bed.List("ListViewUser")->Cell(3, 5), QStringLiteral("X"));
      bed.List("ListViewNFC")->SelectRow(1);
      QVERIFY2(bed.Find<QPushButton>(c.button)->isEnabled(), c.name);
      QVERIFY2(bed.Find<QPushButton>("Button_AllDelete")->isEnabled(), c.name);
    }
  }

  void ADriveThatCannotBeOpenedShowsNothingOfThePreviousSelection() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    AddCard(state, 0, "card");
    AddUserPassword(state, 0, "password");
    Secure(state);
    bed.Attach("drive", state);
    auto& window = bed.Open();
    QCOMPARE(bed.List("ListViewNFC")->topLevelItemCount(), 20);
    bed.List("ListViewNFC")->SelectRow(0);
    QVERIFY(bed.Find<QPushButton>("Button_DeleteICCard")->isEnabled());
    bed.Unplug("drive");  // not yet heard by the window: its selection fails to open the drive
    // The selection fails before it has new data. Rows and buttons left from the earlier one would
    // offer to delete keys on a drive that is no longer there.
    window.Controller().SelectDrive();
    for (const char* name : {"ListViewNFC", "ListViewUser", "ListViewAP"})
      QVERIFY2(bed.List(name)->topLevelItemCount() == 0, name);
    for (const char* name : {"Button_DeleteICCard", "Button_RegisterICCard", "Button_AllDelete"})
      QVERIFY2(!bed.Find<QPushButton>(name)->isEnabled(), name);
  }

  // An edit belongs to the drive it was typed for. The fault below names no command, so it meets
  // the first read of the selection, which is the comment, and the second drive is selected with
  // its comment unknown.
  void UpdateWritesOnlyAnEditOfTheSelectedDrivesOwnComment() {
    WindowBed bed;
    vdrive::DriveState first = WindowBed::Drive(1, "E");
    first.comment = "first";
    vdrive::DriveState second = WindowBed::Drive(2, "F");
    second.comment = "second";
    bed.Attach("first", first);
    auto secondDrive = bed.Attach("second", second);
    auto& window = bed.Open();
    auto* memo = bed.Find<QPlainTextEdit>("MemoComment");
    auto* update = bed.Find<QPushButton>("Button_UpdateSSDComment");
    memo->setPlainText(QStringLiteral("edited on the first"));
    QVERIFY(update->isEnabled());

    // The second drive's comment does not come in: nothing may be written over it.
    secondDrive->InjectFaults({.invalidChunkFlags = 1});
    // Leaving a drive with an unsaved edit asks first. Discard drops the edit and lets the change
    // of drive go on.
    bed.answer.Button(QMessageBox::Discard);  // the edit of the first drive's comment
    QTest::keyClick(bed.Find<QComboBox>("ComboBoxExDrive"), Qt::Key_Down);
    QVERIFY(!update->isEnabled());
    QVERIFY(memo->isReadOnly());
    // A read-only memo still takes text from code, so this changes the text and proves that Update
    // does not follow the text alone.
    memo->setPlainText(QStringLiteral("typed anyway"));
    QVERIFY(!update->isEnabled());
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageComment);
    // The controller is asked directly, past the disabled button, and has to refuse by itself.
    QCOMPARE(window.Controller().WriteComment("typed anyway"), rle::FlowOutcome::Refused);
    // The question about the edit is the one text: neither the failed read nor the refused write
    // adds another.
    QCOMPARE(bed.answer.said, std::vector<QString>{T("ID_COMMENT_NOT_SAVED_ASK")});
    QCOMPARE(secondDrive->Snapshot().comment, std::string("second"));

    // Read again, it may be edited; a selection that cannot open the drive takes Update away again.
    window.Controller().SelectDrive();
    // The fault was used up by the selection before, so this time the comment comes in. It also
    // replaces the text typed meanwhile.
    QCOMPARE(memo->toPlainText(), QStringLiteral("second"));
    QVERIFY(!update->isEnabled());
    memo->setPlainText(QStringLiteral("edited on the second"));
    QVERIFY(update->isEnabled());
    bed.Unplug("second");
    window.Controller().SelectDrive();
    QVERIFY(!update->isEnabled());
  }

  void TheCommentIsTrimmedToItsBytesMarkedWhenChangedAndWritten() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    state.comment = "stored";
    auto drive = bed.Attach("drive", state);
    bed.Open();
    auto* memo = bed.Find<QPlainTextEdit>("MemoComment");
    auto* update = bed.Find<QPushButton>("Button_UpdateSSDComment");
    auto* pages = bed.Find<QTabWidget>("RzPageControl1");
    QCOMPARE(memo->toPlainText(), QStringLiteral("stored"));
    QVERIFY(!update->isEnabled());
    // The filled circle on the tab marks an unsaved change. Setting the stored comment into the
    // memo must not count as one.
    QVERIFY(!pages->tabText(rle::gui::kPageComment).contains(QChar(0x25CF)));

    // The comment may take 360 bytes. 121 characters make 363, so the last one is dropped and 120
    // remain, exactly 360 bytes. A limit counted in characters would not cut here.
    memo->setPlainText(QString(121, QChar(0x65E5)));  // 3 bytes each in UTF-8
    QCOMPARE(memo->toPlainText(), QString(120, QChar(0x65E5)));
    QVERIFY(update->isEnabled());
    QCOMPARE(pages->tabText(rle::gui::kPageComment), QStringLiteral("SSD Comment   \u25CF"));

    pages->setCurrentIndex(rle::gui::kPageComment);
    bed.Click("Button_UpdateSSDComment");  // no first-key question for the comment
    QCOMPARE(bed.answer.said, std::vector<QString>{QStringLiteral("Successfully set the comment.")});
    QCOMPARE(QString::fromStdString(drive->Snapshot().comment), QString(120, QChar(0x65E5)));
    // The written text becomes the new stored one, so Update is disabled and the mark on the tab
    // gives way to spaces.
    QVERIFY(!update->isEnabled());
    QCOMPARE(pages->tabText(rle::gui::kPageComment), QStringLiteral("SSD Comment     "));
  }

  void ACharacterBeyondTheBasicPlaneIsKeptOrDroppedWhole() {
    WindowBed bed;
    auto drive = bed.Attach("drive", WindowBed::Drive());
    bed.Open();
    auto* memo = bed.Find<QPlainTextEdit>("MemoComment");
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageComment);
    // Dropping one of the two units would leave half a character, which has no valid form in
    // UTF-8.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // 4 bytes, two UTF-16 units
    struct Case {
      int wide;  // characters of 3 bytes before it
      bool kept;
    };
    // The limit is 360 bytes: 118 * 3 + 4 = 358 fits and the character stays, 119 * 3 + 4 = 361
    // does not and it goes as a whole, which leaves 357 bytes.
    for (const Case& c : {Case{118, true}, Case{119, false}}) {  // 358 and 361 bytes
      const QString before(c.wide, QChar(0x65E5));
      memo->setPlainText(before + face);
      const QString expected = c.kept ? before + face : before;
      QCOMPARE(memo->toPlainText(), expected);
      bed.Click("Button_UpdateSSDComment");
      QCOMPARE(QString::fromStdString(drive->Snapshot().comment), expected);
    }
  }

  void SaveLogWritesTheLinesAndCancelWritesNothing() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    // The records are not in order of time and the middle one has time 0, so the writer has to
    // cope with both.
    state.log = {{0, 1'756'684'800}, {9, 0}, {5, 1'756'688'400}};
    bed.Attach("drive", state);
    auto& window = bed.Open();
    const QString file = QString::fromStdString((bed.Folder() / "security.log").string());
    // The path goes over as UTF-16, so characters outside the local code page survive on Windows.
    window.Controller().SaveLogTo(std::filesystem::path(file.toStdU16String()), false);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // The first 3 bytes are the UTF-8 byte order mark. After a split at '\n' a line that ended in
    // CR LF still ends in '\r', and the piece after the last line end is empty; the checks below
    // rest on both.
    const QList<QByteArray> lines = bytes.mid(3).split('\n');
    QVERIFY(lines.size() >= 3);
    for (int i = 0; i + 1 < lines.size(); ++i) QVERIFY(lines[i].endsWith('\r'));
    QVERIFY(lines.last().isEmpty());
    QVERIFY(bytes.contains("LOG_EVENT_NFC_UNLOCK"));

    const QString cancelled = QString::fromStdString((bed.Folder() / "cancelled.log").string());
    bed.answer.Then([&](QWidget* dialog) {
      auto* save = qobject_cast<QFileDialog*>(dialog);
      QVERIFY(save != nullptr);
      QCOMPARE(save->defaultSuffix(), QStringLiteral("log"));
      QCOMPARE(save->nameFilters(),
               (QStringList{QStringLiteral("Log files (*.log)"), QStringLiteral("Txt files (*.txt)")}));
      // A file is chosen before the dialog is rejected, so the name is there and the rejection
      // alone has to stop the writing.
      save->selectFile(cancelled);
      save->reject();
    });
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageMore);
    bed.Click("ButtonSaveSSDLog");
    QVERIFY(!QFile::exists(cancelled));
  }

  void ALogThatCannotBeReadIsSaidAndLeavesAnExistingFileAsItWas() {
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    state.log = {{0, 1'756'684'800}};
    auto drive = bed.Attach("drive", state);
    auto& window = bed.Open();
    const QString file = QString::fromStdString((bed.Folder() / "security.log").string());
    {
      // The inner block closes the file, so its content is on disk before the window tries to save
      // over it.
      QFile older(file);
      QVERIFY(older.open(QIODevice::WriteOnly));
      older.write("an older log");
    }
    // The reading of the log fails, not the writing of the file.
    drive->InjectFaults({.invalidChunkFlags = 1, .vendorCommand = 0x42});
    window.Controller().SaveLogTo(std::filesystem::path(file.toStdU16String()), true);
    QCOMPARE(bed.answer.said, std::vector<QString>{T("ID_FAIL_READ_LOG")});
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The log has to be read before the target is touched: opening the file for writing first
    // would already have emptied it.
    QCOMPARE(kept.readAll(), QByteArray("an older log"));
  }

  void ADriveChangeAbortsTheOpenDialogAndDetectsAfterTheWork() {
    WindowBed bed;
    auto drive = bed.Attach("drive", WindowBed::Drive());
    auto& window = bed.Open();
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageUser);
    bed.List("ListViewUser")->SelectRow(0);
    // Open has detected drives already, so the test compares with this count and not with 0.
    const int before = window.Controller().DetectionCount();
    bool heldDuringWork = false;
    bed.answer.Ok();  // first key
    // The handler neither accepts nor rejects the dialog. The drive change is what closes it,
    // which lets the blocked Register call return.
    bed.answer.Then([&](QWidget* dialog) {
      QCOMPARE(dialog, window.OpenDialog());
      bed.Unplug("drive");
      window.Controller().OnDriveChange(0);
      // Read while the dialog is still up: the change is noted but held back, as a detection now
      // would swap the session under the running flow.
      heldDuringWork = window.Controller().RedetectPending();
    });
    bed.Register();
    QVERIFY(heldDuringWork);
    QCOMPARE(bed.answer.said.size(), std::size_t{1});            // the question only: the aborted flow says nothing
    QCOMPARE(window.Controller().DetectionCount(), before);      // not during the work
    QVERIFY(window.Controller().StartDelayTimer()->isActive());  // but 10 ms after it
    QVERIFY(!drive->Snapshot().userPasswords[0].Registered());
    // The timer's handler is called by hand, which runs the postponed detection without waiting.
    window.Controller().TimerStartDelayTimer();
    QCOMPARE(window.Controller().DetectionCount(), before + 1);
    QCOMPARE(bed.Find<QComboBox>("ComboBoxExDrive")->count(), 0);
    QCOMPARE(bed.answer.said.back(), T("ID_DRIVE_GONE_DIALOG_CLOSED"));  // the detection says why
  }

  void TheRealDialogsRegisterAUserPasswordAndAreAbortedByADriveChange() {
    WindowBed bed;
    auto drive = bed.Attach("drive", WindowBed::Drive());
    // A factory that returns null makes the window fall back on its own dialogs in place of the
    // bed's, so this test has to fill in the fields itself.
    bed.UseDialogs([](KeyKind, QWidget*) { return std::unique_ptr<rle::KeyDialog>(); });  // the program's own
    auto& window = bed.Open();
    window.show();

    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageUser);
    bed.List("ListViewUser")->SelectRow(1);
    bed.answer.Ok();  // first key
    bed.answer.Then([](QWidget* dialog) {
      QCOMPARE(dialog->objectName(), QStringLiteral("TForm_UserPW"));
      // The controls are found by object name, so renaming one in the dialog breaks this test. The
      // password goes into both fields, since the dialog asks for a confirmation.
      dialog->findChild<QLineEdit*>(QStringLiteral("MaskEditPassword"))->setText(QStringLiteral("typed-password"));
      dialog->findChild<QLineEdit*>(QStringLiteral("MaskEditPasswordConfirm"))
          ->setText(QStringLiteral("typed-password"));
      dialog->findChild<QLineEdit*>(QStringLiteral("EditUserComment"))->setText(QStringLiteral("typed"));
      dialog->findChild<QPushButton*>(QStringLiteral("ButtonOK"))->click();
    });
    bed.Register();
    QCOMPARE(bed.answer.said.back(), QStringLiteral("Successfully set the User Password."));
    QCOMPARE(bed.List("ListViewUser")->Cell(1, 1), QStringLiteral("typed"));
    QVERIFY(drive->Snapshot().security.enabled);
    // The window must forget the dialog once it is closed, or a later drive change would try to
    // abort one that is gone.
    QCOMPARE(window.OpenDialog(), nullptr);

    // The NFC card dialog waits for a card; the drive is pulled meanwhile.
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageNFC);
    bed.List("ListViewNFC")->SelectRow(0);
    // The first half has left texts behind, so silence is judged by an unchanged count and not by
    // an empty list.
    const std::size_t said = bed.answer.said.size();
    // The lock is on by now, so there is no first-key question and the dialog is the first thing
    // to be answered.
    bed.answer.Then([&](QWidget* dialog) {
      QCOMPARE(dialog->objectName(), QStringLiteral("TForm_ICCard"));
      bed.Unplug("drive");
      window.Controller().OnDriveChange(0);
    });
    bed.Register();
    QCOMPARE(bed.answer.said.size(), said);  // the aborted flow says nothing
    QVERIFY(window.Controller().StartDelayTimer()->isActive());
    window.Controller().TimerStartDelayTimer();
    QCOMPARE(bed.Find<QComboBox>("ComboBoxExDrive")->count(), 0);
    QCOMPARE(bed.answer.said.back(), T("ID_DRIVE_GONE_DIALOG_CLOSED"));  // the detection does
  }

  void TheWindowRefusesToServeBesideASiblingToolInTheLocalesLanguage() {
    WindowBed bed;
    bed.WriteSettings("Language=EN\r\n");
    // The names are held in the bed's own lock space, where the window looks for them. The handles
    // have to live until the window has opened, as dropping one frees its name.
    auto sibling = bed.Locks().Hold("Setting_Mutex");
    auto bulk = bed.Locks().Hold("BulkRegister_Mutex");
    QVERIFY(sibling != nullptr && bulk != nullptr);
    rle::SetLanguage("JA");  // what the program entry chose from a Japanese locale
    // Both texts are fetched before Open, while Japanese is in force; the window then switches to
    // the language of its settings.
    const QString setting = T("ID_CANNOT_RUN_WITH_SETTING");
    const QString bulkRegister = T("ID_CANNOT_RUN_WITH_BULKREG");
    auto& window = bed.Open("", false);
    QVERIFY(window.TerminationRequested());
    // Both tools are reported, the setting tool first, and not just the one found first.
    QCOMPARE(bed.answer.said, (std::vector<QString>{setting, bulkRegister}));
    QVERIFY(setting != T("ID_CANNOT_RUN_WITH_SETTING"));  // the window itself speaks English
  }

  void TheToolWindowActsThroughTheDriveChangePath() {
    WindowBed bed;
    auto drive = bed.Attach("demo", WindowBed::Drive());
    auto& window = bed.Open();
    // Works on the same bus, drive and path as the window, so what it does reaches the window
    // through the bus and no call to OnDriveChange is needed here.
    rle::gui::VirtualDriveWindow tool(bed.Bus(), drive, bed.PathOf("demo"));
    auto* combo = bed.Find<QComboBox>("ComboBoxExDrive");
    QCOMPARE(combo->count(), 1);
    tool.SetPlugged(false);  // the bus says so; the window hears it 200 ms later and detects again
    // Runs the event loop until the count matches or 5 seconds have gone by. A plain comparison
    // would look before the delayed notice could arrive.
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, 5000);
    tool.SetPlugged(true);
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 5000);
    tool.SetLocked(true);
    QTRY_VERIFY_WITH_TIMEOUT(
        window.findChild<QLabel*>(QStringLiteral("Label_Alert"))->text() == QStringLiteral("No operation while locked"),
        5000);
  }

  // Both languages are measured, as a text that fits its control in one may be too wide in the
  // other.
  void TextsComeFromTheCatalogueInBothLanguagesAndFitTheirControls() {
    for (const char* language : {"EN", "JA"}) {
      WindowBed bed;
      bed.Attach("drive", WindowBed::Drive());
      auto& window = bed.Open(language);
      window.show();
      QVERIFY(window.windowTitle().startsWith(T("ID_APP_REGISTER_LE") + QStringLiteral(" (")));
      QCOMPARE(bed.Find<QPushButton>("ButtonExit")->accessibleName(), T("ID_CLOSE"));
      // The four spaces belong to the tab's text and not to the catalogue entry.
      QCOMPARE(bed.Find<QTabWidget>("RzPageControl1")->tabText(rle::gui::kPageNFC),
               T("ID_IC_CARD") + QStringLiteral("    "));
      QCOMPARE(bed.List("ListViewUser")->headerItem()->text(1), T("ID_COMMENT_USERPW"));
      for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (!button->isVisible()) continue;
        // TextShowMnemonic leaves the '&' of a shortcut out of the width, as the button does when
        // it draws. The check then asks for 4 spare pixels: a text 76 wide needs a button of at
        // least 80.
        const int needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
        QVERIFY2(needed <= button->width() - 4, qPrintable(button->objectName() + QStringLiteral(" ") + language));
      }
      for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        // Measured as a single line, so a label whose text is meant to wrap would fail here.
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->objectName() + QStringLiteral(" ") + language));
      }
    }
  }

 private:
  std::unique_ptr<rle::guitest::GuiDispatcherScope> dispatcher_;
};

// Makes the QApplication that widgets need before it runs the tests. The include below brings in
// the meta-object code, which is needed here because the class is declared in a source file and
// not in a header.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
