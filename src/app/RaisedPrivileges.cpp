/*
 * Answers from the caller's probe when one is set, otherwise from the process's auxiliary vector
 * on Linux.
 */
#include "app/RaisedPrivileges.h"

#if defined(__linux__)
#include <sys/auxv.h>
#endif

namespace rle {

bool StartedWithRaisedPrivileges(const SecureStartProbe& probe) {
  if (probe) return probe();
#if defined(__linux__)
  return ::getauxval(AT_SECURE) != 0;
#else
  return false;
#endif
}

}  // namespace rle
