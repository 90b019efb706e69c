// Named mutexes between two processes: this program started again as a helper holds a name.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/InstanceGuard.h"
#include "app/LanguageCatalogue.h"
#include "app/MutexLockSpace.h"
#include "app/testing/ScriptedPrompter.h"
#include "windows/HelperProcess.h"

namespace rle::wintest {
namespace {

// The process id keeps test runs going on at the same time from meeting each other's locks, as in
// "RegisterLE_Test_Killed_1234" for process 1234.
std::string UniqueName(const char* what) {
  return std::string("RegisterLE_Test_") + what + "_" + std::to_string(GetCurrentProcessId());
}

TEST(NamedMutexes, ASecondInstanceSeesTheFirstUntilItEnds) {
  const std::string name = UniqueName("Program");
  MutexLockSpace space;
  LockHolder first(name);
  ASSERT_TRUE(first.Holding());
  EXPECT_TRUE(space.IsPresent(name));
  TDoubleStartingGuard second(space, name);
  EXPECT_FALSE(second.TryAcquire()) << "the same program file runs already";
  ASSERT_TRUE(first.Release());
  // Release has already waited for the helper to exit, so there is no race between this check and
  // the helper giving up the name.
  EXPECT_FALSE(space.IsPresent(name));
  EXPECT_TRUE(second.TryAcquire());
  // Presence is also reported when the holder is this very process, here through the second guard.
  EXPECT_TRUE(space.IsPresent(name));
  second.Release();
  EXPECT_FALSE(space.IsPresent(name));
}

TEST(NamedMutexes, TheSystemReleasesTheNameOfAKilledProcess) {
  const std::string name = UniqueName("Killed");
  MutexLockSpace space;
  LockHolder holder(name);
  ASSERT_TRUE(holder.Holding());
  EXPECT_TRUE(space.IsPresent(name));
  holder.Kill();
  // The helper never reached its own release; Windows closes a dead process's handles, and a mutex
  // name vanishes with its last handle.
  EXPECT_FALSE(space.IsPresent(name));
}

TEST(NamedMutexes, SiblingToolsAndAnotherInstanceInOtherProcessesAreReportedInOrder) {
  LoadLanguageCatalogue();
  SetLanguage("EN");
  MutexLockSpace space;
  // These names are fixed, not unique, because CheckConcurrentTools takes no names from the
  // caller. The helpers start as bulk, setting, tool, yet the expected texts run tool, setting,
  // bulk, so the order comes from the check and not from the start.
  LockHolder bulk("BulkRegister_Mutex");
  LockHolder setting("Setting_Mutex");
  LockHolder tool{std::string(kToolLockName)};
  ASSERT_TRUE(bulk.Holding() && setting.Holding() && tool.Holding());
  ScriptedPrompter prompter;
  const ConcurrentToolsResult result = CheckConcurrentTools(prompter, space);
  EXPECT_TRUE(result.mustTerminate);
  EXPECT_EQ(prompter.Texts(),
            (std::vector<std::string>{DoubleStartMessage(), GetCatalogueText("ID_CANNOT_RUN_WITH_SETTING"),
                                      GetCatalogueText("ID_CANNOT_RUN_WITH_BULKREG")}));
}

}  // namespace
}  // namespace rle::wintest
