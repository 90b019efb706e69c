#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rle {

// Reads one environment variable; nullopt when it is not set. Injected so tests need not touch
// the real environment.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentReader ProcessEnvironment();

}  // namespace rle
