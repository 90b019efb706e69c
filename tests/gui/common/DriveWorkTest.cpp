/*
 * Checks that RunDriveWork runs a job off the GUI thread while that thread goes on handling
 * events, and that control comes back once the job has ended or thrown. User input is dropped
 * meanwhile, except inside OnGuiThread, the route by which a job asks its questions. The last test
 * checks QtUiDispatcher, whose ServeUntil runs a worker's requests on the thread that calls it.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "gui/common/DriveWork.h"
#include "gui/common/QtUiDispatcher.h"

using rle::gui::CloseAfterDriveWork;
using rle::gui::DriveWorkRunning;
using rle::gui::InputHeld;
using rle::gui::OnGuiThread;
using rle::gui::RunDriveWork;

namespace {

// Refuses to close while drive work runs, as the main window does, and closes after it.
class WorkWindow final : public QWidget {
 protected:
  // A close that arrives after the work finds DriveWorkRunning() false and reaches the base class.
  void closeEvent(QCloseEvent* event) override {
    if (DriveWorkRunning()) {
      event->ignore();
      CloseAfterDriveWork(this);
      return;
    }
    QWidget::closeEvent(event);
  }
};

// A question of the work, modal to `owner`, as the window's prompter asks it; `meanwhile` runs
// once it is open.
int Ask(QWidget& owner, const std::function<void()>& meanwhile = {}) {
  // No button has the value -1, so a question that was never asked can't pass for Cancel.
  int answer = -1;
  OnGuiThread([&] {
    QMessageBox box(QMessageBox::NoIcon, "RegisterLE", "Go on?", QMessageBox::Ok | QMessageBox::Cancel, &owner);
    box.setWindowModality(Qt::WindowModal);
    // The timer can fire only once exec() runs the event loop, so `meanwhile` meets an open box.
    if (meanwhile) QTimer::singleShot(0, &box, meanwhile);
    answer = box.exec();
  });
  return answer;
}

}  // namespace

class DriveWorkTest : public QObject {
  Q_OBJECT

 private slots:
  void WorkRunsOffTheGuiThreadWhileTimersFire() {
    const auto gui = std::this_thread::get_id();
    std::thread::id workThread;
    std::atomic<bool> release{false};
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    // The work spins until the third tick, so it ends only if the GUI thread keeps serving timers;
    // a blocked one would hang the test. `release` is atomic because both threads use it, while
    // `ticks` stays on the GUI thread.
    connect(&timer, &QTimer::timeout, [&] {
      if (++ticks == 3) release = true;
    });
    timer.start();
    RunDriveWork("work", [&] {
      workThread = std::this_thread::get_id();
      while (!release) std::this_thread::yield();
    });
    QVERIFY(workThread != gui);
    QVERIFY(ticks >= 3);
    QVERIFY(!DriveWorkRunning());
  }

  void InputIsDroppedDuringWorkButNotInsideACallBack() {
    QPushButton button("press");
    button.show();
    int clicks = 0;
    connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    // Both flags start at the value that fails their check, so a lambda that never ran is noticed.
    bool heldInWork = false;
    bool heldInCallBack = true;
    RunDriveWork("work", [&] {
      OnGuiThread([&] {
        heldInCallBack = InputHeld();
        QTest::mouseClick(&button, Qt::LeftButton);  // a message box's OK, say
      });
      // This call bypasses OnGuiThread, so its click counts as ordinary input and is dropped.
      // Blocking keeps the work running until the click has been tried.
      QMetaObject::invokeMethod(
          &button,
          [&] {
            heldInWork = InputHeld();
            QTest::mouseClick(&button, Qt::LeftButton);
          },
          Qt::BlockingQueuedConnection);
    });
    QVERIFY(heldInWork);
    QVERIFY(!heldInCallBack);
    // Two clicks were sent during the work and one counted; the next, after it, makes 2 and shows
    // that input is accepted again.
    QCOMPARE(clicks, 1);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
  }

  void ExceptionsReachTheCallerAndNestedWorkRunsInline() {
    std::thread::id outer, inner;
    bool nestedSaw = false;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, RunDriveWork("work", [&] {
                               outer = std::this_thread::get_id();
                               RunDriveWork("nested", [&] { inner = std::this_thread::get_id(); });
                               // Asked after the nested call has returned: its end must not mark
                               // the outer work as finished.
                               OnGuiThread([&] { nestedSaw = DriveWorkRunning(); });
                               throw std::runtime_error("drive gone");
                             }));
    QCOMPARE(inner, outer);
    QVERIFY(nestedSaw);
    QVERIFY(!DriveWorkRunning());
    QVERIFY(!InputHeld());
  }

  // Closed while the work waits for an answer: that question and the next are answered with
  // Cancel, the work ends, and then the window goes.
  void AWindowClosedDuringWorkClosesOnceTheWorkEnds() {
    WorkWindow window;
    window.show();
    int first = -1;
    int second = -1;
    bool visibleAfterWork = false;
    RunDriveWork("work", [&] {
      first = Ask(window, [&] { window.close(); });
      // Nothing here answers the second box, so the earlier close has to, or exec() would never
      // return.
      second = Ask(window);
      OnGuiThread([&] { visibleAfterWork = window.isVisible(); });
    });
    QCOMPARE(first, static_cast<int>(QMessageBox::Cancel));
    QCOMPARE(second, static_cast<int>(QMessageBox::Cancel));
    QVERIFY(visibleAfterWork);
    // The deferred close may still be queued when RunDriveWork returns.
    QCoreApplication::processEvents();
    QVERIFY(!window.isVisible());
  }

  void DispatcherRunsWorkerRequestsWhileServing() {
    rle::gui::QtUiDispatcher dispatcher;
    QVERIFY(dispatcher.IsUiThread());
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    std::thread worker([&] {
      QVERIFY(!dispatcher.IsUiThread());
      dispatcher.RunOnUiThread([&] { ranOn = std::this_thread::get_id(); });
      // Set before Wake(), or ServeUntil could wake, find the condition still false and go on
      // waiting.
      done = true;
      dispatcher.Wake();
    });
    dispatcher.ServeUntil([&] { return done.load(); });
    worker.join();
    QCOMPARE(ranOn, std::this_thread::get_id());
  }
};

QTEST_MAIN(DriveWorkTest)
#include "DriveWorkTest.moc"
