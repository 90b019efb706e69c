#pragma once
// The main window over virtual drives on a virtual bus, with its own lock folder and settings, and
// an answerer that plays the user in front of message boxes and dialogs.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FileLockSpace.h"
#include "app/TestLockSpace.h"
#include "app/LanguageCatalogue.h"
#include "app/flows/KeyRequests.h"
#include "gui/common/DriveWork.h"
#include "gui/common/QtUiDispatcher.h"
#include "gui/window/KeyListView.h"
#include "gui/window/TForm_RegisterLE.h"
#include "platform/virtual/VirtualBus.h"
#include "trace/TracingEnvironment.h"
#include "virtualdrive/DriveState.h"
#include "virtualdrive/VirtualDrive.h"
#include "virtualdrive/VirtualDriveFactory.h"

namespace rle::guitest {

// The GUI thread's dispatcher, installed as the default for as long as a test class runs.
class GuiDispatcherScope {
 public:
  GuiDispatcherScope() : installed_(dispatcher_) {}

 private:
  gui::QtUiDispatcher dispatcher_;
  ScopedDefaultUiDispatcher installed_;
};

// Plays the user: every modal window that appears is answered by the next scripted step (OK for a
// message box when the script is empty). What the boxes said is kept.
class Answerer final : public QObject {
 public:
  using Step = std::function<void(QWidget* modal)>;
  Answerer() {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }
  void Then(Step step) { steps_.push_back(std::move(step)); }
  void Ok() {
    Then([](QWidget* w) { Press(w, QMessageBox::Ok); });
  }
  void Cancel() {
    Then([](QWidget* w) { Press(w, QMessageBox::Cancel); });
  }
  // A button of a message box (Save, Discard...).
  void Button(QMessageBox::StandardButton which) {
    Then([which](QWidget* w) { Press(w, which); });
  }

  std::vector<QString> said;  // message box texts in order
  std::vector<QString> titles;

 private:
  // OK or Cancel of a message box, or of a dialog with buttons named ButtonOK / ButtonCancel.
  static void Press(QWidget* w, QMessageBox::StandardButton which) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      if (box->button(which) == nullptr) qFatal("no such button in: %s", qPrintable(box->text()));
      box->button(which)->click();
    } else if (auto* button = w->findChild<QPushButton*>(which == QMessageBox::Ok ? QStringLiteral("ButtonOK")
                                                                                  : QStringLiteral("ButtonCancel"))) {
      button->click();
    }
  }
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == last_) return;
    last_ = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      said.push_back(box->text());
      titles.push_back(box->windowTitle());
    } else if (modal->objectName() == QStringLiteral("TForm_DeleteConfirm")) {
      // The delete confirmation: the key's comment and the question.
      said.push_back(modal->findChild<QLineEdit*>(QStringLiteral("EditComment"))->text() + QLatin1Char('\n') +
                     modal->findChild<QLabel*>(QStringLiteral("LabelConfirmMessage"))->text());
      titles.push_back(modal->windowTitle());
    }
    if (!steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      step(modal);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      Press(box, QMessageBox::Ok);
    }
    QTimer::singleShot(0, this, [this] { last_ = nullptr; });
  }
  QTimer timer_;
  std::deque<Step> steps_;
  QPointer<QWidget> last_;
};

// A registration dialog for the window tests: a plain modal dialog that the answerer accepts or
// rejects; on acceptance it registers a user password through the flows' own request.
class TestKeyDialog final : public QDialog, public KeyDialog {
 public:
  explicit TestKeyDialog(QWidget* parent) : QDialog(parent) { setObjectName(QStringLiteral("TestKeyDialog")); }
  ResultCode Prepare(const KeyDialogContext& context) override {
    prepared = true;
    return request_.Prepare(context);
  }
  ModalResult ShowModal() override {
    int result = 0;
    gui::OnGuiThread([&] { result = exec(); });
    if (result == QDialog::Accepted) return request_.ShowModal();
    return result == static_cast<int>(ModalResult::Abort) ? ModalResult::Abort : ModalResult::Cancel;
  }
  static inline KeyOptionChoice choice{};
  bool prepared = false;

 private:
  UserPasswordRequest request_{SecretString("password123"), choice};
};

// Keys and the lock as a drive holds them, for the bed's drives.
inline void AddUserPassword(vdrive::DriveState& state, int slot, const std::string& comment, bool expires = false) {
  vdrive::PasswordKey& key = state.userPasswords[static_cast<std::size_t>(slot)];
  key.flags = static_cast<std::uint8_t>(0x80 | (7 << 2) | (expires ? 0x20 : 0));
  key.password = "password" + std::to_string(slot);
  key.registeredTime = 1'756'684'800;  // 2025-09-01 00:00 UTC
  key.effectiveSeconds = expires ? 86400 * 30 : 0;
  key.comment = comment;
}

inline void AddCard(vdrive::DriveState& state, int slot, const std::string& comment) {
  vdrive::CardKey& key = state.cards[static_cast<std::size_t>(slot)];
  key.flags = 0x80 | (7 << 2);
  key.type = 2;
  key.id = {static_cast<std::uint8_t>(slot + 1), 2, 3, 4, 5, 6, 7, 8};
  key.registeredTime = 1'756'684'800;
  key.comment = comment;
}

// Security on with this tool's lock.
inline void Secure(vdrive::DriveState& state) {
  state.security.enabled = true;
  state.security.masterSet = true;
  state.security.masterPassword = std::string(32, 'M');
  state.security.leMode = true;
}

class WindowBed {
 public:
  WindowBed() : locks_(dir_.path().toStdString()) {
    LoadLanguageCatalogue();
    SetLanguage("EN");
    bus_ = virt::VirtualBus::Create();
  }
  ~WindowBed() {
    window.reset();
    bus_.reset();
  }

  std::filesystem::path Folder() const { return dir_.path().toStdString(); }

  // A drive as the demo makes it, unlocked, at disk `disk` with drive letter `letter`.
  static vdrive::DriveState Drive(int disk = 2, const std::string& letter = "E") {
    vdrive::DriveState state = vdrive::DemoVendorDrive();
    state.presentation.diskNumber = disk;
    state.presentation.driveLetters = letter;
    state.presentation.serial = "QV00000000" + std::to_string(disk);
    return state;
  }

  // `stored`: the drive keeps its state in a file of the bed's folder (store faults need one).
  std::shared_ptr<vdrive::VirtualDrive> Attach(const std::string& name, vdrive::DriveState state, bool stored = false) {
    vdrive::VirtualDriveOptions options;
    if (stored) options.statePath = (Folder() / (name + ".json")).string();
    options.wallClockStart = 1'760'000'000;  // October 2025: the clock counts
    auto drive = std::make_shared<vdrive::VirtualDrive>(std::move(state), options);
    paths_[name] = vdrive::AttachToBus(*bus_, name, drive);
    drives_[name] = drive;
    return drive;
  }
  void Unplug(const std::string& name) { bus_->Detach(paths_.at(name)); }
  void Replug(const std::string& name) {
    bus_->Attach(paths_.at(name), drives_.at(name), drives_.at(name)->EnumerationRecord());
  }
  std::shared_ptr<vdrive::VirtualDrive> DriveNamed(const std::string& name) { return drives_.at(name); }
  const std::shared_ptr<virt::VirtualBus>& Bus() const { return bus_; }
  std::string PathOf(const std::string& name) const { return paths_.at(name); }

  void WriteSettings(const std::string& text) {
    std::ofstream(Folder() / "setting.ini", std::ios::binary) << "[Setting]\r\n"
                                                              << text;  // binary: CR LF as given, on Windows too
  }

  // Creates the window (not shown unless asked) and runs its first detection.
  gui::TForm_RegisterLE& Open(const std::string& language = "EN", bool detect = true) {
    gui::WindowOptions options;
    options.environment = bus_->Environment();
    options.settingsPath = Folder() / "setting.ini";
    options.localeName = "en_US.UTF-8";
    options.language = language;
    options.lockSpace = &locks_;
    options.makeKeyDialog = [this](KeyKind kind, QWidget* parent) { return dialogs_(kind, parent); };
    options.accessProblems = accessProblems;
    if (enumerator) options.environment.enumerator = enumerator;
    // As the program does: the process keeps its last exchanges for a support report.
    if (traced) options.environment = trace::TraceEnvironment(options.environment, trace::ProcessTraceLog());
    options.userSettings = userSettings;
    window = std::make_unique<gui::TForm_RegisterLE>(std::move(options));
    if (detect) window->Controller().DetectDrives();
    return *window;
  }

  using DialogFactory = std::function<std::unique_ptr<KeyDialog>(KeyKind kind, QWidget* parent)>;
  // The registration dialogs the window makes from now on (default: TestKeyDialog).
  void UseDialogs(DialogFactory factory) { dialogs_ = std::move(factory); }

  template <typename T>
  T* Find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  gui::KeyListView* List(const char* name) const { return Find<gui::KeyListView>(name); }

  // Presses a button as the user does, by a mouse click on it (a disabled one takes none).
  void Click(const char* name) const {
    auto* button = Find<QAbstractButton>(name);
    if (button == nullptr) qFatal("no button %s", name);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Register or Delete of the key page on show.
  void Register() const { QTest::mouseClick(PageButton("Button_Register"), Qt::LeftButton); }
  void Delete() const { QTest::mouseClick(PageButton("Button_Delete"), Qt::LeftButton); }
  QPushButton* PageButton(const char* prefix) const {
    QWidget* page = Find<QTabWidget>("RzPageControl1")->currentWidget();
    for (QPushButton* button : page->findChildren<QPushButton*>())
      if (button->objectName().startsWith(QLatin1String(prefix))) return button;
    qFatal("no %s button on the page on show", prefix);
  }

  Answerer answer;
  std::unique_ptr<gui::TForm_RegisterLE> window;
  std::function<std::vector<std::string>(const std::vector<DriveInfo>&)> accessProblems;
  std::optional<TSettingIni> userSettings;      // as --settings gives them
  std::shared_ptr<DriveEnumerator> enumerator;  // default: the bus's
  bool traced = false;                          // the drives' exchanges go to the process's trace log
  testlocks::TestLockSpace& Locks() { return locks_; }

 private:
  DialogFactory dialogs_ = [](KeyKind, QWidget* parent) -> std::unique_ptr<KeyDialog> {
    return std::make_unique<TestKeyDialog>(parent);
  };
  QTemporaryDir dir_;
  testlocks::TestLockSpace locks_;
  std::shared_ptr<virt::VirtualBus> bus_;
  std::map<std::string, std::string> paths_;
  std::map<std::string, std::shared_ptr<vdrive::VirtualDrive>> drives_;
};

}  // namespace rle::guitest
