#include "gui/common/DriveWork.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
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

class InputHold final : public QObject {
 public:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override { return InputHeld() && IsUserInput(*event); }
};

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
  if (error) std::rethrow_exception(error);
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
