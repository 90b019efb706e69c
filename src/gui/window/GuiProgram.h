#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app/RaisedPrivileges.h"

namespace rle::gui {

// The whole desktop program: options, the start-up guards, the drives (the machine's or a virtual
// drive with its tool window), the main window and its event loop. Returns the exit code.
int RunRegisterLE(int argc, char** argv);

// The sentence that refuses a start with raised privileges, in the language of the locale (the
// user's when none is given), before Qt loads a plugin; empty for an ordinary start.
std::string RaisedStartRefusal(const SecureStartProbe& probe = {},
                               std::optional<std::string_view> localeName = std::nullopt);

}  // namespace rle::gui
