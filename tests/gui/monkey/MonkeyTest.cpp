// A seeded monkey on the real window: random clicks, keys and text on every visible window of the
// program (main window, the virtual drive's tool window, dialogs, message boxes, file dialogs) on a
// virtual drive kept in a scratch folder, with drive faults armed now and then. It fails when a
// window no longer closes when asked or when the command line cannot read the drive's state file
// afterwards; a crash or a sanitizer report ends the process, which fails the test as well.
//
// RLE_MONKEY_SEED replays a run, RLE_MONKEY_ACTIONS sets its length. The seed is printed at the start
// and with every failure. The last line sums the run up for scripts/monkey.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/LanguageCatalogue.h"
#include "app/TestLockSpace.h"
#include "device/DevicePlatform.h"
#include "gui/common/DriveWork.h"
#include "gui/common/QtUiDispatcher.h"
#include "gui/window/TForm_RegisterLE.h"
#include "gui/window/VirtualDriveWindow.h"
#include "gui/VirtualDriveScene.h"
#include "platform/virtual/VirtualBus.h"
#include "support/Clock.h"
#include "support/UiDispatcher.h"
#include "trace/TracingEnvironment.h"
#include "virtualdrive/FaultPlanText.h"
#include "virtualdrive/StateFile.h"
#include "virtualdrive/VirtualDriveFactory.h"

namespace {

namespace vdrive = rle::vdrive;
using rle::gui::DriveWorkRunning;
using rle::gui::DriveWorkWaitsForUser;
using rle::gui::InputHeld;
using rle::guitest::ClickThroughWindow;

// Turns of the event loop that every window gets to close after close() was called on it. Turns
// while drive work holds the drive do not count: the window waits for it on purpose.
constexpr int kCloseTurns = 100;

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(engine_() % static_cast<std::uint64_t>(n)); }
  bool Percent(int p) { return Below(100) < p; }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(Below(static_cast<int>(from.size())))];
  }

 private:
  std::mt19937_64 engine_;
};

// Ends the process when the run makes no progress (no action, no counted closing turn) for a
// minute: a deadlock, or drive work that never ends while the event loop spins. A hung run would
// otherwise say nothing until the test's timeout, and the seed would be lost with it.
class Watchdog {
 public:
  Watchdog(std::uint64_t seed, std::chrono::seconds limit)
      : thread_([this, seed, limit] {
          std::unique_lock lock(mutex_);
          long seen = -1;
          while (!stop_) {
            const long now = turns.load();
            if (now == seen) {
              std::printf(
                  "monkey: FAILED (seed %llu): the window hangs (no action for %lld s)\n"
                  "monkey: replay with RLE_MONKEY_SEED=%llu\n",
                  static_cast<unsigned long long>(seed), static_cast<long long>(limit.count()),
                  static_cast<unsigned long long>(seed));
              std::fflush(stdout);
              std::_Exit(3);
            }
            seen = now;
            changed_.wait_for(lock, limit, [this] { return stop_; });
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::atomic<long> turns{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

std::uint64_t SeedFromEnvironment() {
  const QByteArray given = qgetenv("RLE_MONKEY_SEED");
  if (!given.isEmpty()) return given.toULongLong();
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

int ActionsFromEnvironment() {
  bool ok = false;
  const int given = qEnvironmentVariableIntValue("RLE_MONKEY_ACTIONS", &ok);
  return ok && given > 0 ? given : 300;
}

bool Within(const QString& path, const QString& folder) {
  const QString inside = QDir(folder).absolutePath();
  const QString given = QDir(path).absolutePath();
  return given == inside || given.startsWith(inside + QLatin1Char('/'));
}

QString Describe(const QWidget* w) {
  return QStringLiteral("%1 \"%2\" (%3)")
      .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), w->windowTitle());
}

std::vector<QWidget*> VisibleTopLevels() {
  std::vector<QWidget*> shown;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowType() != Qt::ToolTip) shown.push_back(w);
  }
  return shown;
}

// A window that a modal one blocks: a person cannot close it (the window system drops the close).
bool Blocked(const QWidget* top, const std::vector<QWidget*>& shown) {
  for (const QWidget* modal : shown) {
    if (modal == top || !modal->isModal()) continue;
    if (modal->windowModality() == Qt::ApplicationModal) return true;
    for (const QWidget* up = modal->parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (up->window() == top) return true;
    }
  }
  return false;
}

// The program's pieces over one start of it: the drive loaded from its file, the bus, the window
// and the tool window, as the program builds them for --virtual-drive.
struct Session {
  std::shared_ptr<vdrive::VirtualDrive> drive;
  std::shared_ptr<rle::virt::VirtualBus> bus;
  std::unique_ptr<rle::gui::TForm_RegisterLE> window;
  std::unique_ptr<rle::gui::VirtualDriveWindow> tool;
};

class Monkey {
 public:
  Monkey(std::uint64_t seed, int actions, const QString& folder, QString cli, std::atomic<long>& turns)
      : turns_(turns),
        seed_(seed),
        budget_(actions),
        rng_(seed),
        folder_(folder),
        cli_(std::move(cli)),
        locks_(folder.toStdString()) {}

  // Runs the program again and again on the same state file until the actions are used up.
  // Returns the process's exit code.
  int Run() {
    Prepare();
    while (failure_.isEmpty() && done_ < budget_) {
      RunSession();
      if (failure_.isEmpty()) CheckStateFile();
    }
    return Report();
  }

 private:
  // The run's figures, and the failure with what replays it; the exit code.
  int Report() {
    std::printf("monkey: seed %llu: %d actions, %d starts, %d faults armed, %d windows seen\n",
                static_cast<unsigned long long>(seed_), done_, sessions_, faults_, static_cast<int>(seen_.size()));
    for (const QString& kind : seen_) std::printf("monkey:   seen %s\n", qPrintable(kind));
    if (unchecked_ > 0) std::printf("monkey: %d state files not checked: another tool held the lock\n", unchecked_);
    if (!failure_.isEmpty()) {
      std::printf(
          "monkey: FAILED (seed %llu, after %d actions): %s\n"
          "monkey: replay with RLE_MONKEY_SEED=%llu RLE_MONKEY_ACTIONS=%d\n",
          static_cast<unsigned long long>(seed_), done_, qPrintable(failure_), static_cast<unsigned long long>(seed_),
          budget_);
      return 1;
    }
    std::printf("monkey: passed\n");
    return 0;
  }

  std::string StatePath() const { return (std::filesystem::path(folder_.toStdString()) / "drive.json").string(); }

  // The drive the run starts on: a fresh one, or one locked with a key of each kind. (The demo drive
  // of the direct-command family is not a model the programs serve.)
  void Prepare() {
    const vdrive::DriveState state =
        rng_.Percent(50) ? vdrive::DemoVendorDrive() : rle::guitest::SecuredDrive(vdrive::DemoVendorDrive());
    std::string error;
    if (!vdrive::SaveStateFile(StatePath(), state, error))
      failure_ = QStringLiteral("cannot write the drive: %1").arg(QString::fromStdString(error));
  }

  bool Open() {
    vdrive::VirtualDriveOptions options;
    options.wallClockStart = 1'760'000'000;
    vdrive::LoadedDrive loaded = vdrive::LoadOrCreateVirtualDrive(StatePath(), options);
    if (!loaded.drive) {
      failure_ =
          QStringLiteral("the drive's state file cannot be loaded: %1").arg(QString::fromStdString(loaded.error));
      return false;
    }
    session_.drive = loaded.drive;
    session_.bus = rle::virt::VirtualBus::Create();
    const std::string path = vdrive::AttachToBus(*session_.bus, "drive", session_.drive);
    rle::gui::WindowOptions window;
    window.environment = rle::trace::TraceEnvironment(session_.bus->Environment(), rle::trace::ProcessTraceLog());
    rle::SetDeviceEnvironment(window.environment);
    window.settingsPath = std::filesystem::path(folder_.toStdString()) / "setting.ini";
    window.localeName = "en_US.UTF-8";
    window.language = rng_.Percent(20) ? "JA" : "EN";
    window.lockSpace = &locks_;
    session_.window = std::make_unique<rle::gui::TForm_RegisterLE>(std::move(window));
    if (session_.window->TerminationRequested()) {
      failure_ = QStringLiteral("the window refused to start");
      return false;
    }
    session_.window->show();
    session_.window->FormShow();
    session_.tool = std::make_unique<rle::gui::VirtualDriveWindow>(session_.bus, session_.drive, path);
    session_.tool->PlaceBeside(*session_.window);
    session_.tool->show();
    return true;
  }

  // One start of the program: acts until the actions are used up or the main window was closed,
  // then closes every window and ends the program.
  void RunSession() {
    ++sessions_;
    QEventLoop loop;
    QObject context;
    closing_ = false;
    ended_ = false;
    closeTurns_ = 0;
    quietTurns_ = 0;
    finished_ = [&loop] { loop.quit(); };
    context_ = &context;
    // Ticking begins before the window is made, so that whatever its start shows is answered.
    Schedule();
    QTimer::singleShot(0, &context, [this] {
      if (!Open()) closing_ = true;
    });
    loop.exec();
    context_ = nullptr;
    session_.tool.reset();
    session_.window.reset();
    session_.bus.reset();
    session_.drive.reset();
    rle::SetDeviceEnvironment({});
  }

  void Schedule() {
    if (context_ != nullptr) QTimer::singleShot(0, context_, [this] { Tick(); });
  }

  // One turn: the next one is queued first, so it runs inside any event loop this one starts (a
  // modal dialog's exec(), drive work), as a person's next click would. Not inside the events that
  // the test's own input delivers (QTest turns the loop once per key or click): a person's next
  // click comes after this one, and turns nested there would pile the stack up without end.
  void Tick() {
    if (ended_) return;
    Schedule();
    if (!acting_.empty() && QThread::currentThread()->loopLevel() <= acting_.back()) return;
    if (closing_) {
      CloseTurn();
      return;
    }
    if (!failure_.isEmpty() || done_ >= budget_ || (session_.window && !session_.window->isVisible())) {
      closing_ = true;
      return;
    }
    // Drive work runs: a person waits for it (now and then clicks anyway, which must be dropped).
    if (InputHeld() && !rng_.Percent(10)) return;
    Act();
  }

  void CloseTurn() {
    if (DriveWorkRunning() && !DriveWorkWaitsForUser()) return;  // the drive is busy: not a turn
    const std::vector<QWidget*> shown = VisibleTopLevels();
    if (shown.empty() && !DriveWorkRunning()) {
      if (++quietTurns_ >= 3) {
        ended_ = true;
        finished_();
      }
      return;
    }
    quietTurns_ = 0;
    ++turns_;
    if (++closeTurns_ > kCloseTurns) {
      QStringList names;
      for (QWidget* w : shown) names << Describe(w);
      if (failure_.isEmpty()) {
        failure_ =
            QStringLiteral("windows still open %1 turns after close(): %2 (drive work %3, waiting for the user %4)")
                .arg(kCloseTurns)
                .arg(names.join(QStringLiteral(", ")),
                     DriveWorkRunning() ? QStringLiteral("runs") : QStringLiteral("none"),
                     DriveWorkWaitsForUser() ? QStringLiteral("yes") : QStringLiteral("no"));
      }
      const int code = Report();
      std::fflush(stdout);
      std::_Exit(code);  // the event loops cannot be left while those windows stay
    }
    // As a person closes them: the modal ones first, each window once nothing blocks it.
    std::vector<QPointer<QWidget>> targets;
    for (QWidget* w : shown) {
      if (!Blocked(w, shown)) targets.emplace_back(w);
    }
    for (const QPointer<QWidget>& w : targets) {
      if (w && w->isVisible()) w->close();
    }
  }

  // --- Actions ---------------------------------------------------------------------------------

  void Act() {
    const std::vector<QWidget*> shown = VisibleTopLevels();
    for (QWidget* w : shown) {
      seen_.insert(QString::fromLatin1(w->metaObject()->className()) +
                   (w->objectName().isEmpty() ? QString() : QLatin1Char(' ') + w->objectName()));
      // File dialogs stay in the scratch folder, whatever was clicked in them before.
      if (auto* files = qobject_cast<QFileDialog*>(w); files && !Within(files->directory().absolutePath(), folder_)) {
        files->setDirectory(folder_);
      }
    }
    if (shown.empty()) return;
    ++done_;
    ++turns_;
    acting_.push_back(QThread::currentThread()->loopLevel());
    const auto acted = qScopeGuard([this] { acting_.pop_back(); });
    // A modal window is where a person looks; the others get a click now and then (it must be
    // dropped where modality says so).
    QWidget* top = QApplication::activeModalWidget();
    if (top == nullptr || !top->isVisible() || rng_.Percent(25)) top = rng_.Pick(shown);
    const int roll = rng_.Below(100);
    if (roll < 45) {
      Click(top);
    } else if (roll < 55) {
      Key(top);
    } else if (roll < 67) {
      Type(top);
    } else if (roll < 75) {
      SwitchTab(top);
    } else if (roll < 82) {
      ChooseInCombo(top);
    } else if (roll < 90) {
      FireTimer(top);
    } else if (roll < 95) {
      ArmFault();
    } else {
      if (!Blocked(top, shown)) top->close();
    }
  }

  std::vector<QWidget*> Targets(QWidget* top) {
    std::vector<QWidget*> targets;
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (!w->isVisible() || !w->isEnabled() || w->width() <= 0 || w->height() <= 0) continue;
      if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QTabBar*>(w) ||
          qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
          (w->parentWidget() && qobject_cast<QAbstractScrollArea*>(w->parentWidget()) &&
           qobject_cast<QAbstractScrollArea*>(w->parentWidget())->viewport() == w)) {
        targets.push_back(w);
      }
    }
    return targets;
  }

  QWindow* Handle(QWidget* top) {
    if (top->windowHandle() == nullptr) top->winId();
    return top->windowHandle();
  }

  void Click(QWidget* top) {
    const std::vector<QWidget*> targets = Targets(top);
    if (targets.empty()) return;
    QWidget* w = rng_.Pick(targets);
    const QPoint pos(rng_.Below(w->width()), rng_.Below(w->height()));
    const int how = rng_.Below(10);
    ClickThroughWindow(w, pos, how == 0 ? Qt::RightButton : Qt::LeftButton, how == 1);
  }

  // A key to the window's focus (Tab, Enter, Escape, arrows, editing keys, a shortcut).
  void Key(QWidget* top) {
    static const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {{Qt::Key_Tab, {}},
                                                                                {Qt::Key_Backtab, Qt::ShiftModifier},
                                                                                {Qt::Key_Return, {}},
                                                                                {Qt::Key_Enter, {}},
                                                                                {Qt::Key_Escape, {}},
                                                                                {Qt::Key_Space, {}},
                                                                                {Qt::Key_Up, {}},
                                                                                {Qt::Key_Down, {}},
                                                                                {Qt::Key_Left, {}},
                                                                                {Qt::Key_Right, {}},
                                                                                {Qt::Key_Home, {}},
                                                                                {Qt::Key_End, {}},
                                                                                {Qt::Key_PageDown, {}},
                                                                                {Qt::Key_Delete, {}},
                                                                                {Qt::Key_Backspace, {}},
                                                                                {Qt::Key_A, Qt::ControlModifier},
                                                                                {Qt::Key_V, Qt::ControlModifier},
                                                                                {Qt::Key_Z, Qt::ControlModifier},
                                                                                {Qt::Key_F1, {}},
                                                                                {Qt::Key_F5, {}},
                                                                                {Qt::Key_Tab, Qt::ControlModifier}};
    QWindow* handle = Handle(top);
    if (handle == nullptr) return;
    top->activateWindow();
    const auto& [key, modifiers] = rng_.Pick(keys);
    QTest::keyClick(handle, key, modifiers);
  }

  // Text into an editor of the window: short or overlong, ASCII, Japanese, spaces, control text.
  void Type(QWidget* window) {
    QPointer<QWidget> top = window;
    std::vector<QWidget*> editors;
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (w->isVisible() && w->isEnabled() &&
          (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w))) {
        editors.push_back(w);
      }
    }
    QWidget* editor = editors.empty() ? nullptr : rng_.Pick(editors);
    if (editor != nullptr && rng_.Percent(70)) {
      ClickThroughWindow(editor, QPoint(editor->width() / 2, editor->height() / 2));  // focus it as a person would
    }
    if (!top) return;
    static const QString alphabet = QStringLiteral(
        "abcXYZ0123456789 .-_!@#$%&*()=+[]{};:',<>?\"\\|`"
        "\u3042\u30A2\u6F22\u00E9\u00DF\U0001F600");
    const int length = rng_.Percent(10) ? 100 + rng_.Below(300) : 1 + rng_.Below(24);
    const QList<uint> points = alphabet.toUcs4();
    for (int i = 0; i < length; ++i) {
      if (!top || !top->isVisible() || top->windowHandle() == nullptr) break;
      const char32_t point = points[rng_.Below(static_cast<int>(points.size()))];
      QTest::sendKeyEvent(QTest::Click, top->windowHandle(), Qt::Key_unknown, QString::fromUcs4(&point, 1),
                          Qt::NoModifier);
    }
  }

  void SwitchTab(QWidget* top) {
    std::vector<QTabBar*> bars;
    for (QTabBar* bar : top->findChildren<QTabBar*>()) {
      if (bar->isVisible() && bar->count() > 0) bars.push_back(bar);
    }
    if (bars.empty()) return Click(top);
    QTabBar* bar = rng_.Pick(bars);
    const QRect tab = bar->tabRect(rng_.Below(bar->count()));
    if (tab.isValid()) ClickThroughWindow(bar, tab.center());
  }

  // Opens a combo's list and picks an entry in it, with the mouse.
  void ChooseInCombo(QWidget* top) {
    std::vector<QComboBox*> combos;
    for (QComboBox* combo : top->findChildren<QComboBox*>()) {
      if (combo->isVisible() && combo->isEnabled()) combos.push_back(combo);
    }
    if (combos.empty()) return Click(top);
    QPointer<QComboBox> combo = rng_.Pick(combos);
    ClickThroughWindow(combo, combo->rect().center());
    if (!combo || !combo->view()->isVisible() || combo->count() == 0) return;
    QAbstractItemView* view = combo->view();
    const QRect row = view->visualRect(combo->model()->index(rng_.Below(combo->count()), combo->modelColumn()));
    if (row.isValid()) ClickThroughWindow(view->viewport(), row.center());
  }

  // Time passes for one of the program's timers (not Qt's own): its timeout fires now.
  void FireTimer(QWidget* top) {
    std::vector<QTimer*> timers;
    for (QTimer* timer : top->findChildren<QTimer*>()) {
      const QObject* owner = timer->parent();
      if (timer->isActive() && owner != nullptr && QByteArray(owner->metaObject()->className()).startsWith("rle::")) {
        timers.push_back(timer);
      }
    }
    if (timers.empty()) return Click(top);
    QMetaObject::invokeMethod(rng_.Pick(timers), "timeout");
  }

  // A fault plan as the command line's --virtual-faults writes it; now and then none.
  void ArmFault() {
    if (!session_.drive) return;
    static const std::vector<const char*> faults = {"lost-reply", "no-reply",       "invalid-chunk", "oversized-chunk",
                                                    "io-error",   "io-error-reply", "remove",        "store-failure"};
    static const std::vector<const char*> commands = {"0x02", "0x08", "0x0D", "0x10", "0x14",
                                                      "0x18", "0x19", "0x1E", "0x42"};
    std::string text;
    if (!rng_.Percent(15)) {
      text = rng_.Pick(faults);
      if (rng_.Percent(30))
        text += std::string(",") + (text == "io-error" || text == "io-error-reply" ? text : "lost-reply");
      if (rng_.Percent(60)) text += ",after=" + std::to_string(rng_.Below(8));
      if (rng_.Percent(30)) text += std::string(",command=") + rng_.Pick(commands);
    }
    std::string error;
    std::optional<vdrive::ArmedFaults> armed = vdrive::ArmedFaults{};
    if (!text.empty()) armed = vdrive::ParseFaultPlanText(text, error);
    if (!armed) {
      failure_ = QStringLiteral("the monkey's fault plan \"%1\" is refused: %2")
                     .arg(QString::fromStdString(text), QString::fromStdString(error));
      return;
    }
    ++faults_;
    if (verbose_) std::printf("monkey: faults \"%s\"\n", text.c_str());
    session_.drive->InjectFaults(armed->plan);
  }

  // --- The state file ----------------------------------------------------------------------------

  // The command line lists the drive from the state file the window's run left behind. Another
  // suite on the machine may hold the tool lock the command line takes: then the next start's file
  // is checked instead (the suite's own tests never overlap with this one).
  void CheckStateFile() {
    if (cli_.isEmpty()) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
      QProcess cli;
      cli.setProgram(cli_);
      cli.setArguments(
          {QStringLiteral("--virtual-drive"), QString::fromStdString(StatePath()), QStringLiteral("drives")});
      cli.start();
      if (!cli.waitForFinished(120'000)) {
        failure_ = QStringLiteral("the command line did not end on the state file");
        return;
      }
      const QString out = QString::fromUtf8(cli.readAllStandardOutput());
      const QString err = QString::fromUtf8(cli.readAllStandardError());
      if (cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 7) continue;  // another tool runs: again
      if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0 || !err.isEmpty() ||
          !out.contains(QStringLiteral("QV-DKL"))) {
        failure_ = QStringLiteral("the command line cannot read the state file (exit %1): %2%3")
                       .arg(cli.exitCode())
                       .arg(out, err);
      }
      return;
    }
    ++unchecked_;
  }

  std::atomic<long>& turns_;
  std::uint64_t seed_;
  int budget_;
  Rng rng_;
  QString folder_;
  QString cli_;
  rle::testlocks::TestLockSpace locks_;
  Session session_;
  QObject* context_ = nullptr;
  std::vector<int> acting_;  // the event loop level of each action under way
  std::function<void()> finished_;
  bool closing_ = false;
  bool ended_ = false;
  int closeTurns_ = 0;
  int quietTurns_ = 0;
  int done_ = 0;
  int sessions_ = 0;
  int faults_ = 0;
  int unchecked_ = 0;
  std::set<QString> seen_;
  QString failure_;

 public:
  bool verbose_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t seed = SeedFromEnvironment();
  const int actions = ActionsFromEnvironment();
  std::printf("monkey: seed %llu, %d actions\n", static_cast<unsigned long long>(seed), actions);
  std::fflush(stdout);

  // The scratch folder is home as well: file dialogs open there and Qt keeps its settings there.
  QTemporaryDir scratch;
  if (!scratch.isValid()) {
    std::printf("monkey: no scratch folder\n");
    return 1;
  }
  // RLE_MONKEY_KEEP: the folder (the drive's state file, saved logs and reports) stays for a look.
  if (qEnvironmentVariableIsSet("RLE_MONKEY_KEEP")) {
    scratch.setAutoRemove(false);
    std::printf("monkey: scratch folder %s\n", qPrintable(scratch.path()));
  }
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    qputenv(name, scratch.path().toUtf8());
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  // No real waits: every sleep of the drive layer and the drive advances this clock at once.
  rle::FakeClock clock;
  rle::ScopedDefaultClock fakeTime(clock);
  rle::gui::QtUiDispatcher dispatcher;
  rle::ScopedDefaultUiDispatcher installed(dispatcher);
  rle::LoadLanguageCatalogue();

  Watchdog watchdog(seed, std::chrono::seconds(60));
  Monkey monkey(seed, actions, scratch.path(), QString::fromUtf8(RLE_MONKEY_CLI), watchdog.turns);
  monkey.verbose_ = qEnvironmentVariableIsSet("RLE_MONKEY_VERBOSE");
  const int code = monkey.Run();
  std::fflush(stdout);
  return code;
}
