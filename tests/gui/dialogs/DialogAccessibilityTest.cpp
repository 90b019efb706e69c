// What assistive technology gets from the dialogs: every control named, password boxes that never
// give out their characters (also while shown in clear), and a countdown that does not talk every
// second.
#include <QAccessible>
#include <QComboBox>
#include <QSet>
#include <QTreeWidget>
#include <functional>

#include "gui/Palettes.h"
#include "gui/common/Accessibility.h"
#include "gui/dialogs/DialogBed.h"
#include "gui/dialogs/TForm_AP.h"
#include "gui/dialogs/TForm_DeleteConfirm.h"
#include "gui/dialogs/TForm_ICCard.h"
#include "gui/dialogs/TForm_UserPW.h"

namespace rle::dialogtest {
namespace {

// Qt keeps ownership of the interface, so callers must not delete it.
QAccessibleInterface* Accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// Visible, enabled buttons, lists, edits and combos without a name.
QStringList Unnamed(QWidget& dialog) {
  QStringList unnamed;
  for (QWidget* widget : dialog.findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QTreeWidget*>(widget) ||
                         qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
                         qobject_cast<QComboBox*>(widget);
    // Hidden and disabled controls are passed over, so a caller has to unlock the boxes it wants
    // checked before it asks.
    if (!control || !widget->isVisible() || !widget->isEnabled()) continue;
    // The line edit inside a spin box is part of that control; the spin box itself is checked for
    // a name.
    if (qobject_cast<QLineEdit*>(widget) && qobject_cast<QAbstractSpinBox*>(widget->parentWidget())) continue;
    QAccessibleInterface* iface = Accessible(widget);
    // No interface at all, or a name of blanks, counts as unnamed too.
    if (iface == nullptr || iface->text(QAccessible::Name).trimmed().isEmpty()) unnamed << widget->objectName();
  }
  return unnamed;
}

// Every text of every interface in the dialog's accessible tree.
void CollectTexts(QAccessibleInterface* iface, QStringList& texts, int depth = 0) {
  // The root is depth 0, so the walk reads down to depth 12 and then stops, which bounds it
  // whatever the tree looks like.
  if (iface == nullptr || depth > 12) return;
  for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description, QAccessible::Help})
    texts << iface->text(kind);
  // The text interface is a second way to the characters: a box with an empty Value could still
  // give them out here.
  if (QAccessibleTextInterface* text = iface->textInterface()) texts << text->text(0, text->characterCount());
  for (int i = 0; i < iface->childCount(); ++i) CollectTexts(iface->child(i), texts, depth + 1);
}

// A user password dialog with a valid password typed in both boxes (the options enabled).
void TypeUserPasswords(QWidget& dialog) {
  // Nine characters, which the spoken count in the password test relies on; the search for a leak
  // looks for "secret". Change the three together.
  Type(dialog, "MaskEditPassword", QStringLiteral("secret123"));
  Type(dialog, "MaskEditPasswordConfirm", QStringLiteral("secret123"));
}

// An access point dialog with the row that needs a password chosen and the password typed.
void ChooseProtectedAccessPoint(QWidget& dialog) {
  auto* list = Child<QTreeWidget>(dialog, "ListViewAPRecord");
  if (list == nullptr) return;
  const QList<QTreeWidgetItem*> found = list->findItems(QStringLiteral("guarded"), Qt::MatchExactly, 2);
  // The scan must hold an entry named "guarded". A failing QVERIFY leaves just this helper, not
  // the test that called it.
  QVERIFY(!found.isEmpty());
  list->setCurrentItem(found.front());
  found.front()->setSelected(true);
  Type(dialog, "MaskEditPassword", QStringLiteral("secret123"));
}

}  // namespace

// A slot ending in _data fills the table for the test of the same name, which then runs once for
// each row. Language and palette belong to the whole program, so a test that changes one sets it
// back at its end for those that follow.
class DialogAccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void EveryReachableControlIsNamed() {
    DialogBed bed;
    bed.Drive().SetAccessPointsInRange({{"guarded", 2, 6, -40, "secret123", {}}, {"open", 0, 6, -60, "", {}}});
    {
      gui::TForm_UserPW dialog;
      QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
      dialog.show();
      // Without valid passwords the options stay disabled and Unnamed would skip them; the check
      // of the comment box below makes sure they are open.
      TypeUserPasswords(dialog);
      QVERIFY(Enabled(dialog, "EditUserComment"));
      // Compared with an empty list so that a failure prints the names of the controls at fault.
      QCOMPARE(Unnamed(dialog), QStringList());
      QCOMPARE(Accessible(Child<QWidget>(dialog, "MaskEditPasswordConfirm"))->text(QAccessible::Name),
               T("ID_PASSWORD_CONF"));
    }
    {
      gui::TForm_AP dialog;
      QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
      dialog.show();
      ChooseProtectedAccessPoint(dialog);
      QVERIFY(Enabled(dialog, "MaskEditPassword"));
      QCOMPARE(Unnamed(dialog), QStringList());
      QCOMPARE(Accessible(Child<QWidget>(dialog, "ListViewAPRecord"))->text(QAccessible::Name), T("ID_ACC_AP_LIST"));
    }
    {
      gui::TForm_ICCard dialog;
      QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
      dialog.show();
      QCOMPARE(Unnamed(dialog), QStringList());
    }
    {
      gui::TForm_DeleteConfirm dialog;
      dialog.Prepare("Title", "IC Card Comment", "my card", "Delete IC card");
      dialog.show();
      QCOMPARE(Unnamed(dialog), QStringList());
      // The name comes from the label handed to Prepare, so it changes with the kind of key.
      QCOMPARE(Accessible(Child<QWidget>(dialog, "EditComment"))->text(QAccessible::Name),
               QStringLiteral("IC Card Comment"));
    }
  }

  // From every control a user can tab to: Esc cancels; Return presses OK, the default button, and
  // nothing while OK is disabled (no focused button takes Return over).
  void EscCancelsAndReturnPressesOnlyAnEnabledOk_data() {
    QTest::addColumn<QString>("dialogKind");
    QTest::newRow("IC card") << QStringLiteral("ic");
    QTest::newRow("user password") << QStringLiteral("user");
    QTest::newRow("access point") << QStringLiteral("ap");
    QTest::newRow("delete confirmation") << QStringLiteral("delete");
  }
  void EscCancelsAndReturnPressesOnlyAnEnabledOk() {
    QFETCH(QString, dialogKind);
    DialogBed bed;
    bed.Drive().SetAccessPointsInRange({{"guarded", 2, 6, -40, "secret123", {}}});
    // A fresh dialog for each key press: a cancelled card detection is not started again.
    std::function<std::unique_ptr<QDialog>()> make;
    std::function<void(QDialog&)> enableOk;  // empty: OK stays disabled here (the card dialog waits for a card)
    if (dialogKind == QStringLiteral("ic")) {
      make = [&bed]() -> std::unique_ptr<QDialog> {
        auto d = std::make_unique<gui::TForm_ICCard>();
        if (d->Prepare(bed.Context()) != kResultSuccess) return nullptr;
        d->TimerCardDetectTimer();  // the drive has answered once, so Cancel ends at once
        return d;
      };
    } else if (dialogKind == QStringLiteral("user")) {
      make = [&bed]() -> std::unique_ptr<QDialog> {
        auto d = std::make_unique<gui::TForm_UserPW>();
        return d->Prepare(bed.Context()) == kResultSuccess ? std::move(d) : nullptr;
      };
      enableOk = [](QDialog& d) { TypeUserPasswords(d); };
    } else if (dialogKind == QStringLiteral("ap")) {
      make = [&bed]() -> std::unique_ptr<QDialog> {
        auto d = std::make_unique<gui::TForm_AP>();
        return d->Prepare(bed.Context()) == kResultSuccess ? std::move(d) : nullptr;
      };
      enableOk = [](QDialog& d) { ChooseProtectedAccessPoint(d); };
    } else {
      make = []() -> std::unique_ptr<QDialog> {
        auto d = std::make_unique<gui::TForm_DeleteConfirm>();
        d->Prepare("Title", "IC Card Comment", "my card", "Delete IC card");
        return d;
      };
      // Does nothing, but must not be left empty: OK is enabled from the start here, and an empty
      // function would end the test before Return is tried on it.
      enableOk = [](QDialog&) {};
    }
    // The named controls Tab reaches; Return and Esc are pressed in each.
    const auto focusable = [](QDialog& d) {
      QStringList names;
      for (QWidget* w : d.findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty())
          names << w->objectName();
      return names;
    };
    // Makes a dialog, presses one key in the named control and gives the outcome: -2 when the
    // dialog could not be prepared, -3 when the control is missing, -1 when the dialog is still
    // open, otherwise its result. With withOk set, OK is unlocked before the key is pressed.
    const auto pressIn = [&](bool withOk, const QString& name, Qt::Key key) {
      std::unique_ptr<QDialog> d = make();
      if (d == nullptr) return -2;
      d->show();
      if (withOk) enableOk(*d);
      QWidget* focus = d->findChild<QWidget*>(name);
      if (focus == nullptr) return -3;
      focus->setFocus();
      QTest::keyClick(focus, key);
      return d->isVisible() ? -1 : d->result();
    };

    std::unique_ptr<QDialog> probe = make();
    QVERIFY(probe != nullptr);
    probe->show();
    QVERIFY(Child<QPushButton>(*probe, "ButtonOK")->isDefault());
    // True for the delete question, where Return is already OK; the check that Return does nothing
    // is left out for it.
    const bool okAtOnce = Child<QPushButton>(*probe, "ButtonOK")->isEnabled();
    // Taken before enableOk, so controls that open after typing are not among these names.
    const QStringList names = focusable(*probe);
    // Keeps the loop from passing on an empty list.
    QVERIFY(names.contains(QStringLiteral("ButtonCancel")));
    for (const QString& name : names) {
      QVERIFY2(pressIn(false, name, Qt::Key_Escape) == int(ModalResult::Cancel), qPrintable(name));
      // Includes Return on the focused Cancel button: -1 means that it did not press it.
      if (!okAtOnce) QVERIFY2(pressIn(false, name, Qt::Key_Return) == -1, qPrintable(name));
    }
    // The card dialog ends here, since its OK cannot be enabled without a card.
    if (!enableOk) return;
    enableOk(*probe);
    QVERIFY(Child<QPushButton>(*probe, "ButtonOK")->isEnabled());
    // Return in a text box is OK: the comment box of the key dialogs, the shown comment of the question.
    QString box;
    // Password boxes drop out by their echo mode; of several matches the last one is used.
    for (QLineEdit* edit : probe->findChildren<QLineEdit*>())
      if (edit->isVisible() && edit->isEnabled() && edit->echoMode() == QLineEdit::Normal &&
          !edit->objectName().isEmpty())
        box = edit->objectName();
    QVERIFY(!box.isEmpty());
    // In the access point dialog OK also runs the login test, which passes because the typed
    // password is the one in the scan entry.
    QCOMPARE(pressIn(true, box, Qt::Key_Return), int(ModalResult::Ok));
  }

  // Each button and check box of a dialog takes its own Alt letter, in Japanese as "キャンセル(&C)",
  // while a screen reader hears the plain text; Alt+C cancels.
  void DialogButtonsTakeDistinctMnemonicsInBothLanguages_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << QStringLiteral("EN");
    QTest::newRow("Japanese") << QStringLiteral("JA");
  }
  void DialogButtonsTakeDistinctMnemonicsInBothLanguages() {
    QFETCH(QString, language);
    // Set before the dialogs are built, so that their captions come out in this language.
    SetLanguage(language.toStdString());
    DialogBed bed;
    gui::TForm_UserPW user;
    QCOMPARE(user.Prepare(bed.Context()), kResultSuccess);
    gui::TForm_AP ap;
    QCOMPARE(ap.Prepare(bed.Context()), kResultSuccess);
    gui::TForm_DeleteConfirm question;
    question.Prepare("Title", "IC Card Comment", "my card", "Delete IC card");
    // The list type is spelled out because the three addresses have different types and none could
    // be deduced.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&user, &ap, &question}) {
      dialog->show();
      // New for each dialog: two dialogs may use the same letter, two buttons of one may not.
      QSet<QChar> letters;
      for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        const bool named = qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QPushButton*>(button) != nullptr;
        // The eye beside a password box is a picture, reached with Tab.
        if (!button->isVisible() || !named || button->objectName().startsWith(QStringLiteral("BitBtnView"))) continue;
        const QString what = button->objectName() + QLatin1Char(' ') + button->text();
        // For a caption such as "&Cancel" this is Alt+C, and its last character is the letter
        // compared; a caption without "&" gives an empty sequence.
        const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
        QVERIFY2(!mnemonic.isEmpty(), qPrintable(what));
        const QChar letter = mnemonic.toString().back();
        QVERIFY2(!letters.contains(letter), qPrintable(what + " shares its letter"));
        letters << letter;
        QVERIFY2(!Accessible(button)->text(QAccessible::Name).contains(QLatin1Char('&')), qPrintable(what));
      }
      QCOMPARE(Child<QPushButton>(*dialog, "ButtonCancel")->text(), gui::WithMnemonic(T("ID_CANCEL"), u'C'));
    }
    // In English the "&" stands before the C, so the caption ends in plain "ancel"; in Japanese
    // the letter follows in brackets.
    QVERIFY(Child<QPushButton>(question, "ButtonCancel")
                ->text()
                .endsWith(language == QStringLiteral("JA") ? QStringLiteral("(&C)") : QStringLiteral("ancel")));
    question.activateWindow();
    // A mnemonic works in the active window, so the key has to wait for that.
    QVERIFY(QTest::qWaitForWindowActive(&question));
    // Sent to the window and not to a button, so the key has to find Cancel through its shortcut.
    QTest::keyClick(question.windowHandle(), Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(!question.isVisible());
    QCOMPARE(question.result(), int(ModalResult::Cancel));
    SetLanguage("EN");
  }

  void PasswordBoxesNeverGiveOutTheirCharacters_data() {
    // The view column names the button beside the box under test; the two boxes of the user dialog
    // have separate ones.
    QTest::addColumn<QString>("dialogKind");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("view");
    QTest::newRow("user password") << "user"
                                   << "MaskEditPassword"
                                   << "BitBtnViewPW";
    QTest::newRow("user confirmation") << "user"
                                       << "MaskEditPasswordConfirm"
                                       << "BitBtnViewConfPW";
    QTest::newRow("access point") << "ap"
                                  << "MaskEditPassword"
                                  << "BitBtnViewPW";
  }
  void PasswordBoxesNeverGiveOutTheirCharacters() {
    QFETCH(QString, dialogKind);
    QFETCH(QString, edit);
    QFETCH(QString, view);
    DialogBed bed;
    bed.Drive().SetAccessPointsInRange({{"guarded", 2, 6, -40, "secret123", {}}});
    std::unique_ptr<gui::TKeyDialogBase> dialog;
    if (dialogKind == "user")
      dialog = std::make_unique<gui::TForm_UserPW>();
    else
      dialog = std::make_unique<gui::TForm_AP>();
    QCOMPARE(dialog->Prepare(bed.Context()), kResultSuccess);
    dialog->show();
    if (dialogKind == "user")
      TypeUserPasswords(*dialog);
    else
      ChooseProtectedAccessPoint(*dialog);
    auto* box = Child<QLineEdit>(*dialog, qPrintable(edit));
    QVERIFY(box != nullptr);
    // The box must really hold the password, or its silence below would mean nothing.
    QCOMPARE(box->text(), QStringLiteral("secret123"));

    // Fetched once and kept, so the later checks show that this same interface follows the echo
    // mode and the language.
    QAccessibleInterface* iface = Accessible(box);
    // The box must look like a password edit with a name and a length, while Value and both text
    // interfaces give nothing. The whole dialog is then searched as well, in case another element
    // repeats the characters. A failure in here returns from the lambda alone.
    const auto checkSilent = [&](const char* when) {
      QVERIFY2(iface->text(QAccessible::Value).isEmpty(), when);
      QVERIFY2(iface->textInterface() == nullptr, when);
      QVERIFY2(iface->editableTextInterface() == nullptr, when);
      QCOMPARE(iface->role(), QAccessible::EditableText);
      QVERIFY2(iface->state().passwordEdit, when);
      QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), when);
      QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("password, 9 characters"));
      QStringList texts;
      CollectTexts(Accessible(dialog.get()), texts);
      for (const QString& text : texts) QVERIFY2(!text.contains(QStringLiteral("secret")), when);
    };
    checkSilent("masked");
    // Held down, the view button shows the text in clear; it stays unspoken.
    auto* viewButton = Child<QAbstractButton>(*dialog, qPrintable(view));
    QVERIFY(viewButton != nullptr && viewButton->isEnabled());
    // Pressed without release, because the text is in clear for just as long as the button is
    // down.
    QTest::mousePress(viewButton, Qt::LeftButton);
    QCOMPARE(box->echoMode(), QLineEdit::Normal);
    checkSilent("shown");
    QTest::mouseRelease(viewButton, Qt::LeftButton);
    QCOMPARE(box->echoMode(), QLineEdit::Password);

    // In Japanese the count is said in Japanese.
    SetLanguage("JA");
    // The dialog was not built again, so the description has to be worked out when it is asked
    // for.
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("パスワード、9文字"));
    SetLanguage("EN");
  }

  // The access point dialog's tinted rows and its blue login line on every palette, also after a
  // change of palette while it is open.
  void ColouredTextsStayReadableOnEveryPalette_data() { guitest::AddPaletteRows(); }
  void ColouredTextsStayReadableOnEveryPalette() {
    QFETCH(QPalette, palette);
    const QPalette before = QApplication::palette();
    DialogBed bed;
    // Both entries are open, so the two rows differ in tint by their place alone: the first has
    // it, the second is plain.
    bed.Drive().SetAccessPointsInRange({{"one", 0, 6, -40, "", {}}, {"two", 0, 6, -50, "", {}}});
    gui::TForm_AP dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    dialog.show();
    // Changed after the dialog is shown, so colours worked out for the old palette have to be
    // renewed.
    QApplication::setPalette(palette);
    QCoreApplication::processEvents();  // widgets take an application palette from posted events
    // Makes sure the new palette has arrived; otherwise the checks below would measure the old
    // colours.
    QCOMPARE(dialog.palette().color(QPalette::Window), palette.color(QPalette::Window));
    auto* list = Child<QTreeWidget>(dialog, "ListViewAPRecord");
    auto* tryLine = Child<QLabel>(dialog, "LabelTryAPPW");
    QVERIFY(list != nullptr && tryLine != nullptr && list->topLevelItemCount() == 2);
    const QTreeWidgetItem* tinted = list->topLevelItem(0);
    const QColor base = list->palette().color(QPalette::Base);
    QVERIFY(guitest::ReadableText("tinted row", tinted->foreground(2).color(), tinted->background(2).color()));
    QVERIFY(tinted->background(2).color() != base);
    // A plain row has no background of its own, so its text is measured against the list's base
    // colour.
    QVERIFY(guitest::ReadableText("plain row", list->topLevelItem(1)->foreground(2).color(), base));
    const QColor blue = tryLine->palette().color(QPalette::WindowText);
    QVERIFY(guitest::ReadableText("login line", blue, tryLine->palette().color(QPalette::Window)));
    // Readable is not enough: the line must still be blue, which a fall back to black or white
    // would fail.
    QVERIFY(blue.blue() > blue.red());
    // The exact tint is fixed for the light palette; on the others it may change as long as it can
    // be read and told from the base.
    if (QTest::currentDataTag() == QByteArrayLiteral("light"))
      QCOMPARE(tinted->background(0).color(), QColor(240, 255, 240));
    QApplication::setPalette(before);
    QCoreApplication::processEvents();
  }

  void TheCountdownIsToldNowAndThenNotEverySecond() {
    DialogBed bed;
    QStringList heard;
    // Keeps what is announced for the countdown label and lets the other widgets' announcements
    // pass.
    gui::SetAnnouncementObserver([&](QWidget* widget, QAccessible::Event) {
      if (widget->objectName() == QStringLiteral("LabelTimeOut")) heard << widget->accessibleName();
    });
    gui::TForm_ICCard dialog;
    QCOMPARE(dialog.Prepare(bed.Context()), kResultSuccess);
    dialog.show();
    auto* timeLeft = Child<QLabel>(dialog, "LabelTimeOut");
    // The timer's slot is called directly, so no real time goes by. 130 ticks are enough to reach
    // 0, and any announcement after that would show up as an extra entry.
    for (int tick = 1; tick <= 130; ++tick) {
      dialog.TimerCardDetectTimer();
      if (tick == 3) {
        // The label shows 59 seconds; a screen reader still has the 60 it was told.
        QCOMPARE(timeLeft->text(), QStringLiteral("Time Left : 59 second"));
        QCOMPARE(Accessible(timeLeft)->text(QAccessible::Name), QStringLiteral("Time Left : 60 second"));
      }
    }
    // The observer refers to the local list, so it has to go before the test returns.
    gui::SetAnnouncementObserver({});
    QStringList expected;
    // Every 15 seconds down to 15, then every 5: seven announcements for a whole minute.
    for (int seconds : {60, 45, 30, 15, 10, 5, 0}) expected << QStringLiteral("Time Left : %1 second").arg(seconds);
    QCOMPARE(heard, expected);
  }
};

// Needs a running QApplication from its caller, as the dialogs are widgets; 0 means that every
// test passed.
int RunDialogAccessibilityTests(int argc, char** argv) {
  DialogAccessibilityTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace rle::dialogtest

#include "DialogAccessibilityTest.moc"
