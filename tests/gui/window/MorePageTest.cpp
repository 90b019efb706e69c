// The More page's Delete Log, and Qt's own texts in the window's language.
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "gui/common/QtTranslations.h"
#include "gui/window/WindowBed.h"

using rle::guitest::WindowBed;

namespace {

QString T(const char* id) { return QString::fromStdString(rle::GetCatalogueText(id)); }

// The window shown on its More page, as the user opens it.
void ShowMorePage(WindowBed& bed) {
  bed.window->show();
  // Widgets on a tab page that is not current count as not visible, so this must come before a
  // test checks isVisible() or clicks the button.
  bed.Find<QTabWidget>("RzPageControl1")->setCurrentWidget(bed.Find<QWidget>("TabSheetMore"));
}

}  // namespace

class MorePageTest : public QObject {
  Q_OBJECT

 private slots:
  // One dispatcher serves the whole run: it exists before the first test opens a bed and goes
  // after the last.
  void initTestCase() { dispatcher_ = std::make_unique<rle::guitest::GuiDispatcherScope>(); }
  void cleanupTestCase() { dispatcher_.reset(); }

  void DeleteLogIsShownOnlyWhenTheSettingTurnsItOn() {
    // A missing setting must act like an explicit 0.
    for (const char* setting : {"", "DeleteLog=0\r\n"}) {
      WindowBed bed;
      bed.WriteSettings(setting);
      bed.Attach("drive", WindowBed::Drive());
      bed.Open();
      // The window is never shown here, so isVisible() would be false whatever the setting;
      // isHidden() tells whether the button itself was hidden.
      QVERIFY2(bed.Find<QPushButton>("Button_DeleteLog")->isHidden(), setting);
      QVERIFY2(bed.Find<QWidget>("Label_DeleteLog")->isHidden(), setting);
    }
  }

  void DeleteLogAsksThenDeletesAndSaysSo() {
    WindowBed bed;
    bed.WriteSettings("DeleteLog=1\r\n");
    auto drive = bed.Attach("drive", WindowBed::Drive());
    drive->PowerOn();  // an entry in the log
    QVERIFY(!drive->Snapshot().log.empty());
    bed.Open();
    ShowMorePage(bed);
    auto* button = bed.Find<QPushButton>("Button_DeleteLog");
    QVERIFY(button->isVisible());
    QVERIFY(button->isEnabled());

    // Cancel answers just the next question; the second click below gets OK again.
    bed.answer.Cancel();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(bed.answer.said, std::vector<QString>{T("ID_RECONFIRM_LOG_DELETE")});
    QVERIFY(!drive->Snapshot().log.empty());

    // The bed keeps adding to said, so without this the first question would be counted again.
    bed.answer.said.clear();
    QTest::mouseClick(button, Qt::LeftButton);  // OK, then OK to the result
    QCOMPARE(bed.answer.said, (std::vector<QString>{T("ID_RECONFIRM_LOG_DELETE"), T("ID_SUCCESS_DELETE_LOG")}));
    QVERIFY(drive->Snapshot().log.empty());
  }

  void AJapaneseWindowsQuestionsHaveQtsButtonsInJapanese() {
    WindowBed bed;
    bed.WriteSettings("DeleteLog=1\r\n");
    bed.Attach("drive", WindowBed::Drive());
    bed.Open("JA");
    QVERIFY(rle::gui::UseQtTranslations(rle::CurrentLanguage()));
    ShowMorePage(bed);
    QString cancel;
    // This runs while the question is open, so it must read the text and also close the box, or
    // the click below would not return.
    bed.answer.Then([&cancel](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      cancel = box->button(QMessageBox::Cancel)->text();
      box->button(QMessageBox::Cancel)->click();
    });
    QTest::mouseClick(bed.Find<QPushButton>("Button_DeleteLog"), Qt::LeftButton);
    // English comes back before the comparison because a failed QCOMPARE leaves the function at
    // once, and Qt's texts would stay Japanese.
    rle::gui::UseQtTranslations("EN");
    QCOMPARE(cancel, QStringLiteral("キャンセル"));
  }

 private:
  std::unique_ptr<rle::guitest::GuiDispatcherScope> dispatcher_;
};

QTEST_MAIN(MorePageTest)
#include "MorePageTest.moc"
