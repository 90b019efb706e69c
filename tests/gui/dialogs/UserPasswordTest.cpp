/*
 * Drives the user password dialog through its real widgets and checks what it lets the user do and
 * what it stores on the virtual drive. Most tests build a bed, open the dialog on a context taken
 * from it, type or click by widget name, and press OK or Escape. They then read the drive state
 * back from the bed, so a result counts only once it has reached the drive. Two tests answer modal
 * windows from a timer, because the call that opens the window does not return until it is closed.
 */
#include <QClipboard>
#include <QGuiApplication>

#include "app/flows/DialogRules.h"
#include "app/flows/LockFlows.h"
#include "app/testing/ScriptedPrompter.h"
#include "gui/common/DriveWork.h"
#include "gui/dialogs/DialogBed.h"
#include "gui/dialogs/TForm_UserPW.h"

namespace rle::dialogtest {
namespace {

// Opens the dialog on the bed's drive, as the main window does before the user types.
void Open(gui::TForm_UserPW& dialog, const KeyDialogContext& context) {
  // A failed QCOMPARE returns from Open alone: the dialog then stays hidden and the calling test
  // carries on, so its later checks can fail as a consequence of this one.
  QCOMPARE(dialog.Prepare(context), kResultSuccess);
  dialog.show();
}

// Replaces the whole text in one change, so the dialog never sees the shorter strings that typing
// would pass through. A widget that is not found is skipped.
void SetPassword(QWidget& dialog, const char* name, const QString& text) {
  if (auto* edit = Child<QLineEdit>(dialog, name)) edit->setText(text);  // as a paste would
}

// The order matters: the confirmation box stays disabled until the first box holds a valid
// password. The password passed in must therefore be valid, or the second Type has no open box to
// go to.
void TypeBoth(QWidget& dialog, const QString& password) {
  Type(dialog, "MaskEditPassword", password);
  Type(dialog, "MaskEditPasswordConfirm", password);
}

}  // namespace

// Qt Test runs each private slot as a test of its own, so a new slot is picked up without being
// registered anywhere. The class has no data members; each test builds its own dialog and drive,
// and none depends on another having run.
class UserPasswordTest : public QObject {
  Q_OBJECT

 private slots:
  void TheConfirmationOpensForEightToThirtyTwoPrintableCharacters() {
    DialogBed bed;
    gui::TForm_UserPW dialog;
    Open(dialog, bed.Context());
    QVERIFY(Enabled(dialog, "MaskEditPassword"));
    QVERIFY(!Enabled(dialog, "MaskEditPasswordConfirm"));
    QVERIFY(!Enabled(dialog, "BitBtnViewConfPW"));
    QVERIFY(!Enabled(dialog, "EditUserComment"));
    QVERIFY(!Enabled(dialog, "ButtonOK"));
    QCOMPARE(Text(dialog, "LabelPWDetail"), T("ID_UPW_CHARS") + "\n" + T("ID_UPW_KIND"));
    QCOMPARE(dialog.focusWidget(), Child<QWidget>(dialog, "MaskEditPassword"));

    // Covers both sides of each limit: 7 and 8 characters, 32 and 33, then space and ~ as the two
    // ends of printable ASCII. The last three are long enough and fail only for one character: a
    // tab, an accented letter, a full-width letter. The 33-character row also shows that the first
    // box does not cut its text, since 32 letters would be valid.
    const struct {
      QString password;
      bool valid;
    } cases[] = {
        {"1234567", false},     {"12345678", true},    {QString(32, 'a'), true},   {QString(33, 'a'), false},
        {"with space ~", true}, {"tab\there1", false}, {"caf\u00e9-latte", false}, {"\uff46ull-width", false},
    };
    // One dialog serves all rows, so an invalid row after a valid one also checks that the
    // confirmation closes again.
    for (const auto& c : cases) {
      SetPassword(dialog, "MaskEditPassword", c.password);
      QVERIFY2(Enabled(dialog, "MaskEditPasswordConfirm") == c.valid, qPrintable(c.password));
      QVERIFY2(Enabled(dialog, "LabelConfirmPassword") == c.valid, qPrintable(c.password));
    }
    // The confirmation takes at most 32 characters.
    QCOMPARE(Child<QLineEdit>(dialog, "MaskEditPasswordConfirm")->maxLength(), 32);
  }

  void OptionsOpenOnceOnTheFirstMatchAndOkNeedsAValidMatch() {
    DialogBed bed;
    gui::TForm_UserPW dialog;
    Open(dialog, bed.Context());
    Type(dialog, "MaskEditPassword", "secret-pass");
    Type(dialog, "MaskEditPasswordConfirm", "secret-pas");
    QVERIFY(!Enabled(dialog, "EditUserComment"));
    QVERIFY(!Enabled(dialog, "ButtonOK"));
    // Type adds to what is there: "secret-pas" plus "s" completes "secret-pass", and this single
    // key opens the options, moves the focus and enables OK.
    Type(dialog, "MaskEditPasswordConfirm", "s");
    QVERIFY(Enabled(dialog, "EditUserComment"));
    QCOMPARE(dialog.focusWidget(), Child<QWidget>(dialog, "EditUserComment"));
    QVERIFY(Enabled(dialog, "ButtonOK"));

    // A change after the match: OK goes off, the options stay as they are.
    Type(dialog, "EditUserComment", "mine");
    // The password is now "secret-passx" against "secret-pass"; the same "x" typed into the
    // confirmation below makes them equal again.
    Type(dialog, "MaskEditPassword", "x");
    QVERIFY(!Enabled(dialog, "ButtonOK"));
    QVERIFY(Enabled(dialog, "EditUserComment"));
    QCOMPARE(Text(dialog, "EditUserComment"), QStringLiteral("mine"));
    Type(dialog, "MaskEditPasswordConfirm", "x");
    QVERIFY(Enabled(dialog, "ButtonOK"));
    QCOMPARE(Text(dialog, "EditUserComment"), QStringLiteral("mine"));

    // Typed and deleted again while the confirmation is empty: equal, so the options open; no OK.
    gui::TForm_UserPW other;
    Open(other, bed.Context());
    Type(other, "MaskEditPassword", "ab");
    QTest::keyClick(Child<QWidget>(other, "MaskEditPassword"), Qt::Key_Backspace);
    // After the first Backspace "a" is left, which differs from the empty confirmation. The second
    // one leaves both boxes empty.
    QVERIFY(!Enabled(other, "EditUserComment"));
    QTest::keyClick(Child<QWidget>(other, "MaskEditPassword"), Qt::Key_Backspace);
    QVERIFY(Enabled(other, "EditUserComment"));
    QVERIFY(!Enabled(other, "ButtonOK"));
  }

  void TheAdminBoxFollowsTheDriveAndTheSettings() {
    const KeyOptionFlags noAdmin{.ShowReadOnly = true, .ShowAdmin = false, .ShowEffectiveDays = true};
    // In the first five rows a ticked box is stored as level 7 and a cleared one as 0. For a first
    // key the box is ticked and locked, whatever the session level, so the click changes nothing.
    // In a session at level 1 it is cleared and locked. The last row is the exception: the box is
    // hidden and reads as cleared, yet the key is stored with level 7.
    const struct {
      const char* name;
      KeyOptionFlags flags;
      bool firstKey;
      int sessionLevel;
      bool clickAdmin;
      bool checked;
      bool enabled;
      int level;  // as the drive stores it
    } cases[] = {
        {"ordinary drive", kAllOptions, false, 7, false, true, true, 7},
        {"admin cleared", kAllOptions, false, 7, true, false, true, 0},
        {"first key", kAllOptions, true, 7, true, true, false, 7},
        {"first key at level 1", kAllOptions, true, 1, true, true, false, 7},
        {"unlocked at level 1", kAllOptions, false, 1, true, false, false, 0},
        {"admin not offered", noAdmin, false, 1, false, false, false, 7},
    };
    for (const auto& c : cases) {
      // A new bed for each row keeps the key registered by one row off the drive used by the next.
      DialogBed bed;
      gui::TForm_UserPW dialog;
      // The 3 is the key's slot, which is why the result is read from userPasswords[3] below.
      KeyDialogContext context = bed.Context(3, c.flags);
      context.firstKey = c.firstKey;
      context.sessionLevel = c.sessionLevel;
      Open(dialog, context);
      TypeBoth(dialog, "password-3");
      QCOMPARE(Child<QWidget>(dialog, "CheckBoxAdmin")->isVisible(), c.flags.ShowAdmin);
      if (c.clickAdmin) Click(dialog, "CheckBoxAdmin");
      QVERIFY2(Checked(dialog, "CheckBoxAdmin") == c.checked, c.name);
      QVERIFY2(Enabled(dialog, "CheckBoxAdmin") == c.enabled, c.name);
      Click(dialog, "ButtonOK");
      QVERIFY2(Result(dialog) == ModalResult::Ok, c.name);
      const vdrive::PasswordKey key = bed.State().userPasswords[3];
      QVERIFY2(key.Registered(), c.name);
      QVERIFY2(KeyLevel(key.flags) == c.level, c.name);
      QCOMPARE(key.password, std::string("password-3"));
    }
  }

  void EffectiveDaysRules() {
    DialogBed bed;
    gui::TForm_UserPW dialog;
    Open(dialog, bed.Context());
    TypeBoth(dialog, "password-0");
    QVERIFY(Enabled(dialog, "ButtonOK"));
    QVERIFY(!Enabled(dialog, "RzNumericEditAutoEraseDiffDays"));
    Click(dialog, "CheckBoxAutoErase");
    QVERIFY(Enabled(dialog, "RzNumericEditAutoEraseDiffDays"));
    // Zero days block OK only while Effective Days is ticked; before the click the same 0 did no
    // harm.
    QVERIFY(!Enabled(dialog, "ButtonOK"));  // 0 days
    QVERIFY(!Enabled(dialog, "CheckBoxAutoUpdate"));
    TypeDays(dialog, "1");
    QVERIFY(Enabled(dialog, "ButtonOK"));
    QVERIFY(Enabled(dialog, "CheckBoxAutoUpdate"));
    TypeDays(dialog, "5000");
    // 5000 is held at the maximum of 1096, shown with a thousands separator. Below, -3 becomes 0
    // and not 3, which closes OK again.
    QCOMPARE(Text(dialog, "RzNumericEditAutoEraseDiffDays"), QStringLiteral("1,096"));
    TypeDays(dialog, "-3");
    QCOMPARE(Child<QSpinBox>(dialog, "RzNumericEditAutoEraseDiffDays")->value(), 0);
    QVERIFY(!Enabled(dialog, "ButtonOK"));

    // Auto Reset ticked, then Effective Days cleared: Auto Reset stays ticked though disabled, and
    // the days left in the disabled box still count.
    TypeDays(dialog, "30");
    Click(dialog, "CheckBoxAutoUpdate");
    Click(dialog, "CheckBoxAutoErase");
    QVERIFY(!Enabled(dialog, "CheckBoxAutoUpdate"));
    QVERIFY(Checked(dialog, "CheckBoxAutoUpdate"));
    QVERIFY(!Enabled(dialog, "RzNumericEditAutoEraseDiffDays"));
    Click(dialog, "ButtonOK");
    QVERIFY(Result(dialog) == ModalResult::Ok);
    const vdrive::PasswordKey key = bed.State().userPasswords[0];
    QVERIFY(HasAutoReset(key.flags));
    QVERIFY(!HasAutoErase(key.flags));
    // 30 days are stored as 30 * 86400 = 2,592,000 seconds, even though the key has no automatic
    // erase.
    QCOMPARE(key.effectiveSeconds, std::uint64_t{30} * 86400);
  }

  void AnInvalidDriveClockKeepsEffectiveDaysOff() {
    DialogBed bed;
    gui::TForm_UserPW dialog;
    KeyDialogContext context = bed.Context();
    context.clockValid = false;
    Open(dialog, context);
    TypeBoth(dialog, "password-0");
    QVERIFY(!Enabled(dialog, "CheckBoxAutoErase"));
    // A click on the disabled box must leave it cleared; OK still works, so a bad clock does not
    // stop the registration itself.
    Click(dialog, "CheckBoxAutoErase");
    QVERIFY(!Checked(dialog, "CheckBoxAutoErase"));
    Click(dialog, "ButtonOK");
    QVERIFY(Result(dialog) == ModalResult::Ok);
    QVERIFY(!HasAutoErase(bed.State().userPasswords[0].flags));
  }

  void CommentsAreCutToOneHundredTwentyBytes() {
    DialogBed bed;
    gui::TForm_UserPW dialog;
    Open(dialog, bed.Context());
    TypeBoth(dialog, "password-0");
    // The limit counts UTF-8 bytes, not characters. U+3042 takes 3 bytes, so 120 of them need 360
    // and only 40 fit, which fills the 120 bytes exactly.
    Child<QLineEdit>(dialog, "EditUserComment")->setText(QString(120, QChar(0x3042)));
    QCOMPARE(Text(dialog, "EditUserComment"), QString(40, QChar(0x3042)));
    Type(dialog, "EditUserComment", "x");  // full: nothing more goes in
    QCOMPARE(Text(dialog, "EditUserComment").size(), 40);
    Click(dialog, "ButtonOK");
    QCOMPARE(bed.State().userPasswords[0].comment.size(), std::size_t{120});
  }

  void PasswordsStayOutOfTheClipboardAndAreWipedOnClose() {
    DialogBed bed;
    gui::TForm_UserPW dialog;
    Open(dialog, bed.Context());
    auto* password = Child<QLineEdit>(dialog, "MaskEditPassword");
    // Typed key by key because setText would clear the undo history, and the undo check at the end
    // would then prove nothing.
    QTest::keyClicks(password, "secret-pass");
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // Held down, the view button shows the text; even then it cannot be copied or cut.
    auto* view = Child<QAbstractButton>(dialog, "BitBtnViewPW");
    // Pressed without a release, so the checks up to mouseRelease run while the text is readable.
    // That is the case that matters: in Password mode QLineEdit refuses to copy by itself.
    QTest::mousePress(view, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    password->selectAll();
    QTest::keySequence(password, QKeySequence::Copy);
    QTest::keySequence(password, QKeySequence::Cut);
    QTest::mouseRelease(view, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.focusWidget(), password);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(password->text(), QStringLiteral("secret-pass"));
    QCOMPARE(password->contextMenuPolicy(), Qt::NoContextMenu);

    // With a matching confirmation the input is complete, so Escape is shown to discard a key that
    // could have been registered.
    Type(dialog, "MaskEditPasswordConfirm", "secret-pass");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(Result(dialog) == ModalResult::Cancel);
    QVERIFY(password->text().isEmpty());
    QVERIFY(!password->isUndoAvailable());  // the typed characters are not kept for undo either
    QVERIFY(Text(dialog, "MaskEditPasswordConfirm").isEmpty());
    QVERIFY(!bed.State().userPasswords[0].Registered());
  }

  void TheLockFlowDrivesTheDialogFromItsWorkerThread() {
    // As the main window runs it: the flow in drive work, the dialog on the GUI thread.
    DialogBed bed;
    ScriptedPrompter prompter;
    PrompterDeletionConfirmer confirmer(prompter);
    gui::TForm_UserPW dialog;
    QTimer user;
    user.setInterval(1);
    // Polls until the dialog is the active modal window, since the worker decides when it opens.
    // The timer stops itself before typing so that event processing during the key clicks cannot
    // start the input a second time.
    connect(&user, &QTimer::timeout, &dialog, [&] {
      if (QApplication::activeModalWidget() != &dialog) return;
      user.stop();
      TypeBoth(dialog, "first-key-pw");
      Type(dialog, "EditUserComment", "desk");
      QTest::keyClick(&dialog, Qt::Key_Return);
    });
    // Must start before RunDriveWork, which returns only when the flow is over; nobody would
    // answer the dialog otherwise.
    user.start();
    FlowOutcome outcome = FlowOutcome::Failed;
    gui::RunDriveWork(QStringLiteral("register"), [&] {
      TLockFlows flows(&bed.Session(), prompter, confirmer, kAllOptions, true);
      outcome = flows.RegisterKey(KeyKind::UserPassword, 5, dialog);
    });
    QVERIFY(outcome == FlowOutcome::Done);
    const vdrive::DriveState state = bed.State();
    QVERIFY(state.userPasswords[5].Registered());
    QCOMPARE(state.userPasswords[5].comment, std::string("desk"));
    QVERIFY(state.security.enabled);
    QVERIFY(Text(dialog, "MaskEditPassword").isEmpty());
  }

  void TheFlowsQuestionComesOnOkAndDecliningSendsNothing() {
    DialogBed bed;
    gui::TForm_UserPW dialog;
    KeyDialogContext context = bed.Context();
    // An empty string means there is nothing to ask, so the question appears only for a key with
    // an effective period.
    context.registrationQuestion = [](const RegistrationArguments& arguments) {
      return HasEffectivePeriod(arguments) ? std::string("Every key will expire.") : std::string();
    };
    Open(dialog, context);
    TypeBoth(dialog, "password-0");
    Click(dialog, "CheckBoxAutoErase");
    TypeDays(dialog, "30");

    QStringList asked;
    QTimer user;
    user.setInterval(1);
    connect(&user, &QTimer::timeout, &dialog, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      asked << box->text();
      // The text is added to the list first, so the size is 1 for the first box, which gets
      // Cancel, and 2 for the second, which gets OK. The timer keeps running because both boxes
      // need an answer.
      box->button(asked.size() == 1 ? QMessageBox::Cancel : QMessageBox::Ok)->click();
    });
    user.start();
    Click(dialog, "ButtonOK");
    QCOMPARE(asked, QStringList{"Every key will expire."});
    QVERIFY(dialog.isVisible());  // another choice may still be made
    // A count of zero here shows that the question is asked before the key is sent, not after.
    QCOMPARE(bed.FramesSent(0x0D), 0);

    Click(dialog, "ButtonOK");
    QCOMPARE(asked.size(), 2);
    QVERIFY(Result(dialog) == ModalResult::Ok);
    QVERIFY(HasAutoErase(bed.State().userPasswords[0].flags));
  }

  void WithoutASessionNothingIsPreparedOrSent() {
    gui::TForm_UserPW dialog;
    // A default context carries no session, and Prepare must report that as a failure instead of
    // opening on nothing.
    KeyDialogContext context;
    QCOMPARE(dialog.Prepare(context), kResultFailed);
  }
};

// Returns the result of qExec, which is 0 when every test passed.
int RunUserPasswordTests(int argc, char** argv) {
  UserPasswordTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace rle::dialogtest

#include "UserPasswordTest.moc"
