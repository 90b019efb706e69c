/*
 * Builds the dialogs with sample content in English and Japanese and checks that labels and
 * buttons are at least as large as their size hints. The card, password and access point dialogs
 * share one session per language, so a detection left by the first is ended before the next is
 * built. Pictures are saved on request for looking at by eye.
 */
#include <QDir>
#include <QLabel>

#include "gui/dialogs/DialogBed.h"
#include "gui/dialogs/DialogShowcase.h"

namespace rle::dialogtest {
namespace {

// Every shown text gets at least the room it asks for.
void ExpectNothingClipped(QDialog& dialog, const QString& what) {
  for (QWidget* widget : dialog.findChildren<QWidget*>()) {
    // Tests visibility relative to the dialog, so it also works when the dialog itself was never
    // shown; controls the dialog hides are skipped.
    if (!widget->isVisibleTo(&dialog)) continue;
    if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget)) continue;
    const QSize hint = widget->sizeHint();
    // A failure returns from this helper alone: the first clipped widget ends this dialog's check,
    // and the test goes on to the next.
    QVERIFY2(widget->width() >= hint.width() && widget->height() >= hint.height(),
             qPrintable(what + " " + widget->objectName()));
  }
}

// RLE_DIALOG_SHOTS=<folder> keeps a picture of each dialog.
void Keep(QDialog& dialog, const QString& name) {
  const QString folder = qEnvironmentVariable("RLE_DIALOG_SHOTS");
  if (!folder.isEmpty()) dialog.grab().save(QDir(folder).filePath(name + ".png"));
}

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs this after each test function, even a failed one, so Japanese does not leak into
  // later tests.
  void cleanup() { SetLanguage("EN"); }

  void EveryTextFitsInEnglishAndJapanese() {
    for (const char* language : {"EN", "JA"}) {
      QVERIFY(SetLanguage(language));
      const QString suffix = QLatin1Char('-') + QLatin1String(language);
      DialogBed bed;
      auto card = gui::ShowcaseCardDialog(bed.Session());
      QVERIFY(card);
      ExpectNothingClipped(*card, "card" + suffix);
      Keep(*card, "TForm_ICCard" + suffix);
      card.reset();
      bed.Session().StopCardDetection();

      auto password = gui::ShowcaseUserPasswordDialog(bed.Session());
      QVERIFY(password);
      QVERIFY(Enabled(*password, "ButtonOK"));
      ExpectNothingClipped(*password, "user password" + suffix);
      Keep(*password, "TForm_UserPW" + suffix);

      auto ap = gui::ShowcaseAccessPointDialog(bed.Session());
      QVERIFY(ap);
      QVERIFY(Enabled(*ap, "EditAPComment"));
      ExpectNothingClipped(*ap, "access point" + suffix);
      Keep(*ap, "TForm_AP" + suffix);

      auto confirm = gui::ShowcaseDeleteConfirm();
      ExpectNothingClipped(*confirm, "delete confirmation" + suffix);
      Keep(*confirm, "TForm_DeleteConfirm" + suffix);
    }
  }
};

int RunLayoutTests(int argc, char** argv) {
  LayoutTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace rle::dialogtest

#include "LayoutTest.moc"
