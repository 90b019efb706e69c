// The virtual drive's tool window beside the main window: usable while the main window's dialogs
// wait (clicks go through the window system, as a person's do, so modality applies), showing the
// drive as it is after every change, and placed without covering the main window.
#include <QComboBox>
#include <QMenu>
#include <QHeaderView>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "gui/VirtualDriveScene.h"
#include "gui/dialogs/KeyDialogBase.h"
#include "gui/window/VirtualDriveWindow.h"
#include "gui/window/WindowBed.h"

using rle::KeyKind;
using rle::gui::PlaceToolWindow;
using rle::gui::VirtualDriveWindow;
using rle::guitest::WindowBed;
namespace vdrive = rle::vdrive;

namespace {

// A left click in the middle of `widget`, as the window system delivers it.
void Click(QWidget* widget) {
  // A QVERIFY that fails in a helper returns from the helper alone; the calling test runs on with
  // the failure recorded. The null check therefore has to come before `widget` is dereferenced in
  // the next line.
  QVERIFY(widget != nullptr);
  QVERIFY(rle::guitest::ClickThroughWindow(widget, widget->rect().center()));
}

// The label must exist under that object name: the result of the search is dereferenced unchecked.
QString Text(const QWidget& tool, const char* label) {
  return tool.findChild<QLabel*>(QString::fromLatin1(label))->text();
}

// Searches the whole tree below `parent` and gives null when no child has both this name and type
// T. The unplugging test relies on that null to tell the password dialog from the others.
template <typename T = QPushButton>
T* Child(const QWidget& parent, const char* name) {
  return parent.findChild<T*>(QString::fromLatin1(name));
}

vdrive::DriveState SecuredDrive() { return rle::guitest::SecuredDrive(WindowBed::Drive()); }

// Has to agree with ListOf: SelectRow opens the page from here and then selects in the list named
// there. A kind that is neither card nor user password counts as an access point in both.
int PageOf(KeyKind kind) {
  return kind == KeyKind::Card           ? rle::gui::kPageNFC
         : kind == KeyKind::UserPassword ? rle::gui::kPageUser
                                         : rle::gui::kPageAP;
}

const char* ListOf(KeyKind kind) {
  return kind == KeyKind::Card ? "ListViewNFC" : kind == KeyKind::UserPassword ? "ListViewUser" : "ListViewAP";
}

// The main window with the program's own dialogs on drive "demo", and the tool window beside it.
struct Demo {
  // The drive is attached and the dialogs are chosen before Open(), so the main window starts with
  // both in place. The tool window comes last, sharing the bed's bus and the same drive object.
  explicit Demo(vdrive::DriveState state = WindowBed::Drive()) {
    drive = bed.Attach("demo", std::move(state));
    // The factory hands back an empty pointer, which leaves the main window to create its own
    // dialogs instead of a test dialog.
    bed.UseDialogs([](KeyKind, QWidget*) { return std::unique_ptr<rle::KeyDialog>(); });
    window = &bed.Open();
    window->show();
    tool = std::make_unique<VirtualDriveWindow>(bed.Bus(), drive, bed.PathOf("demo"));
    tool->show();
  }
  // Brings the list's page to the front before selecting, so that the Register or Delete that
  // follows acts on the page holding the selected row.
  void SelectRow(KeyKind kind, int row) {
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(PageOf(kind));
    bed.List(ListOf(kind))->SelectRow(row);
  }
  // The frames the drive received, to tell whether anything more was sent.
  std::vector<std::tuple<int, int, int>> Frames() const {
    // Frames are reduced to tuples of code, timeout and payload length, which compare with ==, so
    // two moments can be checked with a single QCOMPARE.
    std::vector<std::tuple<int, int, int>> frames;
    for (const vdrive::ReceivedFrame& f : drive->ReceivedFrames())
      frames.emplace_back(f.code, f.timeoutMs, f.payloadLength);
    return frames;
  }

  // Declared first and so destroyed last: the tool window, which was given the bed's bus, goes
  // before the bed does. `window` is a plain pointer that Demo does not delete.
  WindowBed bed;
  std::shared_ptr<vdrive::VirtualDrive> drive;
  rle::gui::TForm_RegisterLE* window = nullptr;
  std::unique_ptr<VirtualDriveWindow> tool;
};

// Ends a modal window a failed step left open, so that the test fails instead of waiting forever.
auto CloseOnFailure(QWidget* modal) {
  // The guard runs when the answering step is left, including the early return of a failed
  // QCOMPARE. QPointer turns null if the dialog was deleted meanwhile, so the guard does not touch
  // a dead widget.
  return qScopeGuard([modal = QPointer<QWidget>(modal)] {
    if (!QTest::currentTestFailed() || !modal) return;
    // Key dialogs are QDialogs too, so they are tested for first; in the other order they would be
    // rejected instead of aborted.
    if (auto* dialog = qobject_cast<rle::gui::TKeyDialogBase*>(modal.data()))
      dialog->Abort();
    else if (auto* other = qobject_cast<QDialog*>(modal.data()))
      other->reject();
  });
}

}  // namespace

// Tests that open dialogs queue their answers first, because Register() and Delete() return only
// after the modal windows have closed. The steps given to answer.Then run inside that call, which
// is why they may capture the test's locals by reference and why results are checked right after
// it.
class VirtualDriveWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Created here rather than in a constructor or per test: one dispatcher scope serves the whole
  // run and is released in cleanupTestCase, while the application object still exists.
  void initTestCase() { dispatcher_ = std::make_unique<rle::guitest::GuiDispatcherScope>(); }
  void cleanupTestCase() { dispatcher_.reset(); }

  void TheToolWindowIsUsableWhileAModalOfTheMainWindowIsOpen_data() {
    QTest::addColumn<QString>("modal");
    QTest::addColumn<bool>("keys");  // the drive has keys (else a first key is asked about first)
    // Selects how the modal is reached: -2 saves the log, -1 deletes a user password, and other
    // values are cast to a KeyKind whose registration is started.
    QTest::addColumn<int>("open");
    QTest::newRow("first-key question") << QStringLiteral("MessageBox") << false << 0;
    QTest::newRow("card dialog") << QStringLiteral("TForm_ICCard") << true << static_cast<int>(KeyKind::Card);
    QTest::newRow("user password dialog")
        << QStringLiteral("TForm_UserPW") << true << static_cast<int>(KeyKind::UserPassword);
    QTest::newRow("access point dialog") << QStringLiteral("TForm_AP") << true
                                         << static_cast<int>(KeyKind::AccessPoint);
    QTest::newRow("delete confirmation") << QStringLiteral("TForm_DeleteConfirm") << true << -1;
    QTest::newRow("save-log dialog") << QStringLiteral("SaveDialog") << true << -2;
  }
  void TheToolWindowIsUsableWhileAModalOfTheMainWindowIsOpen() {
    QFETCH(QString, modal);
    QFETCH(bool, keys);
    QFETCH(int, open);
    Demo demo(keys ? SecuredDrive() : WindowBed::Drive());
    auto* pages = demo.bed.Find<QTabWidget>("RzPageControl1");
    bool seen = false;
    demo.bed.answer.Then([&](QWidget* shown) {
      const auto closeOnFailure = CloseOnFailure(shown);
      QCOMPARE(shown->objectName(), modal);
      seen = true;
      // The tool window takes a click and acts on the drive.
      Child<QSpinBox>(*demo.tool, "ClockDays")->setValue(12);
      // The spin box counts days and the drive keeps seconds, so 12 days must arrive as 12 * 86400
      // = 1036800.
      Click(Child(*demo.tool, "MoveClock"));
      QCOMPARE(demo.drive->Snapshot().clockOffsetSeconds, 12 * 86400);
      // The main window stays blocked: a click on another page's tab changes nothing.
      const int page = pages->currentIndex();
      QTabBar* tabs = pages->tabBar();
      // Sent to the native window, where Qt applies modality; calling setCurrentIndex would change
      // the page in spite of the dialog. mapTo converts the tab's centre from tab bar coordinates
      // to those of the main window.
      QTest::mouseClick(demo.window->windowHandle(), Qt::LeftButton, {},
                        tabs->mapTo(demo.window, tabs->tabRect(rle::gui::kPageMore).center()));
      QCOMPARE(pages->currentIndex(), page);
      // The modal has to be closed here, or the Register() or Delete() call that opened it would
      // not return.
      if (auto* key = qobject_cast<rle::gui::TKeyDialogBase*>(shown))
        key->Abort();
      else
        qobject_cast<QDialog*>(shown)->reject();
    });
    if (open == -2) {
      pages->setCurrentIndex(rle::gui::kPageMore);
      demo.bed.Click("ButtonSaveSSDLog");
    } else if (open == -1) {
      // Row 0 is the key to delete, while the registrations below use row 1.
      demo.SelectRow(KeyKind::UserPassword, 0);
      demo.bed.Delete();
    } else {
      demo.SelectRow(static_cast<KeyKind>(open), 1);
      demo.bed.Register();
    }
    // Without this the test would pass if no modal had opened, since the checks inside the step
    // would not have run.
    QVERIFY(seen);
  }

  void ACardLaidFromTheToolWindowIsRegisteredByTheCountingDownCardDialog() {
    Demo demo;  // a fresh drive: the demo's own path
    demo.SelectRow(KeyKind::Card, 0);
    demo.bed.answer.Ok();  // the first key begins the lock
    std::optional<vdrive::WorldCard> laid;
    // Answers are used up in the order they were queued: the Ok() above takes the first-key
    // question, and this step gets the card dialog that follows.
    demo.bed.answer.Then([&](QWidget* dialog) {
      const auto closeOnFailure = CloseOnFailure(dialog);
      QCOMPARE(dialog->objectName(), QStringLiteral("TForm_ICCard"));
      auto* ok = Child(*dialog, "ButtonOK");
      QVERIFY(!ok->isEnabled());
      // At 20 ms a tick, the 2000 ms wait below spans about 100 ticks, enough for the dialog to
      // notice the card without waiting at its usual pace.
      Child<QTimer>(*dialog, "TimerCardDetect")->setInterval(20);  // the countdown's ticks, faster
      Click(Child(*demo.tool, "LayCard"));
      laid = demo.drive->CardOnReader();
      QVERIFY(laid.has_value());
      // The waiting macro runs the event loop between checks, which lets the dialog's timer fire;
      // a plain QVERIFY would look before the first tick.
      QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 2000);
      QVERIFY(Child<QLabel>(*dialog, "LabelTimeOut")->isHidden());  // the countdown stopped on the card
      Child<QLineEdit>(*dialog, "EditNFCCardComment")->setText(QStringLiteral("laid"));
      Click(ok);
    });
    demo.bed.Register();
    QVERIFY(laid.has_value());
    const vdrive::DriveState state = demo.drive->Snapshot();
    QVERIFY(state.cards[0].Registered());
    // The id is compared with the card seen on the reader during the dialog, so a registration
    // under some other id fails even though the slot is filled.
    QCOMPARE(state.cards[0].id, laid->id);
    QCOMPARE(state.cards[0].comment, std::string("laid"));
    QVERIFY(state.security.enabled);
    QCOMPARE(demo.bed.answer.said.back(), QString::fromStdString(rle::GetCatalogueText("ID_SUCCESS_SET_IC_CARD")));
    QCOMPARE(demo.bed.List("ListViewNFC")->Cell(0, 1), QStringLiteral("laid"));
  }

  // Another disk plugged in and pulled while the card dialog waits, heard the way real hardware
  // is: the dialog stays and registers the card laid after; the drives are listed again after it.
  void AUsbStickComingAndGoingLeavesTheCardDialogWaiting() {
    Demo demo;
    demo.SelectRow(KeyKind::Card, 0);
    // Taken before the stick is plugged in, as the baseline for the check at the end that the
    // drives were detected again.
    const int detections = demo.window->Controller().DetectionCount();
    demo.bed.answer.Ok();  // the first key begins the lock
    demo.bed.answer.Then([&](QWidget* dialog) {
      const auto closeOnFailure = CloseOnFailure(dialog);
      Click(Child(*demo.tool, "PlugStick"));
      // The plug notice arrives through the event loop. Waiting for the pending flag ensures that
      // the main window has heard of the stick before it is pulled, and that the new detection is
      // held back while the dialog is open.
      QTRY_VERIFY_WITH_TIMEOUT(demo.window->Controller().RedetectPending(), 5000);
      Click(Child(*demo.tool, "PlugStick"));  // pulled
      // The same button plugs and pulls, so its caption going back to the plug text shows that the
      // stick is out again.
      QCOMPARE(Child(*demo.tool, "PlugStick")->text(), QStringLiteral("Plug in a USB stick"));
      QVERIFY(dialog->isVisible());
      Child<QTimer>(*dialog, "TimerCardDetect")->setInterval(20);
      Click(Child(*demo.tool, "LayCard"));
      auto* ok = Child(*dialog, "ButtonOK");
      QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 2000);
      Click(ok);
    });
    demo.bed.Register();
    QVERIFY(demo.drive->Snapshot().cards[0].Registered());
    QCOMPARE(demo.bed.answer.said.back(), QString::fromStdString(rle::GetCatalogueText("ID_SUCCESS_SET_IC_CARD")));
    // Asks for more detections than before, not for an exact number, so plugging and pulling may
    // lead to one detection or to several.
    QTRY_VERIFY_WITH_TIMEOUT(demo.window->Controller().DetectionCount() > detections, 5000);
    // One entry means that the demo drive is listed and the stick, gone by now, is not.
    QCOMPARE(demo.bed.Find<QComboBox>("ComboBoxExDrive")->count(), 1);
    QVERIFY(demo.bed.List("ListViewNFC")->RowRegistered(0));
  }

  void UnpluggingEndsAnOpenDialogAsAbortedAndItsFlowSendsNothingMore_data() {
    QTest::addColumn<QString>("modal");
    QTest::addColumn<bool>("keys");
    QTest::newRow("card dialog of a first key") << QStringLiteral("TForm_ICCard") << false;
    QTest::newRow("user password dialog, a password typed") << QStringLiteral("TForm_UserPW") << true;
    QTest::newRow("delete confirmation") << QStringLiteral("TForm_DeleteConfirm") << true;
  }
  void UnpluggingEndsAnOpenDialogAsAbortedAndItsFlowSendsNothingMore() {
    QFETCH(QString, modal);
    QFETCH(bool, keys);
    Demo demo(keys ? SecuredDrive() : WindowBed::Drive());
    const vdrive::DriveState before = demo.drive->Snapshot();
    if (!keys) demo.bed.answer.Ok();  // the first key begins the lock
    std::vector<std::tuple<int, int, int>> framesAtEnd;
    std::size_t saidAtEnd = 0;
    int result = -1;
    demo.bed.answer.Then([&](QWidget* shown) {
      const auto closeOnFailure = CloseOnFailure(shown);
      QCOMPARE(shown->objectName(), modal);
      auto* dialog = qobject_cast<QDialog*>(shown);
      // Frames and messages are recorded at the moment the dialog finishes. Comparing them again
      // once the outer call has returned shows whether the flow sent or said something after the
      // abort.
      connect(dialog, &QDialog::finished, dialog, [&](int code) {
        result = code;
        framesAtEnd = demo.Frames();
        saidAtEnd = demo.bed.answer.said.size();
      });
      // The card dialog and the delete confirmation skip this block. With both fields filled
      // alike, the password dialog holds an entry that could be registered, so an abort mistaken
      // for OK would show up as a new key.
      if (auto* password = Child<QLineEdit>(*dialog, "MaskEditPassword")) {
        password->setText(QStringLiteral("typed-password"));
        Child<QLineEdit>(*dialog, "MaskEditPasswordConfirm")->setText(QStringLiteral("typed-password"));
      }
      // Pulled and put back at once: were the flow to go on, the drive would be there to take it.
      Click(Child(*demo.tool, "Plug"));
      QCOMPARE(Text(*demo.tool, "StateConnection"), QStringLiteral("unplugged"));
      Click(Child(*demo.tool, "Plug"));
      // The dialog is not expected to close within the click itself; the wait gives the unplug
      // notice time to arrive through the event loop.
      QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000);
    });
    if (modal == QStringLiteral("TForm_DeleteConfirm")) {
      demo.SelectRow(KeyKind::UserPassword, 0);
      demo.bed.Delete();
    } else {
      // Drives with keys open the user password dialog on slot 1; the drive without keys goes
      // through the first-key question to the card dialog.
      demo.SelectRow(keys ? KeyKind::UserPassword : KeyKind::Card, 1);
      demo.bed.Register();
    }
    QCOMPARE(result, static_cast<int>(rle::ModalResult::Abort));
    QCOMPARE(demo.Frames(), framesAtEnd);
    QCOMPARE(demo.bed.answer.said.size(), saidAtEnd);
    const vdrive::DriveState after = demo.drive->Snapshot();
    QCOMPARE(after.security.enabled, before.security.enabled);
    QCOMPARE(after.security.masterSet, before.security.masterSet);
    // Two slots are enough: the deletion works on slot 0 and the registrations on slot 1.
    for (std::size_t slot = 0; slot < 2; ++slot) {
      QCOMPARE(after.cards[slot].Registered(), before.cards[slot].Registered());
      QCOMPARE(after.userPasswords[slot].Registered(), before.userPasswords[slot].Registered());
    }
    // The window then finds the drive again.
    QTRY_COMPARE_WITH_TIMEOUT(demo.bed.Find<QComboBox>("ComboBoxExDrive")->count(), 1, 5000);
  }

  void LockingTheDriveWhileTheUserPasswordDialogIsOpenAbortsItAndShowsTheLock() {
    Demo demo(SecuredDrive());
    demo.SelectRow(KeyKind::UserPassword, 1);
    int result = -1;
    demo.bed.answer.Then([&](QWidget* dialog) {
      const auto closeOnFailure = CloseOnFailure(dialog);
      QCOMPARE(dialog->objectName(), QStringLiteral("TForm_UserPW"));
      connect(qobject_cast<QDialog*>(dialog), &QDialog::finished, dialog, [&](int code) { result = code; });
      Click(Child(*demo.tool, "Lock"));
      QVERIFY(demo.drive->Snapshot().security.locked);
      QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000);
    });
    // Counted before Register(), so a message shown at any point of the aborted flow makes the
    // later comparison fail.
    const std::size_t said = demo.bed.answer.said.size();
    demo.bed.Register();
    QCOMPARE(result, static_cast<int>(rle::ModalResult::Abort));
    QCOMPARE(demo.bed.answer.said.size(), said);
    QVERIFY(!demo.drive->Snapshot().userPasswords[1].Registered());
    // The main window learns of the lock through events and may still be catching up when
    // Register() returns, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(demo.bed.Find<QLabel>("Label_Alert")->text(), QStringLiteral("No operation while locked"),
                              5000);
    QCOMPARE(Text(*demo.tool, "StateSecurity"), QStringLiteral("on, locked"));
    QCOMPARE(Child(*demo.tool, "Lock")->text(), QStringLiteral("Unlock"));
  }

  void LockingAndUnlockingFromTheToolWindowAreLogged() {
    WindowBed bed;
    auto drive = bed.Attach("demo", SecuredDrive());
    VirtualDriveWindow tool(bed.Bus(), drive, bed.PathOf("demo"));
    tool.show();
    // Reads the newest log entry from a fresh snapshot at each call, so it follows the drive; the
    // log must not be empty.
    const auto lastCode = [&] { return static_cast<int>(drive->Snapshot().log.back().code); };
    auto* unlockWith = Child(tool, "UnlockWith");
    QVERIFY(!unlockWith->isEnabled());  // nothing to unlock
    tool.SetLocked(true);
    QCOMPARE(lastCode(), static_cast<int>(vdrive::LogCode::PowerOn));  // the drive locks when it starts
    QVERIFY(unlockWith->isEnabled());
    for (const auto& [action, event] : {std::pair{"UnlockWithCard", vdrive::LogCode::NfcUnlock},
                                        std::pair{"UnlockWithAccessPoint", vdrive::LogCode::WifiApUnlock}}) {
      // Locks again before each way of unlocking. In the first pass the drive is locked already;
      // in the second this undoes the unlock just made, without which the next action would have
      // nothing to unlock.
      tool.SetLocked(true);
      // Triggers the action directly, without popping up the menu.
      unlockWith->menu()->findChild<QAction*>(QString::fromLatin1(action))->trigger();
      QVERIFY(!drive->Snapshot().security.locked);
      QCOMPARE(lastCode(), static_cast<int>(event));
    }
    tool.SetLocked(true);
    // The Lock button works both ways: on a locked drive it unlocks, and the log tells this unlock
    // from those by card and access point by its code.
    Click(Child(tool, "Lock"));  // "Unlock": the user's password typed at the drive
    QVERIFY(!drive->Snapshot().security.locked);
    QCOMPARE(lastCode(), static_cast<int>(vdrive::LogCode::UserUnlock));
  }

  void TheToolWindowShowsTheDriveAsItIsAfterEveryChange() {
    WindowBed bed;  // the test dialog: the main window registers a user password on OK
    auto drive = bed.Attach("demo", WindowBed::Drive());
    bed.Open();
    VirtualDriveWindow tool(bed.Bus(), drive, bed.PathOf("demo"));
    tool.show();
    QCOMPARE(Text(tool, "StateSecurity"), QStringLiteral("off"));
    QCOMPARE(Text(tool, "StateMasterPassword"), QStringLiteral("none"));
    QCOMPARE(Text(tool, "StateCard"), QStringLiteral("no card"));

    // The main window's first key begins the lock.
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageUser);
    bed.List("ListViewUser")->SelectRow(0);
    bed.answer.Ok();  // begin the lock?
    // Accepts the test dialog directly, since this test is about what the tool window shows
    // afterwards and not about the dialog's fields.
    bed.answer.Then([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->accept(); });
    bed.Register();
    QVERIFY(drive->Snapshot().security.enabled);
    // Changes made by the main window are waited for, because they reach the tool window through
    // events. The tool window's own actions further down are compared at once, so their labels
    // must be up to date when the click returns.
    QTRY_COMPARE(Text(tool, "StateSecurity"), QStringLiteral("on, unlocked (level 7)"));
    QCOMPARE(Text(tool, "StateMasterPassword"), QStringLiteral("this tool's"));
    QCOMPARE(Text(tool, "StateKeys"), QStringLiteral("0 cards · 1 user password · 0 access points"));

    // The main window deletes the last key, which ends the lock.
    bed.List("ListViewUser")->SelectRow(0);
    bed.answer.Ok();  // end the lock?
    bed.answer.Ok();  // the delete confirmation
    bed.Delete();
    QVERIFY(!drive->Snapshot().security.enabled);
    QTRY_COMPARE(Text(tool, "StateSecurity"), QStringLiteral("off"));
    QCOMPARE(Text(tool, "StateKeys"), QStringLiteral("0 cards · 0 user passwords · 0 access points"));

    // The tool window's own actions, and a change the drive's world makes without either window.
    Click(Child(tool, "LayCard"));
    QCOMPARE(Text(tool, "StateCard"), QStringLiteral("Tessra"));
    Click(Child(tool, "TakeCardOff"));
    QCOMPARE(Text(tool, "StateCard"), QStringLiteral("no card"));
    // Placed on the drive itself, past the tool window's buttons, so the label can change only if
    // the tool window hears of it from the drive; hence the wait.
    drive->PlaceCard({6, {}});
    QTRY_COMPARE(Text(tool, "StateCard"), QStringLiteral("Tessra Lite-S"));
    Child<QSpinBox>(tool, "ClockDays")->setValue(-3);
    Click(Child(tool, "MoveClock"));
    // Only the ending is checked, as the text before it is the clock's reading. The negative value
    // shows that the clock can also be moved back.
    QVERIFY(Text(tool, "StateClock").endsWith(QStringLiteral(" (moved -3 days)")));
    Click(Child(tool, "OtherToolMasterPassword"));
    QCOMPARE(Text(tool, "StateMasterPassword"), QStringLiteral("another tool's"));
  }

  void PlacementKeepsTheMainWindowFree_data() {
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QRect>("tool");       // expected
    QTest::addColumn<QRect>("mainAfter");  // expected
    const QSize tool(420, 360);
    const QSize main(884, 576);
    // Gives the rectangle of the main window's size in the middle of `area`, offset by the area's
    // own origin so that it also works for a second screen.
    auto centred = [&](const QRect& area) {
      return QRect(area.x() + (area.width() - main.width()) / 2, area.y() + (area.height() - main.height()) / 2,
                   main.width(), main.height());
    };
    const QRect wide(0, 0, 1920, 1050);
    // The main window is centred at (518, 237) and ends at x = 518 + 884 = 1402. With a gap of 8
    // the tool window starts at 1410 and ends at 1830, inside the 1920.
    QTest::newRow("room on the right") << wide << centred(wide) << QRect(QPoint(1410, 237), tool) << centred(wide);
    const QRect rightEdge(1030, 100, main.width(), main.height());
    // The main window ends at 1914, leaving 6 pixels on the right, so the tool window goes left:
    // 1030 - 8 - 420 = 602, with the tops aligned.
    QTest::newRow("room on the left only") << wide << rightEdge << QRect(QPoint(602, 100), tool) << rightEdge;
    const QRect portrait(0, 0, 1080, 1880);
    // Centring leaves 98 pixels on either side, too few for 420. The main window ends at y = 652 +
    // 576 = 1228, and the tool window starts 8 below that, at 1236, with the left edges aligned.
    QTest::newRow("portrait: below") << portrait << centred(portrait) << QRect(QPoint(98, 1236), tool)
                                     << centred(portrait);
    const QRect low(98, 1250, main.width(), main.height());
    // Below the main window 1880 - 1826 = 54 pixels remain, so the tool window goes above it: 1250
    // - 8 - 360 = 882.
    QTest::newRow("portrait, main low: above") << portrait << low << QRect(QPoint(98, 882), tool) << low;
    // 1366 x 768 less a 28-pixel panel: no room around the centred main window, room for both once it moves.
    const QRect laptop(0, 0, 1366, 740);
    // Side by side both need 884 + 8 + 420 = 1312 pixels, which leaves 54 of the 1366, split into
    // 27 on each side. The main window moves from x = 241 to 27, and the tool window starts at 27
    // + 884 + 8 = 919.
    QTest::newRow("1366x768: side by side")
        << laptop << centred(laptop) << QRect(QPoint(919, 82), tool) << QRect(QPoint(27, 82), main);
    // The same screen starting at x = 1920: the results must shift by exactly that much, which
    // catches a placement computed from zero instead of from the area's origin.
    const QRect second(1920, 0, 1366, 740);
    QTest::newRow("1366x768 right of another screen")
        << second << centred(second) << QRect(QPoint(1920 + 919, 82), tool) << QRect(QPoint(1920 + 27, 82), main);
  }
  void PlacementKeepsTheMainWindowFree() {
    QFETCH(QRect, area);
    QFETCH(QRect, main);
    QFETCH(QRect, tool);
    QFETCH(QRect, mainAfter);
    // Just the size of the expected rectangle is passed in. The list of controls is empty because
    // in these cases nothing of the main window gets covered.
    const rle::gui::ToolWindowPlacement placed = PlaceToolWindow(area, main, tool.size(), {});
    QCOMPARE(placed.tool, tool);
    QCOMPARE(placed.main, mainAfter);
    QVERIFY(area.contains(placed.tool));
    QVERIFY(area.contains(placed.main));
    QVERIFY(!placed.tool.intersects(placed.main));
  }

  void OnAScreenTooSmallForBothTheToolWindowCoversTheLeastAndNoControl_data() {
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QRect>("tool");  // expected
    // The main window's controls as it lays them out: drive combo, redetect, Close, All Delete, tabs,
    // Register, Delete.
    const QRect area(0, 0, 1024, 740);
    const QRect main(70, 82, 884, 576);
    // Both need 1312 pixels side by side and the screen has 1024. In any corner the tool window
    // would cover 350 x 278 pixels of the main window, but the other three corners hold controls:
    // the combo, Close, or Register and Delete. That leaves the bottom right, at 1024 - 420 = 604
    // and 740 - 360 = 380.
    QTest::newRow("1024x768") << area << main << QRect(604, 380, 420, 360);
    const QRect small(0, 0, 800, 600);
    const QRect cut(-42, 12, 884, 576);
    // Centring 884 on 800 puts the left edge at -42. The bottom right corner is again free of
    // controls: 800 - 420 = 380 and 600 - 360 = 240.
    QTest::newRow("800x600, main wider than the screen") << small << cut << QRect(380, 240, 420, 360);
  }
  void OnAScreenTooSmallForBothTheToolWindowCoversTheLeastAndNoControl() {
    QFETCH(QRect, area);
    QFETCH(QRect, main);
    QFETCH(QRect, tool);
    const QPoint at = main.topLeft();
    // Offsets are taken from the main window's corner, so one list serves both rows, including the
    // one where the corner lies off the screen.
    const std::vector<QRect> controls = {
        QRect(at + QPoint(3, 2), QSize(370, 24)),   QRect(at + QPoint(380, 2), QSize(24, 24)),
        QRect(at + QPoint(778, 2), QSize(80, 24)),  QRect(at + QPoint(778, 30), QSize(80, 24)),
        QRect(at + QPoint(4, 64), QSize(632, 22)),  QRect(at + QPoint(29, 523), QSize(80, 24)),
        QRect(at + QPoint(124, 523), QSize(80, 24))};
    const rle::gui::ToolWindowPlacement placed = PlaceToolWindow(area, main, tool.size(), controls);
    QCOMPARE(placed.tool, tool);
    // Moving the main window would not make room for both here, so it must stay where it was.
    QCOMPARE(placed.main, main);
    QVERIFY(area.contains(placed.tool));
    for (const QRect& control : controls) QVERIFY(!placed.tool.intersects(control));
  }

  void PlaceBesideKeepsTheRealMainWindowsButtonsFree() {
    // The offscreen screen (800 x 600) is smaller than the main window: the tool window has to cover
    // some of it, never a button.
    Demo demo;
    demo.window->FormShow();
    demo.tool->PlaceBeside(*demo.window);
    // The frame counts too: a title bar or border over a button would hide it just as well as the
    // window's content.
    const QRect tool = demo.tool->frameGeometry();
    QVERIFY(demo.window->screen()->availableGeometry().contains(tool));
    for (QPushButton* button : demo.window->findChildren<QPushButton*>()) {
      // Buttons on tab pages that are not in front are hidden, so the tool window cannot cover
      // them.
      if (!button->isVisible()) continue;
      // Converted to screen coordinates, in which the tool window's frame is given; a button's own
      // position is relative to its parent.
      const QRect place(button->mapToGlobal(QPoint(0, 0)), button->size());
      QVERIFY2(!tool.intersects(place), qPrintable(button->objectName()));
    }
  }

 private:
  std::unique_ptr<rle::guitest::GuiDispatcherScope> dispatcher_;
};

QTEST_MAIN(VirtualDriveWindowTest)
#include "VirtualDriveWindowTest.moc"
