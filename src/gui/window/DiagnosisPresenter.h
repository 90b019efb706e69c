#pragma once
#include <QObject>
#include <QPointer>

class QWidget;

namespace rle::gui {

class DriveController;

// The window's answer to "why is my drive not listed?": the diagnosis dialog over the controller's
// diagnosis, and the file dialog of Save report...
class DiagnosisPresenter final : public QObject {
  Q_OBJECT

 public:
  DiagnosisPresenter(DriveController& controller, QWidget* owner);

  // Diagnose...: runs the diagnosis and shows it (not while drive work or a detection runs, nor twice).
  void Diagnose();
  // Save report...: asks for a file, then writes the report there.
  void AskAndSaveReport();
  // The diagnosis dialog shown right now, if any.
  QWidget* Dialog() const;

 private:
  DriveController& controller_;
  QWidget* owner_;
  QPointer<QWidget> dialog_;
};

}  // namespace rle::gui
