/*
 * Chooses the platform's lock space at compile time and builds the single shared instance on the
 * first call.
 */
#include "app/NamedLock.h"

#ifdef _WIN32
#include "app/MutexLockSpace.h"
#else
#include "app/FileLockSpace.h"
#endif

namespace rle {

NamedLockSpace& DefaultLockSpace() {
#ifdef _WIN32
  static MutexLockSpace space;
#else
  static FileLockSpace space(PrepareLockDirectory(DefaultLockDirectories(ProcessEnvironment())));
#endif
  return space;
}

}  // namespace rle
