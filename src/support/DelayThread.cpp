/*
 * Sleeps on a worker thread, then has the UI thread make the call.
 */
#include "support/DelayThread.h"

#include <string>

#include "support/DebugTrace.h"

namespace rle {
namespace {
void TraceWithTick(Clock& clock, const char* text) {
  if (!TraceEnabled()) return;
  // The tick is the 32-bit millisecond count the trace lines have always carried.
  Trace(std::to_string(static_cast<std::uint32_t>(clock.TickMs())) + text);
}
}  // namespace

TDelayThread::TDelayThread(std::int32_t delayMs, Clock& clock, UiDispatcher& dispatcher)
    : TThread(dispatcher), DelayMs(delayMs), clock_(clock) {}

// Waits here, while Callback and clock_, which Execute uses, still exist.
TDelayThread::~TDelayThread() { TerminateAndWait(); }

void TDelayThread::Execute() {
  // A negative delay counts as 0; cast directly, -1 would become 4294967295 ms.
  clock_.SleepMs(DelayMs > 0 ? static_cast<std::uint32_t>(DelayMs) : 0);
  if (Terminated()) {
    TraceWithTick(clock_, " Delay Task terminated");
    return;
  }
  TraceWithTick(clock_, " Delay Task");
  if (!Callback) return;
  Synchronize([this] {
    // Checked again because Terminate may come between the request and its turn.
    if (!Terminated()) Callback(CallbackArg);
  });
}

}  // namespace rle
