// Lock transitions left half done (by a drive pulled in the middle, or by an older tool): selection
// names them with the way forward, and the first-key and last-key flows run again finish them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/flows/DriveService.h"
#include "app/flows/KeyRequests.h"
#include "flows/FlowFixture.h"

namespace rle::flowtest {
namespace {

using ::testing::Contains;
using ::testing::Not;

// An open drive that already holds one user password in slot 0. Nothing turns the lock on, so the
// drive has a key but no protection.
vdrive::DriveState KeysWithoutLock() {
  vdrive::DriveState state = LeDrive();
  AddUserPassword(state, 0, "left behind");
  return state;
}

// The master password is set while security stays off and no slot is filled, as when a first
// registration stops before its key counts.
vdrive::DriveState MasterPasswordWithoutKey() {
  vdrive::DriveState state = LeDrive();
  state.security.masterSet = true;
  state.security.masterPassword = std::string(32, 'Q');
  return state;
}

// Secure turns the lock on under this tool's master password, yet no key is added that could open
// it.
vdrive::DriveState LockWithoutKey() {
  vdrive::DriveState state = LeDrive();
  Secure(state);
  return state;
}

enum class Finish { RegisterKey, AllDelete };

// The start is a function rather than a finished state, so every test builds its own drive. The
// key count includes what was left behind: one old key plus the new one gives 2.
struct Case {
  const char* name;
  vdrive::DriveState (*start)();
  HalfDoneState state;
  Finish finish;
  bool lockAfter;
  int keysAfter;
  bool said;  // in a message at selection, not only in the status
};

class HalfDoneTest : public FlowTest, public ::testing::WithParamInterface<Case> {};

TEST_P(HalfDoneTest, SelectionNamesItAndTheFlowRunAgainFinishesIt) {
  const Case& c = GetParam();
  Restart(c.start());
  Select();
  const DriveSelection selection = SelectDrive(*session_, prompter_);
  EXPECT_EQ(selection.halfDone, c.state);
  if (c.said)
    EXPECT_THAT(prompter_.Texts(), Contains(T(HalfDoneMessageId(c.state))));
  else
    EXPECT_THAT(prompter_.Texts(), Not(Contains(T(HalfDoneMessageId(c.state)))));
  EXPECT_FALSE(HalfDoneCode(c.state).empty());

  TLockFlows flows = Flows();
  if (c.finish == Finish::RegisterKey) {
    // Slot 7 is free in all three starting states, so the registration cannot be refused for a
    // taken slot. The choice has no effective days, so the new key does not expire.
    UserPasswordRequest request(SecretString("finishing-key"), Choice("new"));
    ASSERT_EQ(flows.RegisterKey(KeyKind::UserPassword, 7, request), FlowOutcome::Done);
  } else {
    ASSERT_EQ(flows.AllDelete(true), FlowOutcome::Done);
  }
  EXPECT_EQ(Drive().security.enabled, c.lockAfter);
  EXPECT_EQ(session_->KeyCount(), c.keysAfter);

  // Without this, the message from the first selection would still be in the list and the check
  // below would fail.
  prompter_.Clear();
  EXPECT_EQ(SelectDrive(*session_, prompter_).halfDone, HalfDoneState::None);
  EXPECT_THAT(prompter_.Texts(), Not(Contains(T(HalfDoneMessageId(c.state)))));
}

// The last argument names each test after its case, so the names must be unique and made only of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(States, HalfDoneTest,
                         ::testing::Values(Case{"KeysWithoutLockBeginsWithTheNextKey", KeysWithoutLock,
                                                HalfDoneState::KeysWithoutLock, Finish::RegisterKey, true, 2, true},
                                           Case{"KeysWithoutLockEndWithAllDelete", KeysWithoutLock,
                                                HalfDoneState::KeysWithoutLock, Finish::AllDelete, false, 0, true},
                                           Case{"MasterPasswordWithoutKeyBeginsWithTheFirstKey",
                                                MasterPasswordWithoutKey, HalfDoneState::MasterPasswordWithoutKey,
                                                Finish::RegisterKey, true, 1, false},
                                           Case{"LockWithoutKeyGetsItsKey", LockWithoutKey,
                                                HalfDoneState::LockWithoutKey, Finish::RegisterKey, true, 1, true},
                                           Case{"LockWithoutKeyEndsWithAllDelete", LockWithoutKey,
                                                HalfDoneState::LockWithoutKey, Finish::AllDelete, false, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The other tool's drive has the lock on and no key, just like LockWithoutKey. It differs in
// leMode and in who set the master password, and that must be enough to keep it from being
// reported.
TEST_F(FlowTest, SettledDrivesAndOtherToolsLocksAreNotHalfDone) {
  vdrive::DriveState locked = LeDrive();
  AddUserPassword(locked, 0, "key");
  Secure(locked);
  vdrive::DriveState otherTool = vdrive::DemoVendorDrive();
  Secure(otherTool, /*otherTool=*/true);  // no key this tool can see, but not this tool's lock
  for (const vdrive::DriveState& state : {LeDrive(), locked, otherTool}) {
    Restart(state);
    Select();
    EXPECT_EQ(SelectDrive(*session_, prompter_).halfDone, HalfDoneState::None);
  }
}

}  // namespace
}  // namespace rle::flowtest
