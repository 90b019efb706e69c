#include "gui/common/DriveWork.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace rle::gui {
namespace {

enum class Layer { Work, Gui };

// GUI thread only. The innermost layer decides: inside drive work input is held, inside a call
// back to the GUI (a message box asked by the work) it is not.
std::vector<Layer>& Layers() {
  static std::vector<Layer> layers;
  return layers;
}
int& RunningWork() {
  static int running = 0;
  return running;
}
DriveWorkView*& View() {
  static DriveWorkView* view = nullptr;
  return view;
}

// Dialogs shown while drive work waited for the user: what the work asks. GUI thread only.
std::vector<QPointer<QDialog>>& Questions() {
  static std::vector<QPointer<QDialog>> questions;
  return questions;
}
// Windows asked to close while drive work ran; they close once it has ended. GUI thread only.
std::vector<QPointer<QWidget>>& ClosingWindows() {
  static std::vector<QPointer<QWidget>> windows;
  return windows;
}

bool OnGui() { return qApp != nullptr && QThread::currentThread() == qApp->thread(); }

bool IsUserInput(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: return true;
    case QEvent::Close: return event.spontaneous();  // the close box, not the program's own close()
    default: return false;
  }
}

// Closed as the user closes it (the close box: Cancel, or the only button of a message).
void CancelQuestions() {
  std::vector<QPointer<QDialog>> open = Questions();
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    if (*it && (*it)->isVisible()) (*it)->close();
}

void Forget(const QDialog* gone) {
  auto& questions = Questions();
  std::erase_if(questions, [&](const QPointer<QDialog>& d) { return !d || d == gone; });
}

class InputHold final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWidgetType()) {
      if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow()) Track(dialog, event->type());
    }
    return InputHeld() && IsUserInput(*event);
  }

 private:
  static void Track(QDialog* dialog, QEvent::Type type) {
    Forget(dialog);
    if (type != QEvent::Show || !DriveWorkWaitsForUser()) return;
    Questions().emplace_back(dialog);
    // A question asked after the window was asked to close gets its answer at once.
    if (!ClosingWindows().empty())
      QMetaObject::invokeMethod(
          dialog,
          [dialog] {
            if (dialog->isVisible()) dialog->close();
          },
          Qt::QueuedConnection);
  }
};

// After the outermost work: the windows asked to close meanwhile close now. After a nested one,
// when its caller waits for the user again, that question is answered too.
void AfterWork() {
  if (RunningWork() == 0) {
    std::vector<QPointer<QWidget>> windows;
    windows.swap(ClosingWindows());
    for (const QPointer<QWidget>& window : windows)
      if (window) window->close();
  } else if (!ClosingWindows().empty() && DriveWorkWaitsForUser()) {
    CancelQuestions();
  }
}

void EnsureFilter() {
  static QPointer<QObject> filter;
  if (filter) return;
  filter = new InputHold;
  filter->setParent(qApp);
  qApp->installEventFilter(filter);
}

struct LayerScope {
  explicit LayerScope(Layer layer) { Layers().push_back(layer); }
  ~LayerScope() { Layers().pop_back(); }
  LayerScope(const LayerScope&) = delete;
  LayerScope& operator=(const LayerScope&) = delete;
};

}  // namespace

void SetDriveWorkView(DriveWorkView* view) { View() = view; }

bool DriveWorkRunning() { return RunningWork() > 0; }

bool InputHeld() { return !Layers().empty() && Layers().back() == Layer::Work; }

bool DriveWorkWaitsForUser() { return DriveWorkRunning() && !Layers().empty() && Layers().back() == Layer::Gui; }

void RunDriveWork(const QString& text, const std::function<void()>& work) {
  if (!OnGui()) {
    work();
    return;
  }
  EnsureFilter();
  LayerScope layer(Layer::Work);
  ++RunningWork();
  DriveWorkView* view = View();
  if (view) view->BeginWork(text);
  QApplication::setOverrideCursor(Qt::WaitCursor);

  QEventLoop loop;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();

  QApplication::restoreOverrideCursor();
  if (View() == view && view) view->EndWork();
  --RunningWork();
  if (!ClosingWindows().empty())
    QMetaObject::invokeMethod(
        qApp, [] { AfterWork(); }, Qt::QueuedConnection);
  if (error) std::rethrow_exception(error);
}

void CloseAfterDriveWork(QWidget* window) {
  if (window == nullptr || !OnGui()) return;
  if (!DriveWorkRunning()) {
    window->close();
    return;
  }
  auto& windows = ClosingWindows();
  if (std::find(windows.begin(), windows.end(), window) == windows.end()) windows.emplace_back(window);
  if (DriveWorkWaitsForUser()) CancelQuestions();
}

void OnGuiThread(const std::function<void()>& fn) {
  if (OnGui()) {
    fn();
    return;
  }
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        LayerScope layer(Layer::Gui);
        // The busy cursor and the status are for the work, not for a question it asks.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        DriveWorkView* view = View();
        if (view) view->WorkWaitsForUser(true);
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
        if (view && View() == view) view->WorkWaitsForUser(false);
        QApplication::restoreOverrideCursor();
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

void ReportDriveWorkProgress(int done, int total) {
  QMetaObject::invokeMethod(
      qApp,
      [done, total] {
        if (View()) View()->WorkProgress(done, total);
      },
      Qt::QueuedConnection);
}

}  // namespace rle::gui
