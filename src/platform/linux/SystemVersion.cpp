/*
 * Describes the running system in one line, from the os-release name and uname joined by "; ",
 * with "Linux" when neither gives anything.
 */
#include "platform/SystemVersion.h"

#include <sys/utsname.h>

#include <sstream>
#include <string>

#include "support/AtomicFile.h"
#include "support/InputBounds.h"

namespace rle {
namespace {

// PRETTY_NAME of os-release, unquoted; empty when the file or the field is missing.
std::string PrettyName() {
  // A file that cannot be read, or has no PRETTY_NAME line, leads on to the next path.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::string text;
    std::string error;
    if (ReadRegularFile(path, kMaxOsReleaseBytes, text, error) != ReadFileStatus::Read) continue;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string value = line.substr(12);
      // Needs two characters, so a lone quote is not taken as both opening and closing one.
      // Escapes inside the quotes stay as they are.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

}  // namespace

std::string SystemVersionText() {
  std::string text = PrettyName();
  utsname names{};
  if (uname(&names) == 0) {
    if (!text.empty()) text += "; ";
    text += std::string(names.sysname) + " " + names.release + " " + names.machine;
  }
  return text.empty() ? "Linux" : text;
}

}  // namespace rle
