#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace rle::gui {

// Shows that drive work runs: the main window's status pane, progress bar and busy cursor.
class DriveWorkView {
 public:
  virtual ~DriveWorkView() = default;
  virtual void BeginWork(const QString& text) = 0;
  // -1 total: progress not known.
  virtual void WorkProgress(int done, int total) = 0;
  virtual void EndWork() = 0;
  // The work waits for the user (a question or dialog it asked is open), then goes on: what runs is
  // not the work's text meanwhile.
  virtual void WorkWaitsForUser(bool waiting) = 0;
};
void SetDriveWorkView(DriveWorkView* view);  // nullptr: nothing is shown

// Runs `work` on a worker thread while the GUI thread keeps turning its event loop: windows paint,
// timers fire, queued calls run, but user input (mouse, keys, closing a window) is dropped until the
// work ends. Returns when it has; an exception thrown by the work is rethrown here. Called off the
// GUI thread (from inside other drive work) it runs `work` inline.
void RunDriveWork(const QString& text, const std::function<void()>& work);

// From drive work: runs `fn` on the GUI thread and waits for it. While it runs, input is allowed
// again (a message box or dialog must be answerable). On the GUI thread it runs `fn` at once.
void OnGuiThread(const std::function<void()>& fn);

// GUI thread, for a window asked to close while drive work runs (the work is never cut short): each
// question the work waits for (a dialog shown meanwhile) is closed as the user closes it, now and
// whenever the work asks another one, so the work ends; then `window` is closed again.
void CloseAfterDriveWork(QWidget* window);

// Any thread: progress of the running work, shown by the view.
void ReportDriveWorkProgress(int done, int total);

// GUI thread: drive work is running (a timer or a drive change must not use the drive now).
bool DriveWorkRunning();
// GUI thread: user input is being dropped right now.
bool InputHeld();
// GUI thread: drive work runs but waits for the user (inside OnGuiThread): it sends nothing to the
// drive until the user answers, so the window may use the drive between its commands.
bool DriveWorkWaitsForUser();

}  // namespace rle::gui
