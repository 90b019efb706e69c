// What the window keeps while disks come and go (an open dialog, the page, the row, an edited
// comment), what it asks before an edit is lost, and every button against every drive state.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>

#include "gui/window/WindowBed.h"

using rle::KeyKind;
using rle::guitest::AddCard;
using rle::guitest::AddUserPassword;
using rle::guitest::Secure;
using rle::guitest::WindowBed;
namespace vdrive = rle::vdrive;
namespace gui = rle::gui;

namespace {

QString T(const char* id) { return QString::fromStdString(rle::GetCatalogueText(id)); }
QString Say(const char* id, const std::string& value) {
  return QString::fromStdString(rle::SayInCatalogue(rle::Sentence{id, {value}}));
}

// Another disk comes and goes as the window hears it: the bus raises the change, the window serves it.
void PlugAndPullAnother(WindowBed& bed, const std::string& name, int disk) {
  bed.Attach(name, WindowBed::Drive(disk, "K"));
  bed.window->Controller().OnDriveChange(0);
  bed.Unplug(name);
  bed.window->Controller().OnDriveChange(0);
}

// The user types the file's name into the save dialog and saves.
void ChooseFile(QWidget* dialog, const std::filesystem::path& file) {
  auto* save = qobject_cast<QFileDialog*>(dialog);
  save->setDirectory(QString::fromStdString(file.parent_path().string()));
  save->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
      ->setText(QString::fromStdString(file.filename().string()));
  static_cast<QDialog*>(save)->accept();
}

void ShowPage(WindowBed& bed, int page) { bed.Find<QTabWidget>("RzPageControl1")->setCurrentIndex(page); }

// The user replaces the memo's text by typing.
void TypeComment(WindowBed& bed, const QString& text) {
  ShowPage(bed, gui::kPageComment);
  auto* memo = bed.Find<QPlainTextEdit>("MemoComment");
  memo->selectAll();
  QTest::keyClicks(memo, text);
}

}  // namespace

class WindowStateTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { dispatcher_ = std::make_unique<rle::guitest::GuiDispatcherScope>(); }
  void cleanupTestCase() { dispatcher_.reset(); }

  // The program's own password dialog, typed into, outlives another disk's arrival and removal and
  // registers what was typed; the drives are listed again once it closed.
  void AnotherDiskLeavesTheKeyDialogAsTypedAndIsListedAfterIt() {
    WindowBed bed;
    auto drive = bed.Attach("drive", WindowBed::Drive(2, "E"));
    bed.UseDialogs([](KeyKind, QWidget*) { return std::unique_ptr<rle::KeyDialog>(); });
    auto& window = bed.Open();
    window.show();
    ShowPage(bed, gui::kPageUser);
    bed.List("ListViewUser")->SelectRow(1);
    const int detections = window.Controller().DetectionCount();
    bool stayedAsTyped = false;
    bed.answer.Ok();  // first key
    bed.answer.Then([&](QWidget* dialog) {
      auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("MaskEditPassword"));
      password->setText(QStringLiteral("typed-password"));
      dialog->findChild<QLineEdit*>(QStringLiteral("MaskEditPasswordConfirm"))
          ->setText(QStringLiteral("typed-password"));
      dialog->findChild<QLineEdit*>(QStringLiteral("EditUserComment"))->setText(QStringLiteral("typed"));
      PlugAndPullAnother(bed, "stick", 5);
      bed.Attach("late", WindowBed::Drive(7, "L"));  // and one that stays
      window.Controller().OnDriveChange(0);
      stayedAsTyped =
          dialog->isVisible() && window.OpenDialog() == dialog && password->text() == QStringLiteral("typed-password");
      QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ButtonOK")), Qt::LeftButton);
    });
    bed.Register();
    QVERIFY(stayedAsTyped);
    QCOMPARE(bed.answer.said.back(), QStringLiteral("Successfully set the User Password."));
    QVERIFY(drive->Snapshot().userPasswords[1].Registered());
    QCOMPARE(window.Controller().DetectionCount(), detections);  // nothing was detected while it was open
    auto* combo = bed.Find<QComboBox>("ComboBoxExDrive");
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 2, 5000);
    QCOMPARE(window.Controller().SelectedSession()->Drive()->DiskNumber, 2);
    QCOMPARE(bed.List("ListViewUser")->Cell(1, 1), QStringLiteral("typed"));
  }

  // The first key's question, the delete confirmation and Save Log's file dialog: each stays open
  // while another disk comes and goes, and what it was asked for is done.
  void AnotherDiskLeavesAQuestionTheDeleteDialogAndTheFileDialogOpen() {
    struct Case {
      const char* name;
      void (*prepare)(vdrive::DriveState&);
      int page;
      const char* button;
      int row;
      std::function<void(QWidget*, WindowBed&)> answer;
      std::function<bool(WindowBed&)> done;
    };
    const std::vector<Case> cases{
        {"the first key's question", [](vdrive::DriveState&) {}, gui::kPageUser, "Button_RegisterUserPW", 0,
         [](QWidget* question, WindowBed& bed) {
           bed.answer.Then([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->accept(); });  // the key dialog
           qobject_cast<QMessageBox*>(question)->button(QMessageBox::Ok)->click();
         },
         [](WindowBed& bed) { return bed.DriveNamed("drive")->Snapshot().userPasswords[0].Registered(); }},
        {"the delete confirmation",
         [](vdrive::DriveState& state) {
           AddUserPassword(state, 0, "gone");
           AddUserPassword(state, 1, "kept");
           Secure(state);
         },
         gui::kPageUser, "Button_DeleteUserPW", 0,
         [](QWidget* dialog, WindowBed&) { dialog->findChild<QPushButton*>(QStringLiteral("ButtonOK"))->click(); },
         [](WindowBed& bed) { return !bed.DriveNamed("drive")->Snapshot().userPasswords[0].Registered(); }},
        {"Save Log's file dialog", [](vdrive::DriveState&) {}, gui::kPageMore, "ButtonSaveSSDLog", -1,
         [](QWidget* dialog, WindowBed& bed) {
           auto* save = qobject_cast<QFileDialog*>(dialog);
           ChooseFile(save, bed.Folder() / "kept.log");
         },
         [](WindowBed& bed) { return QFile::exists(QString::fromStdString((bed.Folder() / "kept.log").string())); }},
    };
    for (const Case& c : cases) {
      WindowBed bed;
      vdrive::DriveState state = WindowBed::Drive(2, "E");
      c.prepare(state);
      bed.Attach("drive", state);
      auto& window = bed.Open();
      window.show();
      ShowPage(bed, c.page);
      if (c.row >= 0) bed.List("ListViewUser")->SelectRow(c.row);
      bool stayed = false;
      bed.answer.Then([&](QWidget* modal) {
        PlugAndPullAnother(bed, "stick", 5);
        bed.Attach("late", WindowBed::Drive(7, "L"));
        window.Controller().OnDriveChange(0);
        stayed = modal->isVisible() && QApplication::activeModalWidget() == modal;
        c.answer(modal, bed);
      });
      bed.Click(c.button);
      QVERIFY2(stayed, c.name);
      QVERIFY2(c.done(bed), c.name);
      QTRY_COMPARE_WITH_TIMEOUT(bed.Find<QComboBox>("ComboBoxExDrive")->count(), 2, 5000);
      QVERIFY2(window.Controller().SelectedSession()->Drive()->DiskNumber == 2, c.name);
    }
  }

  // Save Log says where the file went, in the window's language.
  void SaveLogSaysWhereTheFileWent() {
    for (const char* language : {"EN", "JA"}) {
      WindowBed bed;
      bed.Attach("drive", WindowBed::Drive());
      bed.Open(language);
      const QString file = QString::fromStdString((bed.Folder() / "security.log").string());
      bed.answer.Then([&](QWidget* dialog) { ChooseFile(dialog, file.toStdString()); });
      ShowPage(bed, gui::kPageMore);
      bed.Click("ButtonSaveSSDLog");
      QVERIFY(QFile::exists(file));
      QCOMPARE(bed.answer.said,
               std::vector<QString>{Say("ID_LOG_SAVED", QDir::toNativeSeparators(file).toStdString())});
    }
  }

  // The selected drive itself goes: what is open is closed, and the window says why.
  void TheSelectedDrivesRemovalClosesWhatIsOpenAndSaysWhy() {
    for (const char* language : {"EN", "JA"})
      for (const bool atTheQuestion : {false, true}) {
        const QString name =
            QString::fromLatin1(language) + (atTheQuestion ? QStringLiteral(" question") : QStringLiteral(" dialog"));
        WindowBed bed;
        auto drive = bed.Attach("drive", WindowBed::Drive(2, "E"));
        bed.Attach("other", WindowBed::Drive(4, "G"));
        auto& window = bed.Open(language);
        window.show();
        ShowPage(bed, gui::kPageUser);
        bed.List("ListViewUser")->SelectRow(0);
        bool closed = false;
        if (!atTheQuestion) bed.answer.Ok();  // first key
        bed.answer.Then([&](QWidget* modal) {
          bed.Unplug("drive");
          window.Controller().OnDriveChange(0);
          closed = !modal->isVisible();
        });
        bed.Register();
        QVERIFY2(closed, qPrintable(name));
        QTRY_COMPARE_WITH_TIMEOUT(bed.Find<QComboBox>("ComboBoxExDrive")->count(), 1, 5000);
        QCOMPARE(bed.answer.said.size(), std::size_t{2});  // the first key's question, then why it closed
        QCOMPARE(bed.answer.said.back(), T("ID_DRIVE_GONE_DIALOG_CLOSED"));
        QVERIFY(!drive->Snapshot().userPasswords[0].Registered());
        QCOMPARE(window.Controller().SelectedSession()->Drive()->DiskNumber, 4);
      }
  }

  // A detection that finds the selected drive again keeps the page, the row and an edited comment.
  void ADetectionThatFindsTheSameDriveKeepsWhatWasOnShow() {
    WindowBed bed;
    bed.Attach("first", WindowBed::Drive(1, "E"));
    vdrive::DriveState second = WindowBed::Drive(3, "G");
    second.comment = "second";
    auto secondDrive = bed.Attach("second", second);
    auto& window = bed.Open();
    window.show();
    auto* combo = bed.Find<QComboBox>("ComboBoxExDrive");
    QTest::keyClick(combo, Qt::Key_Down);
    ShowPage(bed, gui::kPageUser);
    bed.List("ListViewUser")->SelectRow(2);

    bed.Attach("earlier", WindowBed::Drive(0, "D"));  // listed before it: its index changes
    window.Controller().OnDriveChange(0);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentIndex(), 2);
    QCOMPARE(window.Controller().SelectedSession()->Drive()->DiskNumber, 3);
    QCOMPARE(bed.Find<QTabWidget>("RzPageControl1")->currentIndex(), int(gui::kPageUser));
    QCOMPARE(bed.List("ListViewUser")->SelectedRow(), 2);
    QVERIFY(bed.Find<QPushButton>("Button_RegisterUserPW")->isEnabled());

    TypeComment(bed, QStringLiteral("typed"));
    PlugAndPullAnother(bed, "stick", 5);
    QCOMPARE(bed.Find<QTabWidget>("RzPageControl1")->currentIndex(), int(gui::kPageComment));
    QCOMPARE(bed.Find<QPlainTextEdit>("MemoComment")->toPlainText(), QStringLiteral("typed"));
    bed.Click("Button_UpdateSSDComment");
    QCOMPARE(secondDrive->Snapshot().comment, std::string("typed"));
    QCOMPARE(bed.answer.said, std::vector<QString>{T("ID_SUCCESS_SET_COMMENT")});  // nothing asked, nothing lost
  }

  // Switching drives or closing the window with an edited comment asks first: Save writes it,
  // Discard drops it, Cancel stays with it.
  void AnEditedCommentIsAskedAboutBeforeItIsDiscarded() {
    struct Case {
      bool close;  // else the user picks the other drive
      QMessageBox::StandardButton answer;
      bool stays;    // on the first drive, the window open, the edit on show
      bool written;  // the edit is the first drive's comment
    };
    for (const Case& c :
         {Case{false, QMessageBox::Cancel, true, false}, Case{false, QMessageBox::Discard, false, false},
          Case{false, QMessageBox::Save, false, true}, Case{true, QMessageBox::Cancel, true, false},
          Case{true, QMessageBox::Discard, false, false}, Case{true, QMessageBox::Save, false, true}}) {
      const QString name = QStringLiteral("%1 %2").arg(c.close ? "close" : "switch").arg(int(c.answer));
      WindowBed bed;
      vdrive::DriveState first = WindowBed::Drive(1, "E");
      first.comment = "first";
      auto firstDrive = bed.Attach("first", first);
      bed.Attach("second", WindowBed::Drive(3, "G"));
      auto& window = bed.Open();
      window.show();
      TypeComment(bed, QStringLiteral("typed"));
      bed.answer.Button(c.answer);
      if (c.close)
        window.close();
      else
        QTest::keyClick(bed.Find<QComboBox>("ComboBoxExDrive"), Qt::Key_Down);
      QVERIFY2(!bed.answer.said.empty() && bed.answer.said.front() == T("ID_COMMENT_NOT_SAVED_ASK"), qPrintable(name));
      QCOMPARE(firstDrive->Snapshot().comment, std::string(c.written ? "typed" : "first"));
      if (c.close) {
        QVERIFY2(window.isVisible() == c.stays, qPrintable(name));
      } else {
        QVERIFY2((window.Controller().SelectedSession()->Drive()->DiskNumber == 1) == c.stays, qPrintable(name));
        QVERIFY2((bed.Find<QComboBox>("ComboBoxExDrive")->currentIndex() == 0) == c.stays, qPrintable(name));
      }
      if (c.stays) QCOMPARE(bed.Find<QPlainTextEdit>("MemoComment")->toPlainText(), QStringLiteral("typed"));
    }
  }

  // The drive with an edited comment goes: the edit cannot be saved, and the window says so with it.
  void AnEditOfARemovedDrivesCommentIsSaidLost() {
    WindowBed bed;
    bed.Attach("drive", WindowBed::Drive());
    auto& window = bed.Open();
    window.show();
    TypeComment(bed, QStringLiteral("typed"));
    bed.Unplug("drive");
    window.Controller().OnDriveChange(0);
    QCOMPARE(bed.answer.said, std::vector<QString>{Say("ID_DRIVE_GONE_COMMENT_LOST", "typed")});
    bed.Replug("drive");  // nothing of the edit comes back, nor is asked about
    window.Controller().OnDriveChange(0);
    QCOMPARE(bed.Find<QPlainTextEdit>("MemoComment")->toPlainText(), QString());
    QVERIFY(window.close());
  }

  // Every button against every state a drive can be in: E offered, d shown but not offered, h hidden.
  // Rows: the first row of the card and user password lists holds a key when the drive has one, the
  // second is empty.
  void EveryButtonFollowsTheDrivesState() {
    struct Button {
      const char* name;
      const char* list;  // the row selected before it is looked at
      int row;
    };
    static const Button kButtons[] = {{"Button_RegisterICCard", "ListViewNFC", 1},
                                      {"Button_DeleteICCard", "ListViewNFC", 0},
                                      {"Button_RegisterUserPW", "ListViewUser", 1},
                                      {"Button_DeleteUserPW", "ListViewUser", 0},
                                      {"Button_AllDelete", nullptr, 0},
                                      {"Button_UpdateSSDComment", nullptr, 0},
                                      {"ButtonSaveSSDLog", nullptr, 0},
                                      {"ButtonViewLog", nullptr, 0},
                                      {"Button_DeleteLog", nullptr, 0}};
    struct Case {
      const char* name;
      std::function<void(vdrive::DriveState&)> make;  // null: no drive
      const char* expected;                           // one letter per button above
      std::function<void(WindowBed&)> after = nullptr;
    };
    const auto keys = [](vdrive::DriveState& s) {
      AddCard(s, 0, "card");
      AddUserPassword(s, 0, "password");
    };
    const std::vector<Case> cases{
        {"no drive", nullptr, "ddddddddd"},
        {"in use", [&](vdrive::DriveState& s) { keys(s), Secure(s); }, "EEEEEdEEE"},
        {"locked",
         [&](vdrive::DriveState& s) {
           keys(s), Secure(s);
           s.security.locked = true;
           s.security.unlockLevel = 0;
         },
         "hhhhdhhhh"},
        {"another tool's master password",
         [&](vdrive::DriveState& s) {
           keys(s), Secure(s);
           s.security.leMode = false;
           s.security.masterSetByOtherTool = true;
         },
         "hhhhdhhhh"},
        {"a table unread", [&](vdrive::DriveState& s) { keys(s), Secure(s); }, "ddddddEEE",
         [](WindowBed& bed) {
           bed.DriveNamed("drive")->InjectFaults({.invalidChunkFlags = 1, .vendorCommand = 0x42, .afterCommands = 2});
           bed.window->Controller().SelectDrive();
         }},
        {"keys without the lock", [&](vdrive::DriveState& s) { keys(s), Secure(s), s.security.enabled = false; },
         "EEEEEdEEE"},
        {"master password without a key", [](vdrive::DriveState& s) { Secure(s), s.security.enabled = false; },
         "EdEdddEEE"},
        {"the lock without a key", [](vdrive::DriveState& s) { Secure(s); }, "EdEdEdEEE"},
        // Not served (no vendor commands, so no log either): the window offers it nothing.
        {"the direct family",
         [](vdrive::DriveState& s) {
           const vdrive::DriveState direct = vdrive::DemoDirectDrive();
           s.family = direct.family;
           s.identity = direct.identity;
           s.presentation.vendor = direct.presentation.vendor;
           s.presentation.product = direct.presentation.product;
         },
         "ddddddddd"},
    };
    for (const Case& c : cases) {
      WindowBed bed;
      bed.WriteSettings("DeleteLog=1\r\n");
      if (c.make) {
        vdrive::DriveState state = WindowBed::Drive();
        c.make(state);
        bed.Attach("drive", state);
      }
      auto& window = bed.Open();
      window.show();
      bed.answer.said.clear();
      if (c.after) c.after(bed);
      QString shown;
      for (const Button& button : kButtons) {
        if (button.list != nullptr) bed.List(button.list)->SelectRow(button.row);
        auto* widget = bed.Find<QPushButton>(button.name);
        shown += widget->isHidden() ? QLatin1Char('h') : widget->isEnabled() ? QLatin1Char('E') : QLatin1Char('d');
      }
      QCOMPARE(shown + QStringLiteral(" ") + QString::fromLatin1(c.name),
               QString::fromLatin1(c.expected) + QStringLiteral(" ") + QString::fromLatin1(c.name));
    }
  }

 private:
  std::unique_ptr<rle::guitest::GuiDispatcherScope> dispatcher_;
};

QTEST_MAIN(WindowStateTest)
#include "WindowStateTest.moc"
