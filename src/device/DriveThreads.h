#pragma once
#include <cstdint>
#include <memory>

#include "device/DevicePlatform.h"
#include "device/DriveInfo.h"
#include "support/Thread.h"
#include "support/ThreadGroup.h"
#include "support/UiDispatcher.h"

namespace rle {

class TDriveClient;

// Worker thread base: a result a worker may store its outcome in.
class TMyThread : public TThread {
 public:
  explicit TMyThread(UiDispatcher& dispatcher = DefaultUiDispatcher()) : TThread(dispatcher) {}
  std::int64_t Result = 0;
};

// A worker bound to one drive record (not owned), with a drive client of its own (without
// notifications) over the given environment.
class TDriveClientThread : public TMyThread {
 public:
  TDriveClientThread(DriveInfo* record, const DeviceEnvironment& environment,
                     UiDispatcher& dispatcher = DefaultUiDispatcher());
  ~TDriveClientThread() override;

  TDriveClient& Client() { return *client_; }
  DriveInfo* Record() const { return record_; }

 protected:
  void Execute() override {}

 private:
  std::unique_ptr<TDriveClient> client_;
  DriveInfo* record_;
};

// Runs the drive check on its record once.
class TDriveCheckThread : public TDriveClientThread {
 public:
  using TDriveClientThread::TDriveClientThread;
  ~TDriveCheckThread() override;

 protected:
  void Execute() override;
};

// Owns a group of up to 64 members; its thread ends when the group has no members left. The creator
// adds the members (they start at once), starts this thread and waits for it.
class TWaitThread : public TMyThread {
 public:
  explicit TWaitThread(UiDispatcher& dispatcher = DefaultUiDispatcher());
  ~TWaitThread() override;

  ThreadGroup& Group() { return group_; }

 protected:
  void Execute() override;

 private:
  ThreadGroup group_;
};

}  // namespace rle
