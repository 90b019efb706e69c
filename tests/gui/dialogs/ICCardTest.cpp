/*
 * Puts the card registration dialog through detection, registration, cancelling and failure
 * against a virtual drive. A test builds a bed, prepares the dialog for a slot and then calls the
 * poll handler by hand, so nothing waits for the real half-second timer. Between polls it lays a
 * card down, takes it off or makes the drive disappear. The outcome is read from three places: the
 * dialog's texts and result, the session's open detection, and a snapshot of the drive's card
 * table. The order of poll and action matters, as the dialog acts differently before and after its
 * first answer from the drive.
 */
#include "gui/dialogs/DialogBed.h"
#include "gui/dialogs/TForm_ICCard.h"

namespace rle::dialogtest {
namespace {

// The other seven id bytes are fixed, so two cards differ just by idByte and type, and a check of
// id[0] is enough to tell which card was stored.
vdrive::WorldCard Card(std::uint8_t type, std::uint8_t idByte) { return {type, {idByte, 9, 8, 7, 6, 5, 4, 3}}; }

// A missing timer reads as not polling and does not fail the test by itself. Tests that expect a
// stop therefore rely on the others that see this same timer active.
bool Polling(QWidget& dialog) {
  auto* timer = dialog.findChild<QTimer*>(QStringLiteral("TimerCardDetect"));
  return timer != nullptr && timer->isActive();
}

}  // namespace

class CardTest : public QObject {
  Q_OBJECT

 private slots:
  void TheCountdownFollowsTheTicks() {
    DialogBed bed;
    gui::TForm_ICCard dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    dialog.show();
    QCOMPARE(Text(dialog, "LabelExplanation"), T("ID_PUT_IC_CARD"));
    QCOMPARE(Text(dialog, "LabelTimeOut"), QStringLiteral("Time Left : 60 second"));
    QVERIFY(Polling(dialog));
    QCOMPARE(Child<QTimer>(dialog, "TimerCardDetect")->interval(), 500);
    QVERIFY(!Enabled(dialog, "EditNFCCardComment"));
    QVERIFY(!Enabled(dialog, "ButtonOK"));
    // Two half-second ticks make one second, and the integer division holds the number for the odd
    // tick: tick 1 leaves 60, tick 2 leaves 59, tick 120 leaves 0. The last ten ticks check that
    // the countdown stays at 0 and does not go negative.
    for (int tick = 1; tick <= 130; ++tick) {
      dialog.TimerCardDetectTimer();
      const int left = 60 - std::min(60, tick / 2);
      QCOMPARE(Text(dialog, "LabelTimeOut"), QStringLiteral("Time Left : %1 second").arg(left));
    }
    QVERIFY(Polling(dialog));  // the drive's timeout ends the window, not the countdown
    QCOMPARE(Text(dialog, "LabelExplanation"), T("ID_PUT_IC_CARD"));
  }

  // Runs the whole path to a stored key, in slot 4 so that a dialog that ignored the slot and
  // wrote to 0 would be caught.
  void AnUnsupportedCardKeepsPollingUntilASupportedOneIsLaid() {
    DialogBed bed;
    gui::TForm_ICCard dialog;
    QCOMPARE(dialog.Prepare(bed.Context(4)), kResultSuccess);
    dialog.show();
    bed.Drive().PlaceCard(Card(2, 21));
    dialog.TimerCardDetectTimer();
    QCOMPARE(Text(dialog, "LabelExplanation"), T("ID_DETECTED_IC_CARD_NOT_SUPPORTED"));
    QVERIFY(Polling(dialog));
    QVERIFY(Child<QWidget>(dialog, "LabelTimeOut")->isVisible());
    QVERIFY(!Enabled(dialog, "ButtonOK"));

    bed.Drive().TakeCardOff();
    bed.Drive().PlaceCard(Card(1, 22));
    // The number of polls until the new card is seen is left open, up to four. The bound makes a
    // dialog that misses the card fail at the next check instead of looping forever.
    for (int tick = 0; tick < 4 && Polling(dialog); ++tick) dialog.TimerCardDetectTimer();
    QCOMPARE(Text(dialog, "LabelExplanation"), T("ID_NEW_IC_CARD_DETECTED"));
    QVERIFY(!Polling(dialog));
    QVERIFY(!Child<QWidget>(dialog, "LabelTimeOut")->isVisible());
    QVERIFY(Enabled(dialog, "EditNFCCardComment"));
    QVERIFY(Enabled(dialog, "ButtonOK"));

    // Effective Days needs a number of days before OK.
    Click(dialog, "CheckBoxAutoErase");
    QVERIFY(!Enabled(dialog, "ButtonOK"));
    TypeDays(dialog, "7");
    QVERIFY(Enabled(dialog, "ButtonOK"));
    Type(dialog, "EditNFCCardComment", "badge");
    Click(dialog, "ButtonOK");
    QVERIFY(Result(dialog) == ModalResult::Ok);
    // State() returns a snapshot by value, so it has to be taken after OK to hold the new key.
    const vdrive::CardKey key = bed.State().cards[4];
    QVERIFY(key.Registered());
    QCOMPARE(key.type, std::uint8_t{1});
    QCOMPARE(key.id[0], std::uint8_t{22});
    QCOMPARE(key.comment, std::string("badge"));
    // Days are stored as seconds: 7 days give 604,800.
    QCOMPARE(key.effectiveSeconds, std::uint64_t{7} * 86400);
    QVERIFY(!bed.Session().CardDetectionOpen());  // the registration ended the detection
  }

  void AnAlreadyRegisteredCardStopsAndCancelEndsTheDetection() {
    vdrive::DriveState state = LeDrive();
    state.cards[2].flags = 0x80 | (7 << 2);
    state.cards[2].type = 1;
    state.cards[2].id = Card(1, 42).id;
    state.cards[2].comment = "known";
    // The bed gets its own copy of the state and reads the card list in its constructor, so the
    // known card must be in slot 2 before this line. Changing the local state later would reach
    // neither the drive nor the session.
    DialogBed bed(state);
    gui::TForm_ICCard dialog;
    QCOMPARE(dialog.Prepare(bed.Context(0)), kResultSuccess);
    dialog.show();
    bed.Drive().PlaceCard(Card(1, 42));
    dialog.TimerCardDetectTimer();
    QCOMPARE(Text(dialog, "LabelExplanation"), T("ID_IC_CARD_ALREADY_REGISTERED"));
    QVERIFY(!Polling(dialog));
    QVERIFY(dialog.isVisible());
    QVERIFY(!Enabled(dialog, "ButtonOK"));
    Click(dialog, "ButtonCancel");
    QVERIFY(Result(dialog) == ModalResult::Cancel);
    QVERIFY(!bed.Session().CardDetectionOpen());
    // The dialog was opened for slot 0, which must stay empty although the card is known in slot
    // 2.
    QVERIFY(!bed.State().cards[0].Registered());
  }

  // 0x80, the value set at the start, is "waiting": Cancel asks the drive and a failed poll aborts.
  // Once the drive has reported a value of its own (this drive's running value is 0), Cancel ends the
  // detection at once and a failed poll leaves the dialog open for Cancel.
  void CancelWhileWaitingClosesWhenTheDriveConfirms() {
    DialogBed bed;
    gui::TForm_ICCard dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    dialog.show();
    // No poll has run yet, so this only requests the cancel. The dialog stays open and keeps
    // polling until the next tick brings the drive's answer.
    QTest::keyClick(&dialog, Qt::Key_Escape);  // Esc is Cancel
    QVERIFY(dialog.isVisible());
    QVERIFY(Polling(dialog));
    dialog.TimerCardDetectTimer();
    QCOMPARE(Text(dialog, "LabelExplanation"), T("ID_CANCELED"));
    QVERIFY(!dialog.isVisible());
    QVERIFY(Result(dialog) == ModalResult::Cancel);
    QVERIFY(!bed.Session().CardDetectionOpen());
  }

  void CancelAfterTheDrivesOwnReportEndsAtOnce() {
    DialogBed bed;
    gui::TForm_ICCard dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    dialog.show();
    // This one successful poll is the whole difference from the test above: it replaces the
    // starting value, so Esc closes without another tick.
    dialog.TimerCardDetectTimer();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QVERIFY(Result(dialog) == ModalResult::Cancel);
    QVERIFY(!bed.Session().CardDetectionOpen());
  }

  void APollFailingWhileWaitingAborts() {
    DialogBed bed;
    gui::TForm_ICCard dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    dialog.show();
    // The drive goes away before the first poll, so that poll fails while the starting value still
    // stands.
    bed.Drive().SetPresent(false);
    dialog.TimerCardDetectTimer();
    QVERIFY(!dialog.isVisible());
    QVERIFY(Result(dialog) == ModalResult::Abort);
    QVERIFY(!Polling(dialog));
  }

  void APollFailingAfterTheDrivesOwnReportLeavesTheDialogForCancel() {
    DialogBed bed;
    gui::TForm_ICCard dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    dialog.show();
    // The first poll succeeds and the second fails. Swapping this tick with the removal of the
    // drive would test the abort case instead.
    dialog.TimerCardDetectTimer();
    bed.Drive().SetPresent(false);
    dialog.TimerCardDetectTimer();
    QVERIFY(dialog.isVisible());
    QVERIFY(!Polling(dialog));
    QVERIFY(!Child<QWidget>(dialog, "LabelTimeOut")->isVisible());
    QCOMPARE(Text(dialog, "LabelExplanation"), T("ID_PUT_IC_CARD"));  // unchanged
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QVERIFY(Result(dialog) == ModalResult::Cancel);
  }

  void ADriveChangeAbortsWithoutEndingTheDetection() {
    DialogBed bed;
    gui::TForm_ICCard dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    // ShowModal blocks until the dialog closes, so the abort has to be queued before it. The zero
    // timeout fires once events are processed.
    QTimer::singleShot(0, &dialog, [&] { dialog.Abort(); });
    QVERIFY(dialog.ShowModal() == ModalResult::Abort);
    QVERIFY(!Polling(dialog));
    QVERIFY(bed.Session().CardDetectionOpen());  // no stop command on abort
  }

  void ADialogAbortedBeforeItIsShownStartsNoDetection() {
    DialogBed bed;
    gui::TForm_ICCard dialog;
    // Building the bed has already read the status and tables over the wire. Without clearing that
    // traffic, the check for no sent frames would fail even when Prepare sends nothing.
    bed.Bed().Wire().Clear();
    dialog.Abort();
    // Prepare still reports success after an abort. The caller learns of the abort from ShowModal,
    // which returns without any further input.
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    QVERIFY(bed.Bed().Wire().Sent().empty());
    QVERIFY(!Polling(dialog));
    QVERIFY(dialog.ShowModal() == ModalResult::Abort);
    QVERIFY(!bed.Session().CardDetectionOpen());
  }

  void ADetectionThatCannotStartIsNotShown() {
    DialogBed bed;
    gui::TForm_ICCard dialog;
    bed.Drive().SetPresent(false);
    // The caller must check this result before showing the dialog, as no detection is running
    // behind it.
    QVERIFY(dialog.Prepare(bed.Context()) != kResultSuccess);
    QCOMPARE(Text(dialog, "LabelExplanation"), T("ID_ERROR"));
    QVERIFY(!Polling(dialog));
  }
};

int RunCardTests(int argc, char** argv) {
  CardTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace rle::dialogtest

#include "ICCardTest.moc"
