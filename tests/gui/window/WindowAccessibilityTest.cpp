// What assistive technology gets from the main window: names in the user's language, roles, rows
// read as sentences, alerts announced, and readable colours on light, dark and high-contrast palettes.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <utility>

#include "gui/common/Accessibility.h"
#include "gui/Palettes.h"
#include "gui/common/QtUiDispatcher.h"
#include "gui/dialogs/TForm_UserPW.h"
#include "gui/window/WindowBed.h"

using rle::guitest::WindowBed;
namespace vdrive = rle::vdrive;

namespace {

QString T(const char* id) { return QString::fromStdString(rle::GetCatalogueText(id)); }

QAccessibleInterface* Accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// Controls a user can reach: buttons, tabs, lists, edits and combos, visible and enabled.
QList<QWidget*> Reachable(QWidget& root) {
  QList<QWidget*> reachable;
  for (QWidget* widget : root.findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QTabBar*>(widget) ||
                         qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                         qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QComboBox*>(widget);
    // A list's header is read through its list (the column headers).
    if (qobject_cast<QHeaderView*>(widget)) continue;
    if (control && widget->isVisible() && widget->isEnabled() && widget->window() == &root) reachable << widget;
  }
  return reachable;
}

vdrive::DriveState DriveWithKeys() {
  vdrive::DriveState state = WindowBed::Drive();
  vdrive::PasswordKey& key = state.userPasswords[2];
  key.flags = static_cast<std::uint8_t>(0x80 | (7 << 2) | 0x20);
  key.password = "password2";
  key.registeredTime = 1'756'684'800;
  key.effectiveSeconds = 86400 * 30;
  key.comment = "Office badge";
  return state;
}

}  // namespace

class WindowAccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { dispatcher_ = std::make_unique<rle::guitest::GuiDispatcherScope>(); }
  void cleanupTestCase() { dispatcher_.reset(); }

  void EveryReachableControlIsNamedInTheUsersLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << QStringLiteral("EN");
    QTest::newRow("Japanese") << QStringLiteral("JA");
  }
  void EveryReachableControlIsNamedInTheUsersLanguage() {
    QFETCH(QString, language);
    WindowBed bed;
    bed.Attach("keys", DriveWithKeys());
    auto& window = bed.Open(language.toStdString());
    window.show();
    auto* pages = bed.Find<QTabWidget>("RzPageControl1");
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      for (QWidget* control : Reachable(window)) {
        QAccessibleInterface* iface = Accessible(control);
        QVERIFY2(iface != nullptr && !iface->text(QAccessible::Name).trimmed().isEmpty(),
                 qPrintable(QStringLiteral("page %1: %2 %3 has no name")
                                .arg(page)
                                .arg(QLatin1String(control->metaObject()->className()), control->objectName())));
      }
    }
    // The drive combo: its item as the name (Qt's rule on Linux), its label by relation.
    QAccessibleInterface* combo = Accessible(bed.Find<QComboBox>("ComboBoxExDrive"));
    QCOMPARE(combo->text(QAccessible::Description), T("ID_ACC_DRIVE_DESC"));
    const auto labels = combo->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.front().first->text(QAccessible::Name), T("ID_ACC_DRIVE"));
    QCOMPARE(Accessible(bed.List("ListViewUser"))->text(QAccessible::Name), T("ID_ACC_LIST_UPW"));
    // The status line speaks the user's language too.
    QVERIFY(window.Controller().SelectedSession() != nullptr);
    const QString level = QString::number(window.Controller().SelectedSession()->UnlockLevel());
    QCOMPARE(bed.Find<QLabel>("RzStatusPane2")->text(),
             (language == QStringLiteral("JA") ? QStringLiteral("解除レベル : ") : QStringLiteral("unlock level : ")) +
                 level);
    QCOMPARE(Accessible(bed.Find<QPlainTextEdit>("MemoComment"))->text(QAccessible::Description),
             T("ID_ACC_MEMO_DESC"));

    // The redetect picture is a button a keyboard reaches, named for what it does.
    auto* redetect = bed.Find<QToolButton>("Image_Redetect");
    QAccessibleInterface* button = Accessible(redetect);
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), T("ID_ACC_REDETECT"));
    QVERIFY(button->state().focusable);
    QVERIFY(redetect->focusPolicy() & Qt::TabFocus);

    // Tabs are read as words: no padding, and the unsaved mark as a word.
    QAccessibleInterface* tabs = Accessible(pages->tabBar());
    QCOMPARE(tabs->role(), QAccessible::PageTabList);
    QCOMPARE(tabs->child(rle::gui::kPageUser)->text(QAccessible::Name), T("ID_UPW"));
    QCOMPARE(tabs->child(rle::gui::kPageUser)->role(), QAccessible::PageTab);
    bed.Find<QPlainTextEdit>("MemoComment")->setPlainText(QStringLiteral("edited"));  // an unsaved edit
    QCOMPARE(tabs->child(rle::gui::kPageComment)->text(QAccessible::Name),
             T("ID_COMMENT_SSD") + QStringLiteral(", ") + T("ID_ACC_UNSAVED"));
  }

  void ListsExposeTheirHeadersAndReadEachRowAsASentence() {
    WindowBed bed;
    bed.Attach("keys", DriveWithKeys());
    auto& window = bed.Open();
    window.show();
    bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(rle::gui::kPageUser);
    rle::gui::KeyListView* users = bed.List("ListViewUser");
    QAccessibleInterface* list = Accessible(users);
    QCOMPARE(list->role(), QAccessible::Tree);
    QAccessibleTableInterface* table = list->tableInterface();
    QVERIFY(table != nullptr);
    QCOMPARE(table->columnDescription(users->CommentColumn()), T("ID_COMMENT_USERPW"));
    QCOMPARE(table->columnDescription(users->RegisteredColumn()), T("ID_REGISTERED"));

    const QString expires = rle::gui::ExpiryCellText(1'756'684'800 + 30 * 86400);
    const std::pair<int, QString> rows[] = {
        {2, QStringLiteral("No. 3, Office badge, expires %1, registered").arg(expires)},
        {0, QStringLiteral("No. 1, free")},
        {19, QStringLiteral("No. 20, free")},
    };
    for (const auto& [row, sentence] : rows) {
      QAccessibleInterface* cell = table->cellAt(row, 0);
      QVERIFY(cell != nullptr);
      QCOMPARE(cell->text(QAccessible::Name), sentence);
    }
    // A deleted key's row is read as free at once.
    users->ClearRow(2);
    QCOMPARE(table->cellAt(2, 0)->text(QAccessible::Name), QStringLiteral("No. 3, free"));
  }

  void AlertsAndWorkAreAnnouncedOnce() {
    QList<std::pair<QString, QAccessible::Event>> heard;
    rle::gui::SetAnnouncementObserver([&](QWidget* widget, QAccessible::Event kind) {
      heard.append({widget->objectName(), kind});
    });
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    state.security.enabled = true;
    state.security.masterSet = true;
    state.security.masterPassword = std::string(32, 'M');
    state.security.leMode = true;
    state.security.locked = true;
    state.security.unlockLevel = 0;
    bed.Attach("locked", state);
    auto& window = bed.Open();
    window.show();
    rle::gui::SetAnnouncementObserver({});
    QCOMPARE(heard.count({QStringLiteral("Label_Alert"), QAccessible::Alert}), 1);
    QCOMPARE(heard.count({QStringLiteral("LabelAlertSaveLog"), QAccessible::Alert}), 1);
    QCOMPARE(Accessible(bed.Find<QLabel>("Label_Alert"))->text(QAccessible::Name),
             QStringLiteral("No operation while locked"));
    QCOMPARE(Accessible(bed.Find<QLabel>("Label_Alert"))->text(QAccessible::Description), T("ID_ACC_ALERT"));
  }

  void MnemonicsMarkALetterOrAppendIt() {
    const struct {
      const char* text;
      char key;
      const char* expected;
    } cases[] = {
        {"Register", 'R', "&Register"},
        {"All Delete", 'A', "&All Delete"},
        {"Save Log", 'L', "Save &Log"},         // a later letter, matched without case
        {"Close", 'X', "Close(&X)"},            // a letter the text lacks
        {"Load & Save", 'S', "Load && &Save"},  // the text's own "&" is not a mnemonic
        {"\xE7\x99\xBB\xE9\x8C\xB2", 'R', "\xE7\x99\xBB\xE9\x8C\xB2(&R)"},
        {"SSD\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88", 'S',
         "SSD\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88(&S)"},  // Japanese keeps the suffix form
    };
    for (const auto& c : cases)
      QCOMPARE(rle::gui::WithMnemonic(QString::fromUtf8(c.text), QLatin1Char(c.key)), QString::fromUtf8(c.expected));
  }

  // WCAG's own reference points.
  void ContrastRatiosFollowWcag() {
    const struct {
      QColor a, b;
      double expected;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},         {Qt::white, Qt::white, 1.0},
        {QColor(255, 0, 0), Qt::white, 4.0},  {QColor(118, 118, 118), Qt::white, 4.54},
        {QColor(0, 0, 255), Qt::black, 2.44},
    };
    for (const auto& c : cases) {
      QVERIFY2(qAbs(rle::gui::ContrastRatio(c.a, c.b) - c.expected) < 0.01, qPrintable(c.a.name() + c.b.name()));
      QCOMPARE(rle::gui::ContrastRatio(c.a, c.b), rle::gui::ContrastRatio(c.b, c.a));
    }
  }

  // A user password registered and deleted with keys alone: Tab into the lists, Ctrl+Tab to the
  // page, Home for the first slot, Alt+R and Alt+D (the same letters in Japanese), Return for OK.
  void TheKeyboardAloneRegistersAndDeletesAUserPassword_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << QStringLiteral("EN");
    QTest::newRow("Japanese") << QStringLiteral("JA");
  }
  void TheKeyboardAloneRegistersAndDeletesAUserPassword() {
    QFETCH(QString, language);
    WindowBed bed;
    auto drive = bed.Attach("plain", WindowBed::Drive());
    bed.UseDialogs([](rle::KeyKind, QWidget* parent) -> std::unique_ptr<rle::KeyDialog> {
      return std::make_unique<rle::gui::TForm_UserPW>(parent);
    });
    auto& window = bed.Open(language.toStdString());
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Through the window system's path, where mnemonics are matched as shortcuts.
    const auto press = [&window](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
      QTest::keyClick(window.windowHandle(), key, modifiers);
    };
    const auto tabTo = [&](QWidget* target) {
      for (int i = 0; i < 30 && window.focusWidget() != target; ++i) press(Qt::Key_Tab);
      return window.focusWidget() == target;
    };
    // The dialogs answer keys only; message boxes get the answerer's OK.
    QStringList seen;
    QTimer keys;
    keys.setInterval(2);
    connect(&keys, &QTimer::timeout, this, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || seen.contains(modal->objectName())) return;
      if (modal->objectName() == QStringLiteral("TForm_UserPW")) {
        seen << modal->objectName();
        QTest::keyClicks(modal->focusWidget(), QStringLiteral("password123"));
        QTest::keyClick(modal->focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(modal->focusWidget(), QStringLiteral("password123"));
        QTest::keyClick(modal->focusWidget(), Qt::Key_Return);
      } else if (modal->objectName() == QStringLiteral("TForm_DeleteConfirm")) {
        seen << modal->objectName();
        QTest::keyClick(modal->focusWidget() != nullptr ? modal->focusWidget() : modal, Qt::Key_Return);
      }
    });
    keys.start();

    QVERIFY(tabTo(bed.List("ListViewNFC")));
    press(Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(bed.Find<QTabWidget>("RzPageControl1")->currentIndex(), int(rle::gui::kPageUser));
    rle::gui::KeyListView* users = bed.List("ListViewUser");
    QVERIFY(tabTo(users));
    press(Qt::Key_Home);
    QCOMPARE(users->SelectedRow(), 0);
    // A mnemonic presses its button at once and clicks it as Qt animates the press (100 ms later).
    press(Qt::Key_R, Qt::AltModifier);
    QVERIFY(bed.Find<QPushButton>("Button_RegisterUserPW")->isDown());
    QTRY_VERIFY(seen.contains(QStringLiteral("TForm_UserPW")));
    QTRY_VERIFY(users->RowRegistered(0));
    QVERIFY(drive->Snapshot().userPasswords[0].flags & 0x80);
    // The window is active again once the dialog and the message boxes are gone.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QVERIFY(tabTo(users));
    press(Qt::Key_Home);
    QCOMPARE(users->SelectedRow(), 0);
    press(Qt::Key_D, Qt::AltModifier);
    QTRY_VERIFY(seen.contains(QStringLiteral("TForm_DeleteConfirm")));
    QTRY_VERIFY(!users->RowRegistered(0));
    QVERIFY(!(drive->Snapshot().userPasswords[0].flags & 0x80));
  }

  // Every text the window colours itself keeps WCAG's 4.5:1 against its background on a light, a
  // dark and a high-contrast palette; the rows keep their green tint on the light one.
  void ColouredTextsStayReadableOnEveryPalette_data() { rle::guitest::AddPaletteRows(); }
  void ColouredTextsStayReadableOnEveryPalette() {
    QFETCH(QPalette, palette);
    const QPalette before = QApplication::palette();
    WindowBed bed;
    vdrive::DriveState state = WindowBed::Drive();
    bed.Attach("plain", state);
    auto& window = bed.Open();
    window.show();
    // The palette changes while the window is open (the harder case: colours set before must follow).
    QApplication::setPalette(palette);
    QCoreApplication::processEvents();  // widgets take an application palette from posted events
    QCOMPARE(window.palette().color(QPalette::Window), palette.color(QPalette::Window));

    const auto require = [](const char* what, const QColor& text, const QColor& background) {
      QVERIFY2(rle::guitest::ReadableText(what, text, background), what);
    };
    for (const char* name : {"ListViewNFC", "ListViewUser", "ListViewAP"}) {
      rle::gui::KeyListView* list = bed.List(name);
      const QTreeWidgetItem* tinted = list->topLevelItem(0);
      const QTreeWidgetItem* plain = list->topLevelItem(1);
      require("tinted row", tinted->foreground(1).color(), tinted->background(1).color());
      require("plain row", plain->foreground(1).color(), list->palette().color(QPalette::Base));
      QVERIFY(tinted->background(1).color() != list->palette().color(QPalette::Base));
    }
    if (QTest::currentDataTag() == QByteArrayLiteral("light"))
      QCOMPARE(bed.List("ListViewNFC")->topLevelItem(0)->background(0).color(), QColor(240, 255, 240));
    for (const char* name : {"Label_Alert", "LabelAlertSaveLog", "Label_AlertDeleteLog"}) {
      auto* label = bed.Find<QLabel>(name);
      require(name, label->palette().color(QPalette::WindowText), label->palette().color(QPalette::Window));
      QVERIFY2(
          label->palette().color(QPalette::WindowText).red() > label->palette().color(QPalette::WindowText).green(),
          "still a red");
    }
    // An unselected tab as drawn: its background around the caption, and the caption's colour.
    QTabBar* tabs = bed.Find<QTabWidget>("RzPageControl1")->tabBar();
    const QImage drawn = tabs->grab().toImage();
    const QRect tab = tabs->tabRect(rle::gui::kPageComment);
    const QColor tabBackground = drawn.pixelColor(tab.left() + 4, tab.center().y() - 8);
    require("unselected tab", tabs->palette().color(QPalette::WindowText), tabBackground);
    QApplication::setPalette(before);
    QCoreApplication::processEvents();
  }

 private:
  std::unique_ptr<rle::guitest::GuiDispatcherScope> dispatcher_;
};

QTEST_MAIN(WindowAccessibilityTest)
#include "WindowAccessibilityTest.moc"
