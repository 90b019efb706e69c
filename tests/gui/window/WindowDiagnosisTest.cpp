// The window's Diagnose... and Save report...: reachable when no drive is served and on the More page,
// the findings in the user's language, and a report that holds no secret.
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QtTest>
#include <fstream>
#include <nlohmann/json.hpp>

#include "WindowBed.h"
#include "gui/dialogs/TForm_Diagnosis.h"
#ifndef _WIN32
#include "support/SharedFolder.h"
#endif

using rle::guitest::WindowBed;
namespace vdrive = rle::vdrive;

namespace {

// A file that can't be opened gives an empty string, the same as an empty file. In the report test
// that empty text then fails in the JSON parser.
QString ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Two lowercase digits a byte with no separator, so "pass" becomes 70617373. The caller searches
// without regard to case, so uppercase hex is found too.
QString Hex(const std::string& bytes) { return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex()); }

}  // namespace

// A test builds its own WindowBed, acts through the window or its controller, then reads what the
// message boxes said from `bed.answer.said`. The answerer works from a 2 ms timer that fires
// inside a modal window's own event loop, so any scripted step has to be queued before the call
// that opens the window. A box with no step queued gets OK.
class WindowDiagnosisTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this once before the first test, so one dispatcher serves the windows of them
  // all.
  void initTestCase() { dispatcher_ = std::make_unique<rle::guitest::GuiDispatcherScope>(); }
  // Each bed is a local of its test, so no window is left when the dispatcher goes.
  void cleanupTestCase() { dispatcher_.reset(); }

  void WithoutADriveConnectTheSsdIsSaidWithDiagnoseBesideIt() {
    WindowBed bed;
    auto& window = bed.Open();
    // isVisible() is true only if the ancestors are shown as well; without this the checks below
    // would fail whatever the label's own state.
    window.show();
    auto* alert = bed.Find<QLabel>("Label_Alert");
    auto* diagnose = bed.Find<QPushButton>("Button_Diagnose");
    QVERIFY(alert->isVisible());
    QCOMPARE(alert->text(), QStringLiteral("Connect the SSD."));
    QVERIFY(diagnose->isVisible() && diagnose->isEnabled());
    QCOMPARE(diagnose->text(), QStringLiteral("Dia&gnose..."));

    // The drive arrives: the state and its button go; it leaves: they come back.
    bed.Attach("drive", WindowBed::Drive());
    // The test reports the change itself and checks the widgets without waiting, so the new
    // detection has to be complete when this call returns.
    window.Controller().OnDriveChange(0);
    QVERIFY(alert->isHidden());
    QVERIFY(diagnose->isHidden());
    bed.Unplug("drive");
    window.Controller().OnDriveChange(0);
    QVERIFY(alert->isVisible() && diagnose->isVisible());
    // This name differs from Button_Diagnose by one underscore and belongs to a different widget.
    // Its existence is checked, not its visibility, since the More page need not be the one on
    // show.
    QVERIFY(bed.Find<QPushButton>("ButtonDiagnose") != nullptr);  // and always on the More page
  }

  // Qt Test pairs this with the test of the same name without `_data` and runs that test once a
  // row. QFETCH finds the columns by name and type.
  void TheDialogSaysWhyNoDriveIsListedInTheUsersLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("finding");
    QTest::newRow("EN") << "EN"
                        << "No supported drive was found."
                        << "Not listed: its model is not QV-DKL.";
    // Qt reads these char literals as UTF-8 when it fills a QString column, so the source has to
    // stay in that encoding.
    QTest::newRow("JA") << "JA"
                        << "対応ドライブが見つかりませんでした。"
                        << "一覧に表示されません: モデルが QV-DKL ではありません。";
  }
  void TheDialogSaysWhyNoDriveIsListedInTheUsersLanguage() {
    QFETCH(QString, language);
    QFETCH(QString, summary);
    QFETCH(QString, finding);
    WindowBed bed;
    vdrive::DriveState other = WindowBed::Drive(3, "F");
    // The model is the one thing changed that makes this drive unsupported, so the finding has to
    // name it.
    other.presentation.model = "QV-DKX";
    bed.Attach("other", other);
    auto& window = bed.Open(language.toStdString());
    window.show();
    // click() returns with the dialog still open, so the test can go on to read it and press its
    // buttons.
    bed.Find<QPushButton>("Button_Diagnose")->click();
    auto* dialog = qobject_cast<rle::gui::TForm_Diagnosis*>(window.DiagnosisDialog());
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("LabelSummary"))->text(), summary);
    QVERIFY2(dialog->PlainText().contains(finding), qPrintable(dialog->PlainText()));
    // The disk that is not ours is listed with the fact, and the window itself is no "other tool".
    QVERIFY(!dialog->PlainText().contains(QStringLiteral("RegisterLE_Mutex")));

    // Run again finds the drive that came meanwhile.
    bed.Attach("ours", WindowBed::Drive(4, "G"));
    // No OnDriveChange is sent for the new drive; running the diagnosis again has to find it by
    // itself.
    dialog->findChild<QPushButton*>(QStringLiteral("ButtonRunAgain"))->click();
    QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("LabelSummary"))->text().contains(summary));
    dialog->findChild<QPushButton*>(QStringLiteral("ButtonClose"))->click();
    // The dialog need not be gone when the click returns. QTRY_VERIFY keeps the event loop running
    // until it is, or until its time limit passes.
    QTRY_VERIFY(window.DiagnosisDialog() == nullptr);
  }

  void TheReportHoldsTheDiagnosisAndTheTraceButNoPasswordAndNoWholeSerial() {
    WindowBed bed;
    // Has to be set before Open, which wraps the drive environment in the trace once, as it
    // creates the window.
    bed.traced = true;
    bed.Attach("fresh", WindowBed::Drive(), true);
    auto& window = bed.Open();
    // A user password registered through the window: its bytes went to the drive.
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageUser);
    bed.List("ListViewUser")->SelectRow(0);
    bed.answer.Ok();
    // TestKeyDialog has no ButtonOK, so a second Ok() would press nothing and leave it open.
    // Accepting it makes its ShowModal run the request that registers "password123".
    bed.answer.Then([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->accept(); });
    bed.Register();
    // The script is empty by now, so this box got the default OK. Only the last text is compared,
    // as earlier boxes are kept in `said` too.
    QCOMPARE(bed.answer.said.back(), QStringLiteral("Successfully set the User Password."));

    const QString path = QString::fromStdString((bed.Folder() / "report.json").string());
    bed.answer.said.clear();
    // The path goes through UTF-16 because a narrow string would be read in the local code page on
    // Windows.
    window.Controller().SaveReportTo(std::filesystem::path(path.toStdU16String()), false);
    QCOMPARE(bed.answer.said, std::vector<QString>{QStringLiteral("The report was saved to %1.").arg(path)});
    const QString text = ReadAll(path);
    const auto report = nlohmann::json::parse(text.toStdString());
    QCOMPARE(report["kind"].get<std::string>(), std::string("registerle-report"));
    QCOMPARE(report["diagnosis"]["verdict"].get<std::string>(), std::string("drive-works"));
    QVERIFY(report["program"].get<std::string>().starts_with("RegisterLE "));
    QVERIFY(!report["system"].get<std::string>().empty());
    QCOMPARE(report["disks"].size(), std::size_t{1});
    QVERIFY(report["trace"].size() > 10);  // the registration's exchanges, not only the diagnosis's

    // The test dialog's password, as text and as hex, and the drive's whole serial are nowhere.
    for (const QString& secret :
         {QStringLiteral("password123"), Hex("password123"), QStringLiteral("QV000000002"), Hex("QV000000002")})
      QVERIFY2(!text.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
    QVERIFY(text.contains(QStringLiteral("\u20260002")));
  }

  void AReportThatCannotBeWrittenIsSaidWithItsReason() {
    WindowBed bed;
    bed.Attach("drive", WindowBed::Drive());
    auto& window = bed.Open();
    const QString path = QString::fromStdString((bed.Folder() / "no-such-folder" / "report.json").string());
    window.Controller().SaveReportTo(std::filesystem::path(path.toStdU16String()), false);
    QCOMPARE(bed.answer.said.size(), std::size_t{1});
    // Only the start is compared, as the reason after the colon can differ between systems.
    QVERIFY2(bed.answer.said.front().startsWith(QStringLiteral("The report could not be saved to %1: ").arg(path)),
             qPrintable(bed.answer.said.front()));
    QVERIFY(!QFile::exists(path));
  }

  // Neither save goes through or replaces a link another user planted in a shared folder; both say why.
  void SavesOntoALinkAnotherUserPlantedAreRefusedAndSaid() {
#ifdef _WIN32
    QSKIP("a second user's link is made on POSIX");
#else
    if (!rle::testing::RunningAsRoot()) QSKIP("a second user's link needs root to make");
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    // One event with a time, so that the log save has something to write.
    state.log = {{0, 1'756'684'800}};
    bed.Attach("drive", state);
    auto& window = bed.Open();
    const auto victim = bed.Folder() / "victim";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // saves are tried.
    std::ofstream(victim) << "root's own";
    rle::testing::SharedFolder shared;
    QVERIFY(rle::testing::PlantLinkAs(rle::testing::kNobody, shared.path(), "out", victim));
    const QString file = QString::fromStdString((shared.path() / "out").string());
    const QString said =
        QStringLiteral("Nothing was saved: %1 is a link that another user made in a shared folder.").arg(file);
    const std::filesystem::path target(file.toStdU16String());
    window.Controller().SaveReportTo(target, true);
    window.Controller().SaveLogTo(target, true);
    QCOMPARE(bed.answer.said, (std::vector<QString>{said, said}));
    // Shows that neither save wrote through the link. A save that replaced the link with a new
    // file would pass this check too, so the next one is needed.
    QCOMPARE(ReadAll(QString::fromStdString(victim.string())), QStringLiteral("root's own"));
    QVERIFY(QFileInfo(file).isSymLink());
#endif
  }

 private:
  std::unique_ptr<rle::guitest::GuiDispatcherScope> dispatcher_;
};

// Creates the QApplication before the test object. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(WindowDiagnosisTest)
#include "WindowDiagnosisTest.moc"
