#pragma once
#include <functional>
#include <string_view>

namespace rle {

// Trace lines for developers (the equivalent of debugger output). Off unless a sink is installed.
using TraceSink = std::function<void(std::string_view line)>;
void SetTraceSink(TraceSink sink);
void Trace(std::string_view line);
bool TraceEnabled();

}  // namespace rle
