#include "support/UiDispatcher.h"

#include <atomic>

#include "support/LoopDispatcher.h"

namespace rle {
namespace {

LoopDispatcher& BuiltIn() {
  static LoopDispatcher dispatcher;  // bound to the thread that builds it
  return dispatcher;
}

// Built during static initialisation, which runs on the main thread, so the built-in dispatcher's
// UI thread is the main thread even when a worker happens to ask for the default first.
[[maybe_unused]] LoopDispatcher& g_builtInAtStart = BuiltIn();

std::atomic<UiDispatcher*> g_installed{nullptr};

}  // namespace

UiDispatcher& DefaultUiDispatcher() {
  UiDispatcher* installed = g_installed.load();
  return installed ? *installed : BuiltIn();
}

void SetDefaultUiDispatcher(UiDispatcher* dispatcher) { g_installed.store(dispatcher); }

ScopedDefaultUiDispatcher::ScopedDefaultUiDispatcher(UiDispatcher& dispatcher) : previous_(g_installed.load()) {
  SetDefaultUiDispatcher(&dispatcher);
}

ScopedDefaultUiDispatcher::~ScopedDefaultUiDispatcher() { SetDefaultUiDispatcher(previous_); }

}  // namespace rle
