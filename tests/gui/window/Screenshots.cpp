// Renders the main window (English and Japanese, keys of every kind, the locked alert, and on a dark
// palette), the virtual drive's tool window beside it on a 1366 x 768 screen and, when they are built,
// the key dialogs into PNG files of a folder.
// Usage: gui_screenshots FOLDER [SUFFIX]   (run by scripts/screenshots under Xvfb)
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include <QFileDialog>
#include <QTemporaryDir>
#include <QMessageBox>

#include "app/LanguageCatalogue.h"
#include "app/flows/LockFlows.h"
#include "gui/common/QtTranslations.h"
#include "gui/common/SaveFileDialog.h"
#include "gui/window/QtPrompter.h"
#include "gui/window/VirtualDriveWindow.h"
#ifdef RLE_HAVE_GUI_DIALOGS
#include "gui/dialogs/DialogShowcase.h"
#include "gui/dialogs/TForm_AP.h"
#include "gui/dialogs/TForm_DeleteConfirm.h"
#include "gui/dialogs/TForm_ICCard.h"
#include "gui/dialogs/TForm_LogView.h"
#include "gui/dialogs/TForm_UserPW.h"
#include "gui/LogYear.h"
#endif
#include "gui/Palettes.h"
#include "gui/window/WindowBed.h"

namespace {

using rle::guitest::WindowBed;
namespace vdrive = rle::vdrive;

vdrive::DriveState DriveWithKeysOfEveryKind() {
  vdrive::DriveState state = WindowBed::Drive(2, "E");
  const char* cardComments[] = {"Office badge", "Spare card (safe)", "Reception"};
  const std::uint8_t types[] = {1, 2, 6};
  for (int i = 0; i < 3; ++i) {
    vdrive::CardKey& card = state.cards[static_cast<std::size_t>(i * 2)];
    card.flags = static_cast<std::uint8_t>(0x80 | (7 << 2) | (i == 1 ? 0x20 : 0));
    card.type = types[i];
    card.id = {static_cast<std::uint8_t>(i + 1), 9, 8, 7, 6, 5, 4, 3};
    card.registeredTime = 1'756'684'800;
    card.effectiveSeconds = i == 1 ? 90 * 86400 : 0;
    card.comment = cardComments[i];
  }
  const char* users[] = {"Administrator", "\xE7\xB5\x8C\xE7\x90\x86\xE9\x83\xA8 (accounting)"};
  for (int i = 0; i < 2; ++i) {
    vdrive::PasswordKey& key = state.userPasswords[static_cast<std::size_t>(i)];
    key.flags = static_cast<std::uint8_t>(0x80 | (7 << 2) | (i == 1 ? 0x21 : 0));
    key.password = "password-" + std::to_string(i);
    key.registeredTime = 1'756'684'800;
    key.effectiveSeconds = i == 1 ? 30 * 86400 : 0;
    key.comment = users[i];
  }
  vdrive::AccessPointKey& ap = state.accessPoints[0];
  ap.flags = 0x80 | (7 << 2);
  ap.ssid = "office-wifi";
  ap.password = "wifi-secret";
  ap.security = 2;
  ap.registeredTime = 1'756'684'800;
  ap.comment = "Head office";
  vdrive::AccessPointKey& open = state.accessPoints[1];
  open.flags = 0x80 | (7 << 2);
  open.ssid = "lab-open";
  open.registeredTime = 1'756'684'800;
  open.comment = "Lab (no password)";
  state.comment = "Project archive drive - handle with care";
  state.security.enabled = true;
  state.security.masterSet = true;
  state.security.masterPassword = std::string(32, 'M');
  state.security.leMode = true;
  return state;
}

// The main window and the tool window where the program places them on a 1366 x 768 screen, and a
// dialog of the main window at the screen's centre (window frames are left to the window manager).
bool SaveScreen(QWidget& main, rle::gui::VirtualDriveWindow& tool, QWidget* dialog, const QString& folder,
                const QString& name) {
  QApplication::processEvents();
  const QRect screen(0, 0, 1366, 768);
  tool.adjustSize();
  const QRect centred(QPoint((screen.width() - main.width()) / 2, (screen.height() - main.height()) / 2), main.size());
  const rle::gui::ToolWindowPlacement placed = rle::gui::PlaceToolWindow(screen, centred, tool.size(), {});
  QImage image(screen.size(), QImage::Format_RGB32);
  image.fill(QColor(0x3b, 0x4a, 0x5a));
  QPainter painter(&image);
  const auto paint = [&](QWidget& window, const QPoint& at) {
    painter.drawPixmap(at, window.grab());
    painter.setPen(QColor(0x20, 0x28, 0x30));
    painter.drawRect(QRect(at, window.size()).adjusted(-1, -1, 0, 0));
  };
  paint(main, placed.main.topLeft());
  paint(tool, placed.tool.topLeft());
  if (dialog != nullptr)
    paint(*dialog, QPoint((screen.width() - dialog->width()) / 2, (screen.height() - dialog->height()) / 2));
  painter.end();
  const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
  const bool saved = image.save(file);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", file.toUtf8().constData());
  return saved;
}

bool Save(QWidget& widget, const QString& folder, const QString& name) {
  QApplication::processEvents();
  const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
  const bool saved = widget.grab().save(file);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", file.toUtf8().constData());
  return saved;
}

#ifdef RLE_HAVE_GUI_DIALOGS
// Shows a dialog modally, renders it once it has painted, and closes it.
template <typename Dialog>
bool SaveModal(Dialog& dialog, const QString& folder, const QString& name) {
  bool saved = false;
  QTimer::singleShot(400, &dialog, [&] {
    saved = Save(dialog, folder, name);
    dialog.Abort();
  });
  dialog.ShowModal();
  return saved;
}

bool SaveDialogs(rle::gui::TForm_RegisterLE& window, const QString& folder, const QString& lang) {
  rle::TKTWSession* session = window.Controller().SelectedSession();
  rle::KeyDialogContext context;
  context.session = session;
  context.flags.ShowEffectiveDays = true;
  context.slot = 1;
  bool ok = true;
  {
    rle::gui::TForm_ICCard dialog(&window);
    dialog.Prepare(context);
    ok &= SaveModal(dialog, folder, QStringLiteral("dialog-%1-card").arg(lang));
  }
  {
    rle::gui::TForm_UserPW dialog(&window);
    dialog.Prepare(context);
    ok &= SaveModal(dialog, folder, QStringLiteral("dialog-%1-user-password").arg(lang));
  }
  {
    rle::gui::TForm_AP dialog(&window);
    dialog.Prepare(context);
    ok &= SaveModal(dialog, folder, QStringLiteral("dialog-%1-access-point").arg(lang));
  }
  {
    rle::gui::TForm_DeleteConfirm dialog(&window);
    dialog.Prepare(rle::GetCatalogueText("ID_APP_REGISTER_LE"), rle::GetCatalogueText("ID_COMMENT_ICCARD"),
                   "Spare card (safe)", rle::GetCatalogueText("ID_DELETE_IC_CARD"));
    ok &= SaveModal(dialog, folder, QStringLiteral("dialog-%1-delete").arg(lang));
  }
  return ok;
}

// Qt's own texts in the window's language: Save Log's file dialog (in an empty scratch folder, so no
// name of this machine shows) and the question before a key that leaves every key expiring.
bool SaveQtTexts(QWidget& window, WindowBed& bed, const QString& folder, const QString& lang) {
  bool ok = true;
  {
    QTemporaryDir scratch;
    QFileDialog* dialog = rle::gui::MakeSaveLogDialog(&window);
    dialog->setDirectory(scratch.path());
    dialog->selectFile(QStringLiteral("security.log"));
    dialog->resize(720, 440);
    QTimer::singleShot(400, dialog, [&] {
      ok &= Save(*dialog, folder, QStringLiteral("save-dialog-%1").arg(lang));
      dialog->reject();
    });
    dialog->exec();
    delete dialog;
  }
  // The bed plays the user in front of every question: its next step renders this one and cancels.
  bed.answer.Then([&](QWidget* modal) {
    ok &= Save(*modal, folder, QStringLiteral("question-%1-all-keys-expire").arg(lang));
    if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(QMessageBox::Cancel)->click();
  });
  rle::gui::QtPrompter(&window).Confirm(
      rle::SayInCatalogue(rle::Sentence{"ID_RECONFIRM_ALL_KEYS_EXPIRE", {"2027/03/31"}}));
  return ok;
}

// The log dialog over a year of a drive's use (2026).
bool SaveLogView(const QString& folder, const QString& name) {
  rle::gui::TForm_LogView dialog;
  dialog.SetSaveLog([](const QString&) {});  // the button as the window shows it
  dialog.ShowLog(rle::SecurityLogModel::FromImage(rle::guitest::YearOfLogImage(1800, 1'767'225'600)));
  dialog.resize(900, 660);
  dialog.show();
  return Save(dialog, folder, name);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_screenshots FOLDER [SUFFIX]\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString suffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  QDir().mkpath(folder);
  rle::gui::QtUiDispatcher dispatcher;
  rle::ScopedDefaultUiDispatcher installed(dispatcher);
  bool ok = true;

  for (const char* language : {"EN", "JA"}) {
    const QString lang = QString::fromLatin1(language).toLower();
    WindowBed bed;
    bed.Attach("demo", DriveWithKeysOfEveryKind());
    bed.Attach("second", WindowBed::Drive(4, "G"));
    auto& window = bed.Open(language);
    window.show();
    auto* pages = bed.Find<QTabWidget>("RzPageControl1");
    const char* names[] = {"cards", "users", "access-points", "comment", "more"};
    for (int page = 0; page < 5; ++page) {
      if (suffix.isEmpty() || page == 0) {
        pages->setCurrentIndex(page);
        if (page == 0) bed.List("ListViewNFC")->SelectRow(2);
        ok &= Save(window, folder, QStringLiteral("main-%1-%2%3").arg(lang, QString::fromLatin1(names[page]), suffix));
      }
    }
    if (!suffix.isEmpty()) continue;
#ifdef RLE_HAVE_GUI_DIALOGS
    ok &= SaveDialogs(window, folder, lang);
    rle::gui::UseQtTranslations(language);
    ok &= SaveQtTexts(window, bed, folder, lang);
    rle::gui::UseQtTranslations("EN");
    ok &= SaveLogView(folder, QStringLiteral("log-view-%1").arg(lang));
#endif
    if (lang == QStringLiteral("en")) {
      // The demo's moment: Register on a free row, and a card laid on the drive from the tool window
      // while the card dialog waits for one.
      rle::gui::VirtualDriveWindow tool(bed.Bus(), bed.DriveNamed("demo"), bed.PathOf("demo"));
      tool.show();
      pages->setCurrentIndex(0);
      bed.List("ListViewNFC")->SelectRow(1);
      std::unique_ptr<QWidget> dialog;
#ifdef RLE_HAVE_GUI_DIALOGS
      auto card = rle::gui::ShowcaseCardDialog(*window.Controller().SelectedSession(), &window);
      tool.LayCard();
      if (card) card->TimerCardDetectTimer();
      dialog = std::move(card);
#else
      tool.LayCard();
#endif
      ok &= SaveScreen(window, tool, dialog.get(), folder, QStringLiteral("virtual-drive-tool"));
    }
    vdrive::DriveState locked = DriveWithKeysOfEveryKind();
    locked.security.locked = true;
    locked.security.unlockLevel = 0;
    WindowBed lockedBed;
    lockedBed.Attach("locked", locked);
    auto& lockedWindow = lockedBed.Open(language);
    lockedWindow.show();
    ok &= Save(lockedWindow, folder, QStringLiteral("main-%1-locked").arg(lang));

    // No drive served: "Connect the SSD." with Diagnose... beside it, and the diagnosis it opens.
    WindowBed noDriveBed;
    vdrive::DriveState fixed = WindowBed::Drive(1, "E");
    fixed.presentation.removable = false;
    noDriveBed.Attach("fixed", fixed);
    vdrive::DriveState other = WindowBed::Drive(3, "F");
    other.presentation.model = "QV-DKX";
    noDriveBed.Attach("other", other);
    auto& noDriveWindow = noDriveBed.Open(language);
    noDriveWindow.show();
    ok &= Save(noDriveWindow, folder, QStringLiteral("main-%1-no-drive").arg(lang));
    noDriveBed.Click("Button_Diagnose");
    if (QWidget* diagnosis = noDriveWindow.DiagnosisDialog()) {
      diagnosis->resize(720, 560);
      ok &= Save(*diagnosis, folder, QStringLiteral("diagnosis-%1").arg(lang));
      diagnosis->close();
    } else {
      ok = false;
    }
  }
  if (suffix.isEmpty()) {
    // On a dark palette: the row tint, the alert red and the tabs derive their colours from it.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(rle::guitest::DarkPalette());
    for (const char* language : {"EN", "JA"}) {
      const QString lang = QString::fromLatin1(language).toLower();
      WindowBed bed;
      bed.Attach("demo", DriveWithKeysOfEveryKind());
      auto& window = bed.Open(language);
      window.show();
      bed.List("ListViewNFC")->SelectRow(2);
      ok &= Save(window, folder, QStringLiteral("main-%1-cards-dark").arg(lang));
#ifdef RLE_HAVE_GUI_DIALOGS
      ok &= SaveLogView(folder, QStringLiteral("log-view-%1-dark").arg(lang));
#endif
    }
    vdrive::DriveState locked = DriveWithKeysOfEveryKind();
    locked.security.locked = true;
    locked.security.unlockLevel = 0;
    WindowBed lockedBed;
    lockedBed.Attach("locked", locked);
    auto& lockedWindow = lockedBed.Open("EN");
    lockedWindow.show();
    ok &= Save(lockedWindow, folder, QStringLiteral("main-en-locked-dark"));
  }
  return ok ? 0 : 1;
}
