#pragma once
#include <functional>

namespace rle {

// The kernel's word (AT_SECURE) on whether this program was started with more rights than its caller:
// set-user-ID, set-group-ID or a file capability. Injectable for tests; null: the process's own.
using SecureStartProbe = std::function<bool()>;

// The window and the command line read their user's environment, settings and Qt plugins, so a
// privilege given to them would be given to whatever the user puts there: both refuse such a start.
// Only the drive helper may hold a privilege.
bool StartedWithRaisedPrivileges(const SecureStartProbe& probe = {});

}  // namespace rle
