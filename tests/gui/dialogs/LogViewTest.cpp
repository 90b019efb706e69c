// The log dialog: its summary sentence in both languages, the kind filter, the search and the
// sorting over a small log, Copy and Save as CSV of what is shown, and the timeline's days.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <set>
#include <vector>

#include "app/LanguageCatalogue.h"
#include "app/log/SecurityLogModel.h"
#include "gui/Palettes.h"
#include "gui/dialogs/DialogBed.h"
#include "gui/dialogs/LogKindStyle.h"
#include "gui/dialogs/LogTimeline.h"
#include "gui/dialogs/TForm_LogView.h"

namespace rle::dialogtest {
namespace {

constexpr std::int64_t kMarch1 = 1'772'323'200;  // 2026-03-01 00:00:00 UTC
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

// One log entry before encoding: the event code and the time in seconds since 1970, UTC.
struct Record {
  unsigned code;
  std::int64_t time;
};

// A log image as the drive sends it, read in UTC so that days do not depend on the machine.
SecurityLogModel LogOf(const std::vector<Record>& records) {
  // A record takes 16 bytes: the code, eight bytes of time, and seven bytes that stay zero from
  // the vector's initialisation.
  std::vector<std::uint8_t> image(records.size() * 16);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The code sits above the lowest bit, so code 5 is written as 10. Codes up to 127 survive the
    // cast to one byte.
    image[i * 16] = static_cast<std::uint8_t>(records[i].code << 1);
    // The time follows with its lowest byte first: 3600, or 0x0E10, puts 0x10 at offset 1 and 0x0E
    // at offset 2.
    for (int b = 0; b < 8; ++b)
      image[i * 16 + 1 + static_cast<std::size_t>(b)] =
          static_cast<std::uint8_t>(static_cast<std::uint64_t>(records[i].time) >> (8 * b));
  }
  return SecurityLogModel::FromImage(image, FixedOffsetTimeZone(0));
}

// Seven events over six days in the drive's order, and a record without a time.
SecurityLogModel SmallLog() {
  // Eight records go in but seven events come out, as the one with zero code and time is dropped.
  // The unlocks are the records with codes 5, 9, 5 and 17, which gives the four that the summary
  // and filter tests expect. March 3 and 4 are left empty for the timeline.
  return LogOf({
      {0, kMarch1 + 9 * kHour},               // powered on
      {5, kMarch1 + 9 * kHour + 60},          // NFC unlock
      {8, kMarch1 + kDay + 8 * kHour},        // wrong user password
      {9, kMarch1 + kDay + 8 * kHour + 30},   // user password unlock
      {0, 0},                                 // no event
      {5, kMarch1 + 4 * kDay + 7 * kHour},    // NFC unlock
      {17, kMarch1 + 4 * kDay + 7 * kHour},   // access point unlock, the same second
      {42, kMarch1 + 5 * kDay + 12 * kHour},  // unknown
  });
}

QTableView* Table(QWidget& dialog) { return Child<QTableView>(dialog, "TableLog"); }

// The table's column as shown, top to bottom.
QStringList Column(QWidget& dialog, int column) {
  // Reads through the model the table is showing, so the filter and sort order are already
  // applied. A missing table gives an empty list, after Child has recorded the failure.
  QStringList texts;
  QTableView* table = Table(dialog);
  if (table == nullptr) return texts;
  for (int row = 0; row < table->model()->rowCount(); ++row)
    texts << table->model()->index(row, column).data().toString();
  return texts;
}

// Picks the first item whose text begins with itemStart, going through the combo box's index so
// the dialog reacts as to a real choice. When nothing matches, the failure is recorded but only
// this helper returns; the calling test carries on with the old filter.
void ChooseShown(QWidget& dialog, const QString& itemStart) {
  auto* combo = Child<QComboBox>(dialog, "ComboBoxKind");
  if (combo == nullptr) return;
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemText(i).startsWith(itemStart)) {
      combo->setCurrentIndex(i);
      return;
    }
  }
  QFAIL(qPrintable(QStringLiteral("no filter item ") + itemStart));
}

// Switches the language for one block. The destructor brings English back even when a failed
// comparison leaves the test early, so the next test does not inherit Japanese.
struct LanguageScope {
  explicit LanguageScope(const char* language) { SetLanguage(language); }
  ~LanguageScope() { SetLanguage("EN"); }
};

}  // namespace

class LogViewTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls the function of the same name without _data once for each row here. The number in
  // the second column is an index into the list of logs built there, so the two must be kept in
  // step.
  void SummarySaysTheSpanAndTheUnlocksByKind_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("summary");
    // 0: the small log; 1: one event; 2: one day, no unlocks; 3: no events; 4: one unlock.
    QTest::newRow("EN log") << "EN" << 0
                            << "7 events from 2026/03/01 to 2026/03/06; 4 unlocks: 2 by NFC card, "
                               "1 by user password, 1 by access point";
    QTest::newRow("JA log") << "JA" << 0
                            << QString::fromUtf8(
                                   "2026/03/01~2026/03/06に7件のイベント。ロック解除 4回: NFCカード 2回、"
                                   "ユーザーパスワード 1回、アクセスポイント 1回");
    QTest::newRow("EN one event") << "EN" << 1 << "1 event on 2026/03/02; no unlocks";
    QTest::newRow("EN one day") << "EN" << 2 << "2 events on 2026/03/01; no unlocks";
    QTest::newRow("JA one day") << "JA" << 2 << QString::fromUtf8("2026/03/01に2件のイベント。ロック解除なし");
    QTest::newRow("EN empty") << "EN" << 3 << "The log holds no events.";
    QTest::newRow("JA empty") << "JA" << 3 << QString::fromUtf8("ログにイベントはありません。");
    // The records of log 4 are stored with March 3 before March 1, yet the sentence starts at
    // March 1: the span comes from the earliest and latest times, not from the first and last
    // records.
    QTest::newRow("EN one unlock") << "EN" << 4
                                   << "2 events from 2026/03/01 to 2026/03/03; 1 unlock: 1 by USB password";
  }
  void SummarySaysTheSpanAndTheUnlocksByKind() {
    QFETCH(QString, language);
    QFETCH(int, which);
    QFETCH(QString, summary);
    // Must come before the dialog, so that its texts are built in the row's language.
    const LanguageScope scope(language == QStringLiteral("JA") ? "JA" : "EN");
    const std::vector<SecurityLogModel> logs = {
        SmallLog(),
        LogOf({{1, kMarch1 + kDay}}),
        LogOf({{0, kMarch1 + kHour}, {6, kMarch1 + 2 * kHour}}),
        LogOf({{0, 0}}),
        LogOf({{13, kMarch1 + 2 * kDay}, {12, kMarch1 + 10}}),
    };
    gui::TForm_LogView dialog;
    dialog.ShowLog(logs[static_cast<std::size_t>(which)]);
    QCOMPARE(dialog.SummaryText(), summary);
    // The same sentence for a screen reader: the dialog's and the timeline's description.
    QCOMPARE(Text(dialog, "LabelSummary"), summary);
    // These must carry the same sentence as the label, because the chart itself gives a screen
    // reader no text.
    QCOMPARE(dialog.accessibleDescription(), summary);
    QCOMPARE(Child<QWidget>(dialog, "TimelineLog")->accessibleDescription(), summary);
  }

  void FilterAndSearchLeaveTheMatchingRows_data() {
    QTest::addColumn<QString>("shown");  // the start of the filter item
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("what");  // the rows left, newest first
    const QString nfc = QStringLiteral("Unlocked with an NFC card");
    const QString ap = QStringLiteral("Unlocked through an access point");
    const QString user = QStringLiteral("Unlocked with a user password");
    // At equal times the later record counts as newer, so the access point comes before the NFC
    // card of the same second.
    QTest::newRow("unlocks") << "Unlocks"
                             << "" << QStringList{ap, nfc, user, nfc};
    QTest::newRow("one kind") << "NFC card"
                              << "" << QStringList{nfc, nfc};
    QTest::newRow("words, any case") << "All events"
                                     << "WRONG" << QStringList{QStringLiteral("Wrong user password entered")};
    // The event name is not what the second column shows, so this row proves that the search also
    // looks at text beyond that column.
    QTest::newRow("event name") << "All events"
                                << "LOG_EVENT_WIFI_AP_UNLOCK" << QStringList{ap};
    QTest::newRow("unknown code") << "All events"
                                  << "Unknown event 42" << QStringList{QStringLiteral("Unknown event 42")};
    QTest::newRow("a date") << "All events"
                            << "2026/03/02" << QStringList{user, QStringLiteral("Wrong user password entered")};
    // Filter and search must both match: the NFC filter alone leaves two rows, and the date cuts
    // them to the one of March 5.
    QTest::newRow("kind and search") << "NFC card"
                                     << "03/05" << QStringList{nfc};
    QTest::newRow("kind name") << "All events"
                               << "power" << QStringList{QStringLiteral("The SSD was powered on")};
    // The wrong password attempt belongs to the user password kind but is not an unlock, so the
    // filter has already removed it before the search looks for it.
    QTest::newRow("nothing") << "Unlocks"
                             << "wrong" << QStringList{};
  }
  void FilterAndSearchLeaveTheMatchingRows() {
    QFETCH(QString, shown);
    QFETCH(QString, search);
    QFETCH(QStringList, what);
    gui::TForm_LogView dialog;
    dialog.ShowLog(SmallLog());
    dialog.show();
    // The filter is chosen first and the search is typed key by key on top of it, so the list is
    // narrowed again while text is entered. An empty search sends no keys at all.
    ChooseShown(dialog, shown);
    Type(dialog, "EditSearch", search);
    QCOMPARE(Column(dialog, 1), what);
    // The total stays at the 7 events of the whole log, whatever the filter leaves.
    QCOMPARE(Text(dialog, "LabelShown"), QStringLiteral("%1 of 7 events shown").arg(what.size()));
    // Clearing the search brings the kind's rows back.
    Retype(dialog, "EditSearch", QString());
    // At least as many rows, not all seven, because the kind filter stays set. For "nothing" the
    // count goes from 0 to the 4 unlocks; for rows without a search it does not change.
    QVERIFY(Column(dialog, 1).size() >= what.size());
  }

  void NewestFirstAndEveryColumnSorts() {
    gui::TForm_LogView dialog;
    dialog.ShowLog(SmallLog());
    dialog.show();
    // The order right after ShowLog, with no click on a header: time descending.
    QCOMPARE(Column(dialog, 0),
             (QStringList{"2026/03/06 12:00:00", "2026/03/05 07:00:00", "2026/03/05 07:00:00", "2026/03/02 08:00:30",
                          "2026/03/02 08:00:00", "2026/03/01 09:01:00", "2026/03/01 09:00:00"}));
    // Events of the same second keep the drive's order (the access point's record came after).
    QCOMPARE(Column(dialog, 1).mid(1, 2),
             (QStringList{"Unlocked through an access point", "Unlocked with an NFC card"}));
    QHeaderView* header = Table(dialog)->horizontalHeader();
    // A header takes its mouse events on the viewport, so the click goes there, five pixels inside
    // the first column and away from the edge where a drag would resize it. The column is already
    // sorted by time, so one click turns it to oldest first.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    QCOMPARE(Column(dialog, 0).first(), QStringLiteral("2026/03/01 09:00:00"));
    // By kind: the kinds in their names' order, each in the order of time.
    Table(dialog)->sortByColumn(2, Qt::AscendingOrder);
    // "User password" appears twice because the wrong attempt and the unlock share a kind.
    QCOMPARE(Column(dialog, 2), (QStringList{"Access point", "NFC card", "NFC card", "Power", "Unknown",
                                             "User password", "User password"}));
    // Rows 1 and 2 are the two NFC cards. Their kinds are equal, so time decides and March 1 comes
    // before March 5.
    QCOMPARE(Column(dialog, 0).mid(1, 2), (QStringList{"2026/03/01 09:01:00", "2026/03/05 07:00:00"}));
    Table(dialog)->sortByColumn(1, Qt::AscendingOrder);
    // Sorted by the text as shown, "The SSD…" comes before the texts starting with "Unknown",
    // "Unlocked" and "Wrong".
    QCOMPARE(Column(dialog, 1).first(), QStringLiteral("The SSD was powered on"));
    // The kind column shows the kind's picture.
    QVERIFY(!Table(dialog)->model()->index(0, 2).data(Qt::DecorationRole).value<QIcon>().isNull());
  }

  void CopyAndCsvTakeWhatIsShown() {
    // Removes itself and the saved file when the test ends. It is declared first so that it is
    // destroyed last, after the QFile that still has the file open.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    gui::TForm_LogView dialog;
    dialog.ShowLog(SmallLog());
    dialog.show();
    QVERIFY(!Enabled(dialog, "ButtonCopy"));  // nothing selected yet
    ChooseShown(dialog, "Unlocks");
    QTableView* table = Table(dialog);
    // Selects the newest unlock, and Shift+Down extends the selection to the second. The clipboard
    // then holds these two rows, tabs between the columns and a line feed after each row.
    table->selectRow(0);
    QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
    QVERIFY(Enabled(dialog, "ButtonCopy"));
    Click(dialog, "ButtonCopy");
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("2026/03/05 07:00:00\tUnlocked through an access point\tAccess point\n"
                            "2026/03/05 07:00:00\tUnlocked with an NFC card\tNFC card\n"));

    const QString path = folder.filePath(QStringLiteral("unlocks.csv"));
    // Unlike Copy, the file takes every row the filter shows, four here, although two are
    // selected.
    QVERIFY(dialog.SaveCsvTo(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Rows end in CR LF, so splitting leaves an empty part after the last one, which is skipped to
    // keep the count at five.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // A wrong count returns here, which keeps the indexes 1 and 4 below within the list.
    QCOMPARE(lines.size(), 1 + 4);  // the header and the unlocks, newest first
    QVERIFY(lines[1].contains(QStringLiteral("LOG_EVENT_WIFI_AP_UNLOCK")));
    // The file writes the time in ISO form with a Z for UTC, unlike the slashes in the table, and
    // the oldest unlock comes last.
    QVERIFY(lines[4].contains(QStringLiteral("2026-03-01T09:01:00Z")));

    // A folder that is not there: an error, and no file.
    QString error;
    const QString missing = folder.filePath(QStringLiteral("no-such-folder/log.csv"));
    QVERIFY(!dialog.SaveCsvTo(missing, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(missing));
  }

  void TimelineHasADayPerBarAndSaysItsCounts() {
    gui::TForm_LogView dialog;
    dialog.ShowLog(SmallLog());
    dialog.show();
    auto* timeline = Child<gui::LogTimeline>(dialog, "TimelineLog");
    QCOMPARE(timeline->DaysPerBar(), 1);
    // March 1 to 6 inclusive makes six bars. Days without events keep their place, so a bar's
    // index is its number of days after March 1.
    QCOMPARE(timeline->BarCount(), 6);
    QCOMPARE(timeline->BarText(0), QStringLiteral("2026/03/01: 2 events (Power 1, NFC card 1)"));
    QCOMPARE(timeline->BarText(2), QStringLiteral("2026/03/03: no events"));
    QCOMPARE(timeline->BarText(5), QStringLiteral("2026/03/06: 1 event (Unknown 1)"));
    // The mouse finds the bar it is over.
    for (int bar = 0; bar < timeline->BarCount(); ++bar)
      QCOMPARE(timeline->BarAtPoint(timeline->BarRect(bar).center()), bar);
    // The keyboard walks the days and a screen reader is told each one.
    timeline->setFocus();
    // End goes to the last bar, 5, and Left steps back to 4, which is March 5. The description now
    // tells that bar and no longer the summary.
    QTest::keyClick(timeline, Qt::Key_End);
    QTest::keyClick(timeline, Qt::Key_Left);
    QCOMPARE(timeline->CurrentBar(), 4);
    QCOMPARE(timeline->accessibleDescription(), QStringLiteral("2026/03/05: 2 events (NFC card 1, Access point 1)"));
    {
      // The dialog is not rebuilt: the bar's text is put together in the language set at the time
      // of the call. The inner block returns to English at its end.
      const LanguageScope japanese("JA");
      QCOMPARE(timeline->BarText(4), QString::fromUtf8("2026/03/05: 2件(NFCカード 1件、アクセスポイント 1件)"));
    }
  }

  void TimelineGathersDaysWhenTheSpanIsLong() {
    // A record from 1970 (a clock never set) beside this year's: about 20,500 days in one widget.
    std::vector<Record> records = {{0, 100}};
    // One NFC unlock a day from March 1, so with the record from 1970 there are 301 events.
    for (int day = 0; day < 300; ++day) records.push_back({5, kMarch1 + day * kDay});
    gui::TForm_LogView dialog;
    dialog.ShowLog(LogOf(records));
    // A fixed size makes the gathering predictable. From 1970-01-01 to the last event there are
    // 20,813 days; at two pixels a bar, 900 pixels hold at most 450 bars, so a bar must cover at
    // least 47 days.
    dialog.resize(900, 640);
    dialog.show();
    auto* timeline = Child<gui::LogTimeline>(dialog, "TimelineLog");
    QVERIFY(timeline->DaysPerBar() > 1);
    QVERIFY(timeline->BarRect(0).width() >= 2);
    // Adding up the bars shows that gathering neither loses an event at a boundary between bars
    // nor counts it twice.
    std::size_t total = 0;
    for (int bar = 0; bar < timeline->BarCount(); ++bar) total += timeline->BarAt(bar).total;
    QCOMPARE(total, records.size());
    QCOMPARE(timeline->BarAt(0).from, QDate(1970, 1, 1));
    // The last bar ends on the day of the last event, 2026-12-25, and is not stretched to a full
    // bar's number of days.
    QCOMPARE(timeline->BarAt(timeline->BarCount() - 1).to, QDate(2026, 3, 1).addDays(299));
    QVERIFY(timeline->BarText(0).startsWith(QStringLiteral("1970/01/01 to ")));
  }

  void TabReachesEveryControlInReadingOrderAndEachIsNamed() {
    const LanguageScope japanese("JA");
    gui::TForm_LogView dialog;
    // A save handler that does nothing is given, since ButtonSaveLog is among the expected stops.
    dialog.SetSaveLog([](const QString&) {});
    dialog.ShowLog(SmallLog());
    dialog.show();
    QStringList order;
    QWidget* const start = Child<QWidget>(dialog, "TimelineLog");
    QWidget* widget = start;
    // The focus chain is a ring, so the walk ends when it is back at the start; i == 0 lets the
    // first step through. The limit of 200 ends it if the start is not met again.
    for (int i = 0; i < 200 && widget != nullptr && (i == 0 || widget != start); ++i) {
      // The chain also holds widgets that Tab passes over, so hidden, disabled and click-focus
      // ones are left out here. Unnamed inner widgets are skipped, and a repeated name counts
      // once.
      if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
          !widget->objectName().isEmpty() && !order.contains(widget->objectName())) {
        order << widget->objectName();
        // Asks for the name a screen reader would be given; one made of spaces counts as missing.
        // The dialog is in Japanese here, so a control that lost its name in that language would
        // be caught.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(iface != nullptr && !iface->text(QAccessible::Name).trimmed().isEmpty(),
                 qPrintable(widget->objectName()));
      }
      widget = widget->nextInFocusChain();
    }
    // Copy waits for a selection.
    QCOMPARE(order, (QStringList{"TimelineLog", "ComboBoxKind", "EditSearch", "TableLog", "ButtonSaveCsv",
                                 "ButtonSaveLog", "ButtonClose"}));
  }

  void KindColoursStayApartOnEveryPalette_data() { guitest::AddPaletteRows(); }
  void KindColoursStayApartOnEveryPalette() {
    QFETCH(QPalette, palette);
    // Equal colours fall together in the set, so its size reaches the number of kinds only if no
    // two share an RGB value. A difference of one step in one channel is enough to pass.
    std::set<QRgb> colours;
    for (LogEventKind kind : kLogEventKinds) {
      const QColor colour = gui::LogKindColour(kind, palette);
      // Base is the background of item views, so each colour is also checked for contrast against
      // it, on each palette in turn.
      QVERIFY(guitest::ReadableText("kind", colour, palette.color(QPalette::Base)));
      colours.insert(colour.rgb());
    }
    QCOMPARE(colours.size(), kLogEventKindCount);
  }
};

// Returns the number of failed tests, which main adds to its sum.
int RunLogViewTests(int argc, char** argv) {
  LogViewTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace rle::dialogtest

#include "LogViewTest.moc"
