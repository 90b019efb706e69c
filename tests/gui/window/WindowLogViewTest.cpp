// The window's View Log...: Save Log's rules for the button, the drive's log read as drive work into
// the log dialog, a log that cannot be read said, and Save Log in the dialog writing the log file.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "WindowBed.h"
#include "gui/dialogs/TForm_LogView.h"

using rle::guitest::WindowBed;
namespace vdrive = rle::vdrive;

namespace {

// Looks the text up in the language set at that moment, so a WindowBed has to exist first: its
// constructor loads the catalogue and selects EN.
QString T(const char* id) { return QString::fromStdString(rle::GetCatalogueText(id)); }

// Finds the dialog only as a child of the window, open or not; null means that none exists.
rle::gui::TForm_LogView* LogDialog(QWidget& window) { return window.findChild<rle::gui::TForm_LogView*>(); }

// A missing file reads as empty, so two missing files would compare equal. The save test therefore
// looks for an event name in one of them before comparing.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Four records, of which the second has time 0 and is not shown. The other three are an hour
// apart, from 2025-09-01 00:00 to 02:00 UTC, which gives the 3 rows and "3 events" expected below.
vdrive::DriveState DriveWithLog() {
  vdrive::DriveState state = WindowBed::Drive();
  state.log = {{0, 1'756'684'800}, {9, 0}, {5, 1'756'688'400}, {13, 1'756'692'000}};
  return state;
}

}  // namespace

// Tests start from the View Log button, find the dialog among the window's children and compare
// the message boxes by catalogue id, so a reworded sentence does not break those checks.
class WindowLogViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { dispatcher_ = std::make_unique<rle::guitest::GuiDispatcherScope>(); }
  void cleanupTestCase() { dispatcher_.reset(); }

  // Each case has its own block, so one bed's window, bus and lock folder are gone before the next
  // is made.
  void ViewLogFollowsSaveLogsRules() {
    {
      WindowBed bed;
      bed.Open();
      QVERIFY(!bed.Find<QPushButton>("ButtonViewLog")->isEnabled());  // no drive
    }
    {
      WindowBed bed;
      bed.Attach("drive", DriveWithLog());
      auto& window = bed.Open();
      window.show();
      auto* view = bed.Find<QPushButton>("ButtonViewLog");
      QVERIFY(view->isEnabled());
      QCOMPARE(view->text(), QStringLiteral("&View Log..."));
      QVERIFY(!view->accessibleDescription().isEmpty());
    }
    {
      WindowBed bed;
      vdrive::DriveState locked = DriveWithLog();
      locked.security.enabled = locked.security.masterSet = locked.security.locked = true;
      locked.security.unlockLevel = 0;
      bed.Attach("locked", locked);
      auto& window = bed.Open();
      window.show();
      QVERIFY(bed.Find<QPushButton>("ButtonViewLog")->isHidden());
      // Compared with the Save Log button, not with a fixed value: the rule is that both agree.
      QCOMPARE(bed.Find<QPushButton>("ButtonViewLog")->isEnabled(),
               bed.Find<QPushButton>("ButtonSaveSSDLog")->isEnabled());
    }
  }

  void TheDialogShowsTheDrivesEventsAndItsSaveLogWritesTheLogFile() {
    WindowBed bed;
    bed.Attach("drive", DriveWithLog());
    auto& window = bed.Open();
    window.show();
    bed.Find<QPushButton>("ButtonViewLog")->click();
    rle::gui::TForm_LogView* dialog = LogDialog(window);
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    // The record without a time is left out, as in the log file.
    QCOMPARE(dialog->findChild<QTableView*>(QStringLiteral("TableLog"))->model()->rowCount(), 3);
    QVERIFY(dialog->SummaryText().startsWith(QStringLiteral("3 events ")));
    QVERIFY(dialog->SummaryText().endsWith(QStringLiteral("; 2 unlocks: 1 by NFC card, 1 by USB password")));

    // Save Log from the dialog: the file the window's Save Log writes, byte for byte.
    const QString fromDialog = QString::fromStdString((bed.Folder() / "from-dialog.log").string());
    const QString fromWindow = QString::fromStdString((bed.Folder() / "from-window.log").string());
    // Queue this right before the click, with no event loop run in between. The answerer gives the
    // next step to whichever modal window is active, and the open log dialog is itself modal, so
    // it could take the step meant for the file dialog.
    bed.answer.Then([&](QWidget* modal) {
      auto* save = qobject_cast<QFileDialog*>(modal);
      QVERIFY(save != nullptr);
      QCOMPARE(save->defaultSuffix(), QStringLiteral("log"));
      save->selectFile(fromDialog);
      // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
      // file dialog's own version still runs.
      static_cast<QDialog*>(save)->accept();
    });
    dialog->findChild<QPushButton*>(QStringLiteral("ButtonSaveLog"))->click();
    window.Controller().SaveLogTo(std::filesystem::path(fromWindow.toStdU16String()), false);
    QVERIFY(ReadAll(fromDialog).contains("LOG_EVENT_NFC_UNLOCK"));
    QCOMPARE(ReadAll(fromDialog), ReadAll(fromWindow));
    // The expected path has native separators, so on Windows it is compared with backslashes.
    const auto savedTo = [](const char* id, const QString& file) {
      return QString::fromStdString(
          rle::SayInCatalogue(rle::Sentence{id, {QDir::toNativeSeparators(file).toStdString()}}));
    };
    // The whole list is compared, so an extra box during either save would fail here.
    QCOMPARE(bed.answer.said,
             (std::vector<QString>{savedTo("ID_LOG_SAVED", fromDialog), savedTo("ID_LOG_SAVED", fromWindow)}));

    // Save as CSV says where the events went too.
    const QString csv = QString::fromStdString((bed.Folder() / "events.csv").string());
    bed.answer.Then([&](QWidget* modal) {
      qobject_cast<QFileDialog*>(modal)->selectFile(csv);
      static_cast<QDialog*>(modal)->accept();
    });
    dialog->findChild<QPushButton*>(QStringLiteral("ButtonSaveCsv"))->click();
    QVERIFY(!ReadAll(csv).isEmpty());
    QCOMPARE(bed.answer.said.back(), savedTo("ID_LOGVIEW_CSV_SAVED", csv));
    dialog->close();
  }

  void ALogThatCannotBeReadIsSaidAndNoDialogOpens() {
    WindowBed bed;
    auto drive = bed.Attach("drive", DriveWithLog());
    auto& window = bed.Open();
    // Injected after Open, so that the window's first detection runs without the fault and the
    // button can be pressed.
    drive->InjectFaults({.invalidChunkFlags = 1, .vendorCommand = 0x42});
    bed.Find<QPushButton>("ButtonViewLog")->click();
    // Exactly one box, closed by the answerer's default OK since nothing was scripted.
    QCOMPARE(bed.answer.said, std::vector<QString>{T("ID_LOGVIEW_READ_FAILED")});
    QCOMPARE(LogDialog(window), nullptr);
  }

 private:
  std::unique_ptr<rle::guitest::GuiDispatcherScope> dispatcher_;
};

// Runs the private slots in the order they are declared, between initTestCase and cleanupTestCase.
QTEST_MAIN(WindowLogViewTest)
#include "WindowLogViewTest.moc"
