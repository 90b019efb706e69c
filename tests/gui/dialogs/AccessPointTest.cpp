/*
 * Works the access point dialog as a user would, by row clicks, typing and buttons, and then
 * compares what the dialog shows with what reached the virtual drive. Prepare comes first and
 * fills the list from the drive's scan; a chosen row decides which boxes open, and OK runs a login
 * test when a password is needed before the entry is registered. Frame counts on the wire show how
 * far a run got, and the drive's stored state shows whether anything was kept. Refusals, a drive
 * change in mid-test and a failing scan must leave no entry behind.
 */
#include <QHeaderView>
#include <QTreeWidget>

#include "gui/dialogs/DialogBed.h"
#include "gui/dialogs/TForm_AP.h"

namespace rle::dialogtest {
namespace {

// Handed to FramesSent, these tell the two steps of OK apart: a login count of 1 with a
// registration count of 0 means the work stopped in between.
constexpr std::uint8_t kTryLogin = 0x4D;
constexpr std::uint8_t kRegisterAccessPoint = 0x10;

QTreeWidget* List(QWidget& dialog) { return Child<QTreeWidget>(dialog, "ListViewAPRecord"); }

// Clicks the row that shows `ssid`.
void ClickRow(QWidget& dialog, const QString& ssid) {
  // The name is matched exactly in column 2, and the click goes to the viewport because
  // visualItemRect is given in its coordinates; the dialog must be shown first. A missing row
  // marks the test failed, but qFail does not end the caller, which runs on.
  QTreeWidget* list = List(dialog);
  if (list == nullptr) return;
  const QList<QTreeWidgetItem*> found = list->findItems(ssid, Qt::MatchExactly, 2);
  if (found.isEmpty()) {
    QTest::qFail(qPrintable("no row " + ssid), __FILE__, __LINE__);
    return;
  }
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.front()).center());
}

}  // namespace

// Each private slot is one test with a bed of its own, so nothing registered in one is seen by the
// next. Q_OBJECT stands in a .cpp, so the .moc include at the end has to stay.
class AccessPointTest : public QObject {
  Q_OBJECT

 private slots:
  void TheListShowsTheDrivesScanWithTheEntriesNumbers() {
    DialogBed bed;
    // The middle entry has an empty name and gets no row, yet still counts: the rows are numbered
    // 1 and 3, not 1 and 2. The first needs a password, the other two are open.
    bed.Drive().SetAccessPointsInRange(
        {{"first", 2, 6, -40, "pass-one", {}}, {"", 0, 6, -50, "", {}}, {"third", 0, 6, -60, "", {}}});
    gui::TForm_AP dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    dialog.show();
    QTreeWidget* list = List(dialog);
    QVERIFY(list != nullptr);
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("1"));
    QCOMPARE(list->topLevelItem(0)->text(3), T("ID_NEED_APPW"));
    QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("3"));
    QCOMPARE(list->topLevelItem(1)->text(3), QString());
    QCOMPARE(list->headerItem()->text(1), T("ID_REGISTERED"));
    QVERIFY(list->isColumnHidden(4));
    QCOMPARE(list->columnWidth(2), 180 + 70);
    // The tint follows the place in the list, not the number shown: 1 and 3 are both odd, but the
    // second row has no brush.
    QCOMPARE(list->topLevelItem(0)->background(0).color(), QColor(0xF0, 0xFF, 0xF0));
    QCOMPARE(list->topLevelItem(1)->background(0).style(), Qt::NoBrush);
    QVERIFY(!Enabled(dialog, "ButtonOK"));
    QVERIFY(!Enabled(dialog, "CheckBoxPassword"));

    // The row numbered 3 registers the third entry: an open access point, without a test.
    ClickRow(dialog, "third");
    // An open access point leaves the password optional: the box can be ticked but is not, the
    // password edit stays shut, and the focus moves on to the comment.
    QVERIFY(Enabled(dialog, "CheckBoxPassword"));
    QVERIFY(!Checked(dialog, "CheckBoxPassword"));
    QVERIFY(!Enabled(dialog, "MaskEditPassword"));
    QCOMPARE(dialog.focusWidget(), Child<QWidget>(dialog, "EditAPComment"));
    Type(dialog, "EditAPComment", "open");
    Click(dialog, "ButtonOK");
    QVERIFY(Result(dialog) == ModalResult::Ok);
    QCOMPARE(bed.FramesSent(kTryLogin), 0);
    // Context() without an argument aims at slot 0. The name must be "third"; taking the row index
    // 1 for the entry would have picked the nameless one.
    const vdrive::AccessPointKey key = bed.State().accessPoints[0];
    QCOMPARE(key.ssid, std::string("third"));
    QVERIFY(key.password.empty());
    QCOMPARE(key.comment, std::string("open"));
  }

  void AFailedLoginTestKeepsTheDialogAsItWas() {
    DialogBed bed;
    gui::TForm_AP dialog;
    // The entry is meant for slot 6, which is the one looked at after both tries. The scan is the
    // bed's own here, and "warehouse" is in it.
    QCOMPARE(dialog.Prepare(bed.Context(6)), kResultSuccess);
    dialog.show();
    ClickRow(dialog, "warehouse");
    // A password is needed: the box is ticked and stays so.
    QVERIFY(Checked(dialog, "CheckBoxPassword"));
    QVERIFY(!Enabled(dialog, "CheckBoxPassword"));
    QVERIFY(Enabled(dialog, "MaskEditPassword"));
    Type(dialog, "EditAPComment", "store");
    Type(dialog, "MaskEditPassword", "not-the-password");
    Click(dialog, "CheckBoxReadOnly");
    {
      MessageBoxes boxes;
      Click(dialog, "ButtonOK");
      QCOMPARE(boxes.texts, QStringList{T("ID_FAIL_AP_PW_LOGIN")});
      QCOMPARE(boxes.captions, QStringList{T("ID_AP_REGISTRATION")});
    }
    QVERIFY(dialog.isVisible());
    // The refusal came from the drive, after one login frame, and not from a check in the dialog.
    QCOMPARE(bed.FramesSent(kTryLogin), 1);
    QVERIFY(!Child<QWidget>(dialog, "LabelTryAPPW")->isVisible());
    QCOMPARE(Text(dialog, "EditAPComment"), QStringLiteral("store"));
    QCOMPARE(Text(dialog, "MaskEditPassword"), QStringLiteral("not-the-password"));
    QVERIFY(Checked(dialog, "CheckBoxReadOnly"));
    QVERIFY(!bed.State().accessPoints[6].Registered());

    // The refused password is still in the box, so it has to be replaced and not added to.
    Retype(dialog, "MaskEditPassword", "demo-warehouse-pass");
    Click(dialog, "ButtonOK");
    QVERIFY(Result(dialog) == ModalResult::Ok);
    const vdrive::AccessPointKey key = bed.State().accessPoints[6];
    QCOMPARE(key.ssid, std::string("warehouse"));
    QCOMPARE(key.password, std::string("demo-warehouse-pass"));
    // The read-only tick set before the failed try is still in force at the second.
    QVERIFY(IsReadOnly(key.flags));
    QVERIFY(Text(dialog, "MaskEditPassword").isEmpty());  // wiped on close
  }

  void APasswordLongerThanThirtyTwoBytesIsRefusedBeforeAnyCommand() {
    DialogBed bed;
    // One byte over the limit of 32. The edit takes up to 63 characters, so the text goes in whole
    // and the length is judged at OK.
    bed.Drive().SetAccessPointsInRange({{"long", 2, 6, -40, std::string(33, 'L'), {}}});
    gui::TForm_AP dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    dialog.show();
    ClickRow(dialog, "long");
    QCOMPARE(Child<QLineEdit>(dialog, "MaskEditPassword")->maxLength(), 63);
    Type(dialog, "MaskEditPassword", QString(33, 'L'));
    // Prepare has already talked to the drive; with the record emptied here, an empty wire below
    // speaks for the OK click alone.
    bed.Bed().Wire().Clear();
    {
      MessageBoxes boxes;
      Click(dialog, "ButtonOK");
      QCOMPARE(boxes.texts, QStringList{T("ID_AP_PW_TOO_LONG")});
    }
    QVERIFY(dialog.isVisible());
    QVERIFY(bed.Bed().Wire().Sent().empty());
    QCOMPARE(Text(dialog, "MaskEditPassword"), QString(33, 'L'));
    // 32 bytes go through to the test.
    QTest::keyClick(Child<QWidget>(dialog, "MaskEditPassword"), Qt::Key_Backspace);
    {
      MessageBoxes boxes;
      Click(dialog, "ButtonOK");
      // The drive's password has 33 letters, so 32 must fail the login; that this message comes
      // instead of the length one shows the limit itself is allowed.
      QCOMPARE(boxes.texts, QStringList{T("ID_FAIL_AP_PW_LOGIN")});
    }
    QCOMPARE(bed.FramesSent(kTryLogin), 1);
  }

  void AnAlreadyRegisteredAccessPointCannotBeChosen() {
    vdrive::DriveState state = LeDrive();
    state.accessPoints[0].flags = 0x80 | (7 << 2);
    state.accessPoints[0].ssid = "office-5g";
    state.accessPoints[0].password = "demo-office-pass";
    DialogBed bed(state);
    gui::TForm_AP dialog;
    QCOMPARE(dialog.Prepare(bed.Context(1)), kResultSuccess);
    dialog.show();
    // A free row is chosen first so that OK is enabled; otherwise finding it disabled after the
    // second click would prove nothing.
    ClickRow(dialog, "lab-guest");
    Type(dialog, "EditAPComment", "guest");
    QVERIFY(Enabled(dialog, "ButtonOK"));
    {
      MessageBoxes boxes;
      ClickRow(dialog, "office-5g");
      QCOMPARE(boxes.texts, QStringList{T("ID_AP_ALREADY_REGISTERED")});
    }
    QCOMPARE(List(dialog)->findItems("office-5g", Qt::MatchExactly, 2).front()->text(1), QStringLiteral("X"));
    QVERIFY(!Enabled(dialog, "ButtonOK"));
    QVERIFY(!Enabled(dialog, "EditAPComment"));
    // Return must not get past the disabled OK.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    Click(dialog, "ButtonCancel");
    QVERIFY(Result(dialog) == ModalResult::Cancel);
    QVERIFY(!bed.State().accessPoints[1].Registered());
  }

  void ADriveChangeDuringTheLoginTestEndsTheDialogWithNothingMoreSent() {
    struct Case {
      const char* password;
      bool passes;
    };
    // Both answers of the drive are tried, since a passed test would go on to register and a
    // failed one would show a message. After an abort neither may happen.
    for (const Case& c : {Case{"demo-warehouse-pass", true}, Case{"not-the-password", false}}) {
      DialogBed bed;
      gui::TForm_AP dialog;
      QCOMPARE(dialog.Prepare(bed.Context(6)), kResultSuccess);
      dialog.show();
      ClickRow(dialog, "warehouse");
      Type(dialog, "MaskEditPassword", QString::fromLatin1(c.password));
      MessageBoxes boxes;
      // Runs inside the login test's drive work, as the window's drive change does.
      QTimer::singleShot(0, &dialog, [&] { dialog.Abort(); });
      Click(dialog, "ButtonOK");
      // One frame shows that the test was really under way and not cut off before it was sent.
      QCOMPARE(bed.FramesSent(kTryLogin), 1);
      QVERIFY2(Result(dialog) == ModalResult::Abort, c.password);
      QVERIFY2(!dialog.isVisible(), c.password);
      QVERIFY2(boxes.texts.isEmpty(), c.password);
      QVERIFY2(!bed.State().accessPoints[6].Registered(), c.password);
      QCOMPARE(bed.FramesSent(kRegisterAccessPoint), 0);
    }
  }

  void ADialogAbortedBeforeItIsShownSendsNothing() {
    DialogBed bed;
    gui::TForm_AP dialog;
    bed.Bed().Wire().Clear();
    // The abort is kept until the dialog is used: Prepare still reports success but skips the
    // scan, and ShowModal returns at once.
    dialog.Abort();
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    QVERIFY(bed.Bed().Wire().Sent().empty());
    QVERIFY(dialog.ShowModal() == ModalResult::Abort);
  }

  void AFailingScanIsReported() {
    DialogBed bed;
    bed.Drive().SetPresent(false);
    gui::TForm_AP dialog;
    // With the drive gone Prepare hands back an error, and the list stays empty.
    QVERIFY(dialog.Prepare(bed.Context()) != kResultSuccess);
    QCOMPARE(List(dialog)->topLevelItemCount(), 0);
  }
};

// Stands in for a main of its own. The dialogs are widgets, so the caller must have a QApplication
// running; the result is 0 when every test passed.
int RunAccessPointTests(int argc, char** argv) {
  AccessPointTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace rle::dialogtest

#include "AccessPointTest.moc"
