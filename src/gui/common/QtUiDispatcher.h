#pragma once
#include <QObject>

#include "support/UiDispatcher.h"

namespace rle::gui {

// The UI dispatcher of the Qt front end: the UI thread is the thread that created it (the GUI
// thread); requests from other threads run there through the event loop.
class QtUiDispatcher final : public QObject, public UiDispatcher {
  Q_OBJECT

 public:
  QtUiDispatcher();
  void RunOnUiThread(const std::function<void()>& fn) override;
  bool IsUiThread() const override;
  // Keeps the event loop turning (windows paint, queued requests run) until `done` holds.
  void ServeUntil(const std::function<bool()>& done) override;
  void Wake() override;
};

}  // namespace rle::gui
