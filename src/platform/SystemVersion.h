#pragma once
#include <string>

namespace rle {

// The operating system in one line, for a support report: its name, version and machine
// ("Debian GNU/Linux 12 (bookworm); Linux 6.1.0-28-amd64 x86_64", "Windows 10.0.19045 x86-64").
std::string SystemVersionText();

}  // namespace rle
