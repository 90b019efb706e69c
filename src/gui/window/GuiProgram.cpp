#include "gui/window/GuiProgram.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/InstanceGuard.h"
#include "app/LanguageCatalogue.h"
#include "app/SettingIni.h"
#include "gui/common/QtTranslations.h"
#include "gui/common/QtUiDispatcher.h"
#include "gui/window/QtPrompter.h"
#include "gui/window/SystemDrives.h"
#include "gui/window/TForm_RegisterLE.h"
#include "gui/window/VirtualDriveWindow.h"
#include "platform/virtual/VirtualBus.h"
#include "support/Utf.h"
#include "trace/TracingEnvironment.h"
#include "virtualdrive/VirtualDriveFactory.h"

namespace rle::gui {
namespace {

struct ProgramOptions {
  QString language;
  std::optional<TSettingIni> userSettings;  // --settings: the installed file stays the policy
  QString virtualDrive;
  QString traceFile;  // --trace: every exchange with the drives is written there
  bool smoke = false;  // close after the first selection, saying which drive it was (for the smoke test)
};

// False (with the reason on standard error) when the command line cannot be used.
bool ParseOptions(const QApplication& app, ProgramOptions& options) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Manages the security lock of QV-DKL secure drives."));
  parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();  // the package check runs it
  const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("Language of the window: EN or JA."),
                                QStringLiteral("EN|JA"));
  const QCommandLineOption settings(QStringLiteral("settings"),
                                    QStringLiteral("Your own setting.ini: it may hide key kinds, never show what the installed one hides."),
                                    QStringLiteral("FILE"));
  const QCommandLineOption virtualDrive(
      QStringLiteral("virtual-drive"),
      QStringLiteral("Use the virtual drive kept in FILE (a fresh demo drive when FILE does not exist)."),
      QStringLiteral("FILE"));
  const QCommandLineOption traceFile(
      QStringLiteral("trace"), QStringLiteral("Record every exchange with the drives in FILE, a new file."),
      QStringLiteral("FILE"));
  QCommandLineOption smoke(QStringLiteral("smoke"), QStringLiteral("Close after the first drive selection."));
  smoke.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOptions({lang, settings, virtualDrive, traceFile, smoke});
  // The version goes to standard output on every system (Qt would show it in a message box on Windows,
  // where the installer check reads it).
  if (parser.parse(QCoreApplication::arguments()) && parser.isSet(version)) {
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(QCoreApplication::applicationVersion()));
    std::fflush(stdout);
    std::exit(0);
  }
  parser.process(app);  // --help and unknown options end the program here
  options.language = parser.value(lang);
  options.virtualDrive = parser.value(virtualDrive);
  options.traceFile = parser.value(traceFile);
  options.smoke = parser.isSet(smoke);
  for (const QCommandLineOption* file : {&settings, &virtualDrive, &traceFile}) {
    if (parser.isSet(*file) && parser.value(*file).isEmpty()) {
      std::fprintf(stderr, "RegisterLE: --%s needs a file name\n", file->names().first().toUtf8().constData());
      return false;
    }
  }
  if (parser.isSet(settings)) {
    TSettingIni given;
    std::string problem;
    if (!ReadGivenSettingIni(given, std::filesystem::path(parser.value(settings).toStdU16String()), problem)) {
      std::fprintf(stderr, "RegisterLE: %s\n", EscapeForTerminal(problem).c_str());
      return false;
    }
    options.userSettings = given;
  }
  if (!options.language.isEmpty() && options.language != QStringLiteral("EN") &&
      options.language != QStringLiteral("JA")) {
    std::fprintf(stderr, "RegisterLE: --lang takes EN or JA, not \"%s\"\n",
                 EscapeForTerminal(options.language.toStdString()).c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string RaisedStartRefusal(const SecureStartProbe& probe, std::optional<std::string_view> localeName) {
  if (!StartedWithRaisedPrivileges(probe)) return {};
  if (localeName)
    ChooseLanguage(TSettingIni{}, *localeName);
  else
    ChooseLanguage(TSettingIni{});
  return GetCatalogueText("ID_RAISED_PRIVILEGES");
}

int RunRegisterLE(int argc, char** argv) {
  // Qt reads the user's plugin paths as it starts: refused before the application exists.
  if (const std::string refusal = RaisedStartRefusal(); !refusal.empty()) {
    std::fprintf(stderr, "RegisterLE: %s\n", refusal.c_str());
    return 4;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("RegisterLE"));
  QApplication::setApplicationVersion(QStringLiteral(RLE_VERSION_TEXT));
  ProgramOptions options;
  if (!ParseOptions(app, options)) return 2;

  QtUiDispatcher dispatcher;
  ScopedDefaultUiDispatcher installed(dispatcher);

  // The guard speaks the language of the user's locale: the settings are not read yet.
  QtPrompter startPrompter;
  TDoubleStartingGuard& guard = ProcessStartingGuard();
  if (!PrepareProgramStart(guard, startPrompter)) return 0;

  WindowOptions window;
  window.language = options.language.toStdString();
  window.userSettings = options.userSettings;

  std::shared_ptr<virt::VirtualBus> bus;
  std::shared_ptr<vdrive::VirtualDrive> drive;
  std::string drivePath;
  if (!options.virtualDrive.isEmpty()) {
    const std::string file = options.virtualDrive.toStdString();
    vdrive::LoadedDrive loaded = vdrive::LoadOrCreateVirtualDrive(file);
    if (!loaded.drive) {
      std::fprintf(stderr, "RegisterLE: the virtual drive %s cannot be used: %s\n", EscapeForTerminal(file).c_str(),
                   EscapeForTerminal(loaded.error).c_str());
      guard.Release();
      return 1;
    }
    drive = loaded.drive;
    bus = virt::VirtualBus::Create();
    const std::string name = std::filesystem::path(file).stem().string();
    drivePath = vdrive::AttachToBus(*bus, name.empty() ? "demo" : name, drive);
    window.environment = bus->Environment();
  } else {
    UseSystemDrives(window);
    // Diagnose... checks the machine's own facts too (rights, helper, udev rule; administrator, WMI).
    window.diagnoseMachine = true;
  }
  // The process keeps its last exchanges for a bug report; --trace writes them to a file as they come.
  if (!options.traceFile.isEmpty()) {
    std::string error;
    if (!trace::ProcessTraceLog()->AttachFile(std::filesystem::path(options.traceFile.toStdU16String()), error)) {
      std::fprintf(stderr, "RegisterLE: the trace %s cannot be written: %s\n",
                   EscapeForTerminal(options.traceFile.toStdString()).c_str(), EscapeForTerminal(error).c_str());
      guard.Release();
      return 1;
    }
  }
  window.environment = trace::TraceEnvironment(window.environment, trace::ProcessTraceLog());
  SetDeviceEnvironment(window.environment);

  int code = 0;
  {
    TForm_RegisterLE form(std::move(window));
    // The window has chosen its language: Qt's buttons and file dialog follow it.
    if (!UseQtTranslations(CurrentLanguage()))
      std::fprintf(stderr, "RegisterLE: Qt's own texts stay in English: no translation of Qt for %s\n",
                   CurrentLanguage().c_str());
    if (!form.TerminationRequested()) {
      std::unique_ptr<VirtualDriveWindow> tool;
      form.show();
      form.FormShow();
      if (drive) {
        tool = std::make_unique<VirtualDriveWindow>(bus, drive, drivePath);
        tool->PlaceBeside(form);
        tool->show();
      }
      if (options.smoke) {
        QObject::connect(&form, &TForm_RegisterLE::DriveSelected, &form, [&form] {
          std::printf("caption: %s\n", form.windowTitle().toUtf8().constData());
          std::printf("selected: %s\n", form.SelectedDriveCaption().toUtf8().constData());
          std::fflush(stdout);
          form.close();
        });
      }
      code = QApplication::exec();
    }
  }
  guard.Release();
  return code;
}

}  // namespace rle::gui
