#include "gui/window/GuiProgram.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/DriveSource.h"
#include "app/InstanceGuard.h"
#include "app/LanguageCatalogue.h"
#include "app/ProgramStart.h"
#include "gui/common/QtTranslations.h"
#include "gui/common/QtUiDispatcher.h"
#include "gui/window/QtPrompter.h"
#include "gui/window/TForm_RegisterLE.h"
#include "gui/window/VirtualDriveWindow.h"
#include "platform/SystemEnvironment.h"
#include "support/Utf.h"

namespace rle::gui {
namespace {

struct ProgramOptions {
  QString language;
  std::filesystem::path settings;  // --settings: the installed file stays the policy
  DriveSourceOptions drives;
  QString emptyFileOption;  // a file option given without a file name, said once the language is chosen
  bool smoke = false;       // close after the first selection, saying which drive it was (for the smoke test)
};

// False (with the reason on standard error) when the command line cannot be used.
bool ParseOptions(const QApplication& app, ProgramOptions& options) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Manages the security lock of QV-DKL secure drives."));
  parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();  // the package check runs it
  const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("Language of the window: EN or JA."),
                                QStringLiteral("EN|JA"));
  const QCommandLineOption settings(
      QStringLiteral("settings"),
      QStringLiteral("Your own setting.ini: it may hide key kinds, never show what the installed one hides."),
      QStringLiteral("FILE"));
  const QCommandLineOption virtualDrive(
      QStringLiteral("virtual-drive"),
      QStringLiteral("Use the virtual drive kept in FILE (a fresh demo drive when FILE does not exist)."),
      QStringLiteral("FILE"));
  const QCommandLineOption virtualFaults(
      QStringLiteral("virtual-faults"),
      QStringLiteral("Arm faults on the virtual drive, e.g. remove,after=1 (see docs/virtual-drive-faults.md)."),
      QStringLiteral("PLAN"));
  const QCommandLineOption traceFile(QStringLiteral("trace"),
                                     QStringLiteral("Record every exchange with the drives in FILE, a new file."),
                                     QStringLiteral("FILE"));
  const QCommandLineOption replayFile(QStringLiteral("replay"),
                                      QStringLiteral("Play the trace in FILE back as the drives (see docs/trace.md)."),
                                      QStringLiteral("FILE"));
  QCommandLineOption smoke(QStringLiteral("smoke"), QStringLiteral("Close after the first drive selection."));
  smoke.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOptions({lang, settings, virtualDrive, virtualFaults, traceFile, replayFile, smoke});
  // The version goes to standard output on every system (Qt would show it in a message box on Windows,
  // where the installer check reads it).
  if (parser.parse(QCoreApplication::arguments()) && parser.isSet(version)) {
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(QCoreApplication::applicationVersion()));
    std::fflush(stdout);
    std::exit(0);
  }
  parser.process(app);  // --help and unknown options end the program here
  options.language = parser.value(lang);
  options.smoke = parser.isSet(smoke);
  for (const QCommandLineOption* file : {&settings, &traceFile, &replayFile}) {
    if (options.emptyFileOption.isEmpty() && parser.isSet(*file) && parser.value(*file).isEmpty())
      options.emptyFileOption = file->names().first();
  }
  options.drives.virtualDriveGiven = parser.isSet(virtualDrive);
  const auto path = [&parser](const QCommandLineOption& option) {
    return std::filesystem::path(parser.value(option).toStdU16String());
  };
  options.settings = path(settings);
  options.drives.virtualDrive = parser.value(virtualDrive).toStdString();
  options.drives.virtualFaults = parser.value(virtualFaults).toStdString();
  options.drives.traceFile = path(traceFile);
  options.drives.replayFile = path(replayFile);
  if (!options.language.isEmpty() && options.language != QStringLiteral("EN") &&
      options.language != QStringLiteral("JA")) {
    std::fprintf(stderr, "RegisterLE: --lang takes EN or JA, not \"%s\"\n",
                 EscapeForTerminal(options.language.toStdString()).c_str());
    return false;
  }
  return true;
}

}  // namespace

int RunRegisterLE(int argc, char** argv) {
  // Qt reads the user's plugin paths as it starts: refused before the application exists.
  if (const std::string refusal = RaisedStartRefusal("ID_RAISED_PRIVILEGES"); !refusal.empty()) {
    std::fprintf(stderr, "RegisterLE: %s\n", refusal.c_str());
    return 4;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("RegisterLE"));
  QApplication::setApplicationVersion(QStringLiteral(RLE_VERSION_TEXT));
  ProgramOptions options;
  if (!ParseOptions(app, options)) return 2;
  const auto refuse = [](const std::string& sentence) { std::fprintf(stderr, "RegisterLE: %s\n", sentence.c_str()); };

  // The same settings rule and the same words as the command line's.
  const ProgramStartOptions start;
  const StartSettings settings = ReadStartSettings(start, options.settings, options.language.toStdString());
  if (!settings.refusal.empty()) {
    refuse(settings.refusal);
    return 2;
  }
  if (!options.emptyFileOption.isEmpty()) {
    refuse(SayInCatalogue(Sentence{"ID_OPTION_NEEDS_FILE", {options.emptyFileOption.toStdString()}}));
    return 2;
  }
  if (const SourceProblem problem = CheckSourceOptions(options.drives)) {
    refuse(problem.sentence);
    return 2;
  }

  QtUiDispatcher dispatcher;
  ScopedDefaultUiDispatcher installed(dispatcher);

  // The guard speaks the language of the user's locale.
  QtPrompter startPrompter;
  TDoubleStartingGuard& guard = ProcessStartingGuard();
  if (!GuardProgramFile(guard, startPrompter, start)) return 0;

  DriveSource source(options.drives);
  if (const SourceProblem problem = source.Open()) {
    refuse(problem.sentence);
    guard.Release();
    return problem.failure == SourceFailure::Usage ? 2 : 1;
  }
  if (source.OnMachine()) InstallSystemTraceSink();
  WindowOptions window;
  window.language = options.language.toStdString();
  window.userSettings = settings.user;
  window.environment = source.Environment();
  if (source.OnMachine()) {
    window.accessProblems = [&source](const std::vector<DriveInfo>& drives) { return source.AccessProblems(drives); };
    // Diagnose... checks the machine's own facts too (rights, helper, udev rule; administrator, WMI).
    window.diagnoseMachine = true;
  }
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
      // --virtual-faults: armed before the first detection when the plan says at-selection, else once
      // the first selection is done.
      source.BeforeSelection();
      QObject::connect(
          &form, &TForm_RegisterLE::DriveSelected, &form, [&source] { source.AfterSelection(); },
          Qt::SingleShotConnection);
      form.show();
      form.FormShow();
      if (source.VirtualDrive()) {
        tool = std::make_unique<VirtualDriveWindow>(source.Bus(), source.VirtualDrive(), source.VirtualDrivePath());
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
  // A trace that could not be finished, or a replay that left its trace, is said and fails the run.
  if (const SourceProblem problem = source.Finish(refuse); problem && code == 0)
    code = problem.failure == SourceFailure::DriveFailure ? 5 : 1;
  guard.Release();
  return code;
}

}  // namespace rle::gui
