#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "gui/common/DriveWork.h"
#include "gui/common/QtUiDispatcher.h"

using rle::gui::DriveWorkRunning;
using rle::gui::InputHeld;
using rle::gui::OnGuiThread;
using rle::gui::RunDriveWork;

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
    bool heldInWork = false;
    bool heldInCallBack = true;
    RunDriveWork("work", [&] {
      OnGuiThread([&] {
        heldInCallBack = InputHeld();
        QTest::mouseClick(&button, Qt::LeftButton);  // a message box's OK, say
      });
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
                               OnGuiThread([&] { nestedSaw = DriveWorkRunning(); });
                               throw std::runtime_error("drive gone");
                             }));
    QCOMPARE(inner, outer);
    QVERIFY(nestedSaw);
    QVERIFY(!DriveWorkRunning());
    QVERIFY(!InputHeld());
  }

  void DispatcherRunsWorkerRequestsWhileServing() {
    rle::gui::QtUiDispatcher dispatcher;
    QVERIFY(dispatcher.IsUiThread());
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    std::thread worker([&] {
      QVERIFY(!dispatcher.IsUiThread());
      dispatcher.RunOnUiThread([&] { ranOn = std::this_thread::get_id(); });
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
