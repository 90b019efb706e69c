#pragma once
#include <string>

#include "app/Environment.h"

namespace rle {

// The user's locale name ("ja-JP" on Windows, "ja_JP.UTF-8" on Linux); "" when unknown.
std::string UserLocaleName();
// Linux rule: the first non-empty of LC_ALL, LC_MESSAGES and LANG.
std::string LocaleNameFromEnvironment(const EnvironmentReader& environment);

}  // namespace rle
