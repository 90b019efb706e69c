/*
 * Checks the question asked before a key is deleted: that it shows the texts given to Prepare, and
 * that each way of leaving it gives the right result. Prepare fills in the texts before the dialog
 * is shown, and ShowModal then waits for the answer. Cancel and Abort are kept apart, so a caller
 * can tell a user's no from a drive change.
 */
#include "gui/dialogs/TForm_DeleteConfirm.h"

#include "gui/common/Accessibility.h"
#include "gui/dialogs/DialogBed.h"

namespace rle::dialogtest {

class DeleteConfirmTest : public QObject {
  Q_OBJECT

 private slots:
  void TheWholeCommentIsShownReadOnlyUnderTheKindsLabel() {
    gui::TForm_DeleteConfirm dialog;
    // At 42 characters it would show any cut made at twenty.
    const std::string comment = "a comment well over twenty characters long";
    dialog.Prepare("Title", "IC Card Comment", comment, "Delete IC card");
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Title"));
    QCOMPARE(Text(dialog, "LabelComment"), QStringLiteral("IC Card Comment"));
    QCOMPARE(Text(dialog, "EditComment"), QString::fromStdString(comment));
    QVERIFY(Child<QLineEdit>(dialog, "EditComment")->isReadOnly());
    QCOMPARE(Text(dialog, "LabelConfirmMessage"), QStringLiteral("Delete IC card"));
    QCOMPARE(Child<QPushButton>(dialog, "ButtonCancel")->text(), gui::WithMnemonic(T("ID_CANCEL"), u'C'));
    QVERIFY(Child<QPushButton>(dialog, "ButtonOK")->isDefault());
  }

  void EveryWayOutButOkDeletesNothing() {
    struct Case {
      const char* name;
      void (*act)(gui::TForm_DeleteConfirm&);
      ModalResult expected;
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
    const Case cases[] = {
        {"OK", [](gui::TForm_DeleteConfirm& d) { Click(d, "ButtonOK"); }, ModalResult::Ok},
        {"Enter", [](gui::TForm_DeleteConfirm& d) { QTest::keyClick(&d, Qt::Key_Return); }, ModalResult::Ok},
        {"Cancel", [](gui::TForm_DeleteConfirm& d) { Click(d, "ButtonCancel"); }, ModalResult::Cancel},
        {"Esc", [](gui::TForm_DeleteConfirm& d) { QTest::keyClick(&d, Qt::Key_Escape); }, ModalResult::Cancel},
        {"close box", [](gui::TForm_DeleteConfirm& d) { d.close(); }, ModalResult::Cancel},
        {"drive change", [](gui::TForm_DeleteConfirm& d) { d.Abort(); }, ModalResult::Abort},
    };
    for (const Case& c : cases) {
      gui::TForm_DeleteConfirm dialog;
      dialog.Prepare("t", "label", "", "question");
      ModalResult result = ModalResult::None;
      // ShowModal blocks, so the act is queued beforehand and runs inside its event loop.
      QTimer::singleShot(0, &dialog, [&] { c.act(dialog); });
      result = dialog.ShowModal();
      QVERIFY2(result == c.expected, c.name);
      QVERIFY(!dialog.isVisible());
    }
    gui::TForm_DeleteConfirm aborted;  // a drive change before it was shown
    aborted.Abort();
    // Nothing is queued to answer here: the earlier Abort must make ShowModal return by itself, or
    // the test would hang.
    QVERIFY(aborted.ShowModal() == ModalResult::Abort);
  }
};

int RunDeleteConfirmTests(int argc, char** argv) {
  DeleteConfirmTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace rle::dialogtest

#include "DeleteConfirmTest.moc"
