#include "device/DriveChangeMonitor.h"

#include <algorithm>

#include "device/DriveClient.h"
#include "support/DebugTrace.h"

namespace rle {

DriveChangeMonitor::DriveChangeMonitor(TDriveClient& client, std::shared_ptr<DriveChangeSource> source,
                                       UiDispatcher& dispatcher, Clock& clock)
    : client_(client), source_(std::move(source)), dispatcher_(dispatcher), clock_(clock) {
  if (source_)
    token_ = source_->Subscribe(
        [this](DriveChangeSource::Change change, const std::u16string& name) { Deliver(change, name); });
}

DriveChangeMonitor::~DriveChangeMonitor() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  // A delivery from another thread may be waiting for the UI thread: serve it (it sees closing_ and
  // does nothing) before unsubscribing, which waits for deliveries to return.
  auto drained = [this] {
    std::lock_guard lock(mutex_);
    return inFlight_ == 0;
  };
  if (dispatcher_.IsUiThread()) {
    dispatcher_.ServeUntil(drained);
  } else {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return inFlight_ == 0; });
  }
  if (source_) source_->Unsubscribe(token_);
  // Terminated on the UI thread, the task gives up a callback already on its way.
  pending_.reset();
  retired_.clear();
}

void DriveChangeMonitor::Deliver(DriveChangeSource::Change change, const std::u16string& interfaceName) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    ++inFlight_;
  }
  try {
    dispatcher_.RunOnUiThread([&] {
      bool closing;
      {
        std::lock_guard lock(mutex_);
        closing = closing_;
      }
      if (!closing) Handle(change, interfaceName);
    });
  } catch (...) {
    // A failed notification must not reach the platform's delivery thread.
  }
  {
    std::lock_guard lock(mutex_);
    --inFlight_;
    idle_.notify_all();
  }
  dispatcher_.Wake();
}

void DriveChangeMonitor::Handle(DriveChangeSource::Change, const std::u16string& interfaceName) {
  bool accepted = false;
  for (const auto& name : client_.AcceptedInterfaceNames) {
    if (interfaceName.find(name) != std::u16string::npos) {
      accepted = true;
      break;
    }
  }
  if (!accepted) return;
  changeFlag_ = 0;
  if (TraceEnabled()) Trace(std::to_string(static_cast<std::uint32_t>(clock_.TickMs())) + " Device Change");
  Restart();
}

void DriveChangeMonitor::Restart() {
  // Tasks retired earlier whose callback has returned can be freed now (outside the list: freeing
  // one serves the UI thread, which may restart again).
  std::vector<std::unique_ptr<TDelayThread>> done;
  for (auto& task : retired_)
    if (!Calling(task.get())) done.push_back(std::move(task));
  std::erase(retired_, nullptr);
  done.clear();
  if (pending_ && Calling(pending_.get())) {
    // This change arrived from inside the task's own callback (its drive work ran a nested loop):
    // the task cannot be waited for here. It ends once the callback returns; freed later.
    pending_->Terminate();
    retired_.push_back(std::move(pending_));
  }
  // Freeing the previous task waits for the rest of its delay; its callback can no longer run.
  pending_.reset();
  auto task = std::make_unique<TDelayThread>(static_cast<std::int32_t>(client_.DriveChangeDelay), clock_, dispatcher_);
  task->Callback = [this, self = task.get()](std::int32_t* flag) {
    calling_.push_back(self);
    struct Returned {
      std::vector<TDelayThread*>& calling;
      ~Returned() { calling.pop_back(); }
    } returned{calling_};
    if (client_.OnDriveChange) client_.OnDriveChange(flag);
  };
  task->CallbackArg = &changeFlag_;
  task->Start();
  pending_ = std::move(task);
}

bool DriveChangeMonitor::Calling(const TDelayThread* task) const {
  return std::find(calling_.begin(), calling_.end(), task) != calling_.end();
}

}  // namespace rle
