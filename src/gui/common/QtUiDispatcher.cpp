/*
 * Carries calls from other threads to the thread this object lives in, using queued Qt calls, and
 * lets that thread wait for a condition without blocking its event loop.
 */
#include "gui/common/QtUiDispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <exception>
#include <stdexcept>

namespace rle::gui {

QtUiDispatcher::QtUiDispatcher() = default;

void QtUiDispatcher::RunOnUiThread(const std::function<void()>& fn) {
  // A blocking queued call to the own thread would deadlock.
  if (IsUiThread()) {
    fn();
    return;
  }
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      this,
      [&] {
        try {
          fn();
        } catch (...) {
          // An exception must not escape into Qt's event loop; it is carried back to the waiting
          // caller.
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

bool QtUiDispatcher::IsUiThread() const { return QThread::currentThread() == thread(); }

void QtUiDispatcher::ServeUntil(const std::function<bool()>& done) {
  if (!IsUiThread()) throw std::logic_error("ServeUntil called off the UI thread");
  QEventLoop loop;
  while (!done()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void QtUiDispatcher::Wake() {
  // An empty queued call is enough: it ends the wait for events and `done` is checked again.
  QMetaObject::invokeMethod(
      this, [] {}, Qt::QueuedConnection);
}

}  // namespace rle::gui
