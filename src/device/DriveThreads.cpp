/*
 * Checks one drive record per worker thread, each through its own client, and lets a further
 * thread wait for a whole group.
 */
#include "device/DriveThreads.h"

#include "device/DriveCheck.h"
#include "device/DriveClient.h"

namespace rle {

TDriveClientThread::TDriveClientThread(DriveInfo* record, const DeviceEnvironment& environment,
                                       UiDispatcher& dispatcher)
    : TMyThread(dispatcher), client_(std::make_unique<TDriveClient>(environment, false, dispatcher)), record_(record) {}

TDriveClientThread::~TDriveClientThread() { TerminateAndWait(); }

// Ends the thread here, while Execute still resolves to this class; by the base destructor it
// would already be the empty base version.
TDriveCheckThread::~TDriveCheckThread() { TerminateAndWait(); }

void TDriveCheckThread::Execute() {
  if (Record() == nullptr) return;
  CheckDrive(Client(), *Record(), Client().Environment().tree.get());
}

TWaitThread::TWaitThread(UiDispatcher& dispatcher)
    : TMyThread(dispatcher), group_(ThreadGroup::kMaxCapacity, dispatcher) {}

TWaitThread::~TWaitThread() { TerminateAndWait(); }

void TWaitThread::Execute() { group_.Wait(); }

}  // namespace rle
