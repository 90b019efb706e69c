/*
 * Passes lines to one process-wide sink, called with the mutex held, so a sink must not call these
 * functions itself.
 */
#include "support/DebugTrace.h"

#include <mutex>

namespace rle {
namespace {
std::mutex g_mutex;
TraceSink g_sink;
}  // namespace

void SetTraceSink(TraceSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void Trace(std::string_view line) {
  std::lock_guard lock(g_mutex);
  if (g_sink) g_sink(line);
}

bool TraceEnabled() {
  std::lock_guard lock(g_mutex);
  return static_cast<bool>(g_sink);
}

}  // namespace rle
