/*
 * Checks the lock flows end to end on the virtual drive: registering the first and later keys,
 * deleting one or all, clearing a kind and writing the drive comment. A test shapes a DriveState,
 * selects it, runs a flow and then compares the outcome, the prompter's texts in order and a fresh
 * snapshot of the drive, so a flow cannot pass by reporting something the drive does not hold.
 * Faults are injected after selection, otherwise they could be used up while the session reads its
 * tables. Tests that make flash writes fail give the drive a state file first. The rule behind
 * many cases is that the lock must not remain without a key that opens it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/flows/KeyListing.h"
#include "app/flows/KeyRequests.h"
#include "app/flows/RandomPassword.h"
#include "flows/FlowFixture.h"

namespace rle::flowtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LockFlowsTest : public FlowTest {
 protected:
  // Goes through the real request, so the password rules apply: "secret-3" is long enough to pass.
  // A fresh TLockFlows is made for each call, which means that what one registration knows of the
  // last comes from the session and the drive.
  FlowOutcome AddPassword(int slot, std::string comment, int days = 0) {
    UserPasswordRequest request(SecretString("secret-" + std::to_string(slot)), Choice(std::move(comment), days));
    TLockFlows flows = Flows();
    return flows.RegisterKey(KeyKind::UserPassword, slot, request);
  }
};

// No answer is queued, and the prompter then lets the question pass. The session and the drive are
// both checked, since the session could hold a stale or a hopeful view.
TEST_F(LockFlowsTest, FirstKeyAsksThenSetsAHiddenMasterPasswordAndEnablesTheLock) {
  Select();
  ASSERT_EQ(AddPassword(3, "first"), FlowOutcome::Done);

  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_FIRST_REGIST"), T("ID_SUCCESS_SET_UPW")));
  EXPECT_TRUE(session_->SecurityEnabled());
  EXPECT_TRUE(session_->MasterPasswordSet());
  EXPECT_TRUE(IsSlotRegistered(*session_, KeyKind::UserPassword, 3));

  const vdrive::DriveState drive = Drive();
  EXPECT_TRUE(drive.security.enabled);
  EXPECT_EQ(drive.security.note, "phu gt hkxdpwlf.dfd");
  // The password is random, so only its length and its alphabet can be checked. Finding no
  // character outside the alphabet gives npos.
  ASSERT_EQ(drive.security.masterPassword.size(), 32u);
  EXPECT_EQ(drive.security.masterPassword.find_first_not_of(kRandomPasswordAlphabet), std::string::npos);
  EXPECT_TRUE(drive.userPasswords[3].Registered());
  // The first key is an administrator key.
  EXPECT_EQ(vdrive::KeyLevel(drive.userPasswords[3].flags), 7);
}

// The dialog would answer Ok if it were reached. That it is not even prepared shows that the
// question comes before any work on the dialog or the drive.
TEST_F(LockFlowsTest, CancellingTheFirstKeyQuestionLeavesTheDriveAlone) {
  Select();
  prompter_.QueueAnswer(PromptAnswer::Cancel);
  ScriptedDialog dialog(kResultSuccess, ModalResult::Ok);
  TLockFlows flows = Flows();
  EXPECT_EQ(flows.RegisterKey(KeyKind::UserPassword, 0, dialog), FlowOutcome::Cancelled);
  EXPECT_EQ(dialog.prepareCalls, 0);
  EXPECT_FALSE(Drive().security.enabled);
  EXPECT_FALSE(Drive().security.masterSet);
}

// The two ways in which the lock cannot begin. When the flag is false, the master password fails
// to reach flash; when it is true, one that this tool does not know is already in place.
struct EnableFailure {
  const char* name;
  bool otherToolsMasterPassword;  // EnableSecurity alone, with a password the drive refuses
};

// A temporary state file for a drive whose flash writes can be made to fail.
class StateFolder {
 public:
  // The process id keeps test programs running side by side apart. Two folders alive in one
  // process would share the path, and the first to be destroyed would remove it for both.
  StateFolder() : path_(std::filesystem::temp_directory_path() / ("rle-flows-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~StateFolder() { std::filesystem::remove_all(path_); }
  std::string File() const { return (path_ / "drive.json").string(); }

 private:
  std::filesystem::path path_;
};

// The storeFailures fault concerns writes to this file, so the tests that use it start the drive
// with these options.
vdrive::VirtualDriveOptions StoredIn(const StateFolder& folder) {
  vdrive::VirtualDriveOptions options;
  options.statePath = folder.File();
  return options;
}

class EnableFailureTest : public FlowTest, public ::testing::WithParamInterface<EnableFailure> {
 protected:
  // Static because the base class needs the state before this object exists. GetParam is static
  // too, so it can be called this early.
  static vdrive::DriveState Start() {
    vdrive::DriveState state = LeDrive();
    if (GetParam().otherToolsMasterPassword) {
      // Security itself stays off here: the drive is open and accepts the new key, and only the
      // step that begins the lock runs into the other tool's password.
      state.security.leMode = false;
      state.security.masterSet = true;
      state.security.masterSetByOtherTool = true;
      state.security.masterPassword = "another tool's password";
    }
    return state;
  }
  EnableFailureTest() : FlowTest(Start()) {}
};

TEST_P(EnableFailureTest, TheNewKeyIsTakenBackWhenTheLockCannotBegin) {
  StateFolder folder;
  if (!GetParam().otherToolsMasterPassword) {
    // Both tries of the master password fail to reach the drive's flash; the key's removal does not.
    Restart(Start(), StoredIn(folder));
  }
  Select();
  // One command passes first, which stores the key. The next two stores fail, one for each try of
  // the master password, and the removal of the key is then written normally.
  if (!GetParam().otherToolsMasterPassword) bed_->Drive().InjectFaults({.storeFailures = 2, .afterCommands = 1});
  UserPasswordRequest request(SecretString("a-fine-password"), Choice("doomed"));
  TLockFlows flows = Flows();

  // The key is stored before the lock begins, so its success is said first and the failure
  // follows. The flow must then remove the key, or the drive would be left with a key and no lock.
  EXPECT_EQ(flows.RegisterKey(KeyKind::UserPassword, 5, request), FlowOutcome::Failed);
  EXPECT_THAT(prompter_.Texts(),
              ElementsAre(T("ID_RECONFIRM_FIRST_REGIST"), T("ID_SUCCESS_SET_UPW"), T("ID_FAIL_ENABLE_SECURITY")));
  EXPECT_FALSE(session_->SecurityEnabled());
  EXPECT_EQ(session_->KeyCount(), 0);
  EXPECT_FALSE(Drive().security.enabled);
  EXPECT_FALSE(Drive().userPasswords[5].Registered());
}

INSTANTIATE_TEST_SUITE_P(Paths, EnableFailureTest,
                         ::testing::Values(EnableFailure{"MasterPasswordNotStored", false},
                                           EnableFailure{"AnotherToolsMasterPassword", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The drive carries out the command but its answer never arrives. If the flow took that as a
// failure, it would remove the only key of a drive that is now locked.
TEST_F(LockFlowsTest, ALostEnableReplyStillCountsWhenTheDriveDidEnable) {
  Select();
  bed_->Drive().InjectFaults({.neverReady = true, .vendorCommand = 0x18});
  ASSERT_EQ(AddPassword(2, "kept"), FlowOutcome::Done);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_FIRST_REGIST"), T("ID_SUCCESS_SET_UPW")));
  EXPECT_TRUE(session_->SecurityEnabled());
  EXPECT_TRUE(Drive().security.enabled);
  EXPECT_TRUE(Drive().userPasswords[2].Registered());
}

TEST_F(LockFlowsTest, LaterKeysNeitherAskNorTouchTheLock) {
  Select();
  ASSERT_EQ(AddPassword(0, "first"), FlowOutcome::Done);
  // A new master password would be random and so differ from this one, which makes equality proof
  // that the second registration left it alone.
  const std::string master = Drive().security.masterPassword;
  prompter_.Clear();

  ASSERT_EQ(AddPassword(1, "second"), FlowOutcome::Done);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_SUCCESS_SET_UPW")));
  EXPECT_EQ(Drive().security.masterPassword, master);
}

// Slots 0 and 1 get keys with a period, and slot 2 one without. The message list is checked by its
// last entry where the question before a registration may also be in it.
TEST_F(LockFlowsTest, TheExpiryWarningFollowsWhileEveryKeyExpires) {
  Select();
  const std::string warning = T("ID_ALLKEY_HAVE_EXPIRE_DATE_MSG1") + "\n" + T("ID_ALLKEY_HAVE_EXPIRE_DATE_MSG2");
  // Registrations that leave every key expiring are asked about before; the warning is not repeated.
  ASSERT_EQ(AddPassword(0, "expiring", 30), FlowOutcome::Done);
  EXPECT_NE(prompter_.Texts().back(), warning);
  ASSERT_EQ(AddPassword(1, "expiring too", 1096), FlowOutcome::Done);
  EXPECT_NE(prompter_.Texts().back(), warning);
  prompter_.Clear();
  // A key without a period means that not every key expires, so neither the question nor the
  // warning appears.
  ASSERT_EQ(AddPassword(2, "forever"), FlowOutcome::Done);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_SUCCESS_SET_UPW")));

  // Deleting the key without an expiry leaves only expiring keys: the warning again.
  prompter_.Clear();
  TLockFlows flows = Flows();
  // Two keys remain after this, so it is an ordinary deletion and the lock stays. The warning
  // comes after the deletion's own messages.
  ASSERT_EQ(flows.DeleteKey(KeyKind::UserPassword, 2), FlowOutcome::Done);
  EXPECT_EQ(prompter_.Texts().back(), warning);
}

// The moment the last key would expire, and whether a registration needs the question at all.
TEST_F(LockFlowsTest, TheLastExpiryAfterARegistration) {
  constexpr std::uint64_t kNow = 1'700'000'000;
  constexpr std::uint64_t kDay = 86400;
  constexpr std::uint64_t kStoredExpiry = 1'750'000'000 + 30 * kDay;  // AddUserPassword's expiring key
  struct Case {
    const char* name;
    bool storedForever, storedExpiring;
    int days;
    std::optional<std::uint64_t> last;
  };
  // With kNow at 1,700,000,000, one day ends at 1,700,086,400, before the stored key's
  // 1,752,592,000, so the stored key is last. A period of 1096 days ends at 1,794,694,400 and
  // wins. No value means that some key never expires, and then there is no question to ask.
  const Case cases[] = {
      {"first key with a period", false, false, 30, kNow + 30 * kDay},
      {"first key without one", false, false, 0, std::nullopt},
      {"another key stays forever", true, true, 30, std::nullopt},
      {"the stored key outlives the new one", false, true, 1, kStoredExpiry},
      {"the new key outlives the stored one", false, true, 1096, std::max(kStoredExpiry, kNow + 1096 * kDay)},
  };
  for (const Case& c : cases) {
    vdrive::DriveState state = LeDrive();
    if (c.storedForever) AddUserPassword(state, 5, "forever");
    if (c.storedExpiring) AddUserPassword(state, 6, "expiring", true);
    SelectWith(state);
    // A default context is enough, because the comparison takes the stored keys from the session
    // and only the new key's period from these arguments.
    KeyDialogContext context;
    const RegistrationArguments arguments = DeriveRegistration(context, Choice("new", c.days));
    EXPECT_EQ(LastExpiryAfterRegistration(*session_, arguments, kNow), c.last) << c.name;
  }
}

// Covers both places where the question can be asked: by the flow itself when the request already
// carries its options, and by a dialog where they are picked later.
TEST_F(LockFlowsTest, ARegistrationThatLeavesEveryKeyExpiringIsAskedFirst) {
  Select();
  constexpr std::uint64_t kNow = 1'700'000'000;
  const std::string question = SayInCatalogue({"ID_RECONFIRM_ALL_KEYS_EXPIRE", {ExpiryText(kNow + 30 * 86400)}});
  ASSERT_NE(question.find(ExpiryText(kNow + 30 * 86400)), std::string::npos);

  // Declined: nothing reaches the drive, not even the card detection or the first key's lock.
  prompter_.QueueAnswer(PromptAnswer::Ok);
  // The Ok goes to the first-key question and this Cancel to the question about expiry. The order
  // matters, as answers are used in the order they were queued.
  prompter_.QueueAnswer(PromptAnswer::Cancel);
  {
    UserPasswordRequest request(SecretString("secret-0"), Choice("expiring", 30));
    TLockFlows flows = Flows();
    // The expiry date is part of the question, so the flow's clock is fixed to the moment from
    // which the expected text was built.
    flows.now = [] { return kNow; };
    EXPECT_EQ(flows.RegisterKey(KeyKind::UserPassword, 0, request), FlowOutcome::Cancelled);
  }
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_FIRST_REGIST"), question));
  EXPECT_FALSE(Drive().userPasswords[0].Registered());
  EXPECT_FALSE(Drive().security.masterSet);

  // A dialog where the user picks the options asks on OK through the context; OK registers.
  prompter_.Clear();
  // The dialog only captures the context it is prepared with. Its Cancel leaves the drive without
  // a key, so the registration below is still a first one.
  ScriptedDialog dialog(kResultSuccess, ModalResult::Cancel);
  TLockFlows flows = Flows();
  flows.now = [] { return kNow; };
  ASSERT_EQ(flows.RegisterKey(KeyKind::UserPassword, 0, dialog), FlowOutcome::Cancelled);
  ASSERT_TRUE(dialog.context_.registrationQuestion);
  KeyDialogContext plain;
  EXPECT_EQ(RegistrationQuestion(dialog.context_, DeriveRegistration(plain, Choice("expiring", 30))), question);
  EXPECT_EQ(RegistrationQuestion(dialog.context_, DeriveRegistration(plain, Choice("forever"))), "");

  prompter_.Clear();
  // Both questions now pass, and the success message follows them. The lock begins only after that
  // chain is complete.
  UserPasswordRequest request(SecretString("secret-0"), Choice("expiring", 30));
  ASSERT_EQ(flows.RegisterKey(KeyKind::UserPassword, 0, request), FlowOutcome::Done);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_FIRST_REGIST"), question, T("ID_SUCCESS_SET_UPW")));
  EXPECT_TRUE(Drive().security.enabled);
}

// A card detection, an access point scan or a login test that cannot start is said, with the
// reason; before, the Register button then did nothing.
TEST_F(LockFlowsTest, ADetectionOrScanThatCannotStartSaysWhy) {
  // The login test differs in its outcome: it runs after the user has chosen a row and given a
  // password, and its failure ends as Cancelled, while a detection or scan that cannot start ends
  // as Failed.
  struct Case {
    KeyKind kind;
    int command;
    const char* sentence;
    FlowOutcome outcome;
  };
  const Case cases[] = {
      {KeyKind::Card, 0x05, "ID_CARD_DETECTION_NOT_STARTED", FlowOutcome::Failed},
      {KeyKind::AccessPoint, 0x4B, "ID_AP_SCAN_FAILED", FlowOutcome::Failed},
      {KeyKind::AccessPoint, 0x4C, "ID_AP_LOGIN_TEST_NOT_RUN", FlowOutcome::Cancelled},
  };
  for (const Case& c : cases) {
    vdrive::DriveState state = LeDrive();
    // With a key in place and the lock on, no first-key question is asked, and the reason is the
    // only text expected.
    AddUserPassword(state, 0, "kept");
    Secure(state);
    SelectWith(state);
    prompter_.Clear();
    // Only this command goes unanswered, so the steps before it work. For 0x4C the scan succeeds
    // and gives the chooser its rows.
    bed_->Drive().InjectFaults({.neverReady = true, .vendorCommand = c.command});
    KeyOptionChoice choice = Choice("new");
    FakeClock clock;
    struct : CardDetectionObserver {
      void OnCountdown(int) override {}
      void OnExplanation(std::string_view) override {}
    } observer;
    struct : ApChooser {
      std::optional<std::size_t> ChooseRow(const std::vector<ApScanRow>&) override { return 0; }
      std::optional<SecretString> Password(const ApScanRow&) override { return SecretString("a password"); }
    } chooser;
    CardRequest card(choice, observer, clock);
    AccessPointRequest ap(choice, chooser, prompter_);
    TLockFlows flows = Flows();
    // The casts give both branches the same type. The conditional operator could not otherwise
    // choose between two unrelated request classes.
    KeyDialog& dialog = c.kind == KeyKind::Card ? static_cast<KeyDialog&>(card) : static_cast<KeyDialog&>(ap);
    EXPECT_EQ(flows.RegisterKey(c.kind, 1, dialog), c.outcome) << c.sentence;
    EXPECT_THAT(prompter_.Texts(), ElementsAre(SayInCatalogue({c.sentence, {T("ID_REASON_NO_ANSWER")}})));
  }
}

// Under another tool's lock the drive refuses by unlock level; the message names the level needed.
TEST_F(LockFlowsTest, AnUnlockLevelTooLowIsNamedWithTheLevelNeeded) {
  vdrive::DriveState state = LeDrive();
  AddUserPassword(state, 0, "admin");  // level 7
  AddUserPassword(state, 1, "other");
  Secure(state, true);
  // Set after Secure, which puts the level at 7 and would overwrite it.
  state.security.unlockLevel = 3;
  SelectWith(state);
  TLockFlows flows = Flows();
  EXPECT_EQ(flows.DeleteKey(KeyKind::UserPassword, 0), FlowOutcome::Refused);
  EXPECT_EQ(flows.AllDelete(true), FlowOutcome::Refused);
  // Deleting the level 7 key needs level 7, while deleting everything needs 6. In both cases the
  // refusal is the only text, so it comes before any question about the deletion.
  EXPECT_THAT(prompter_.Texts(), ElementsAre(SayInCatalogue({"ID_UNLOCK_LEVEL_TOO_LOW", {"3", "7"}}),
                                             SayInCatalogue({"ID_UNLOCK_LEVEL_TOO_LOW", {"3", "6"}})));
  EXPECT_TRUE(Drive().userPasswords[0].Registered());
  EXPECT_TRUE(Drive().userPasswords[1].Registered());
}

// The drive holds a key and the lock is on, so every text seen here comes from the dialog's
// result. Slot 1 stays free through all cases, since the scripted dialog registers nothing itself.
TEST_F(LockFlowsTest, RegistrationRefusalsAndDialogResults) {
  vdrive::DriveState state = LeDrive();
  AddUserPassword(state, 0, "taken");
  Secure(state);
  SelectWith(state);

  struct Case {
    int slot;
    ResultCode prepared;
    ModalResult result;
    FlowOutcome outcome;
    std::vector<std::string> texts;
  };
  // No and Cancel differ on purpose: No means that the registration failed and is said, while
  // Cancel and Abort end quietly.
  const Case cases[] = {
      {0, kResultSuccess, ModalResult::Ok, FlowOutcome::Refused, {}},   // slot taken: no dialog
      {20, kResultSuccess, ModalResult::Ok, FlowOutcome::Refused, {}},  // no such slot
      {1, kResultFailed, ModalResult::Ok, FlowOutcome::Failed, {}},     // not prepared: not shown
      {1, kResultSuccess, ModalResult::No, FlowOutcome::Failed, {T("ID_FAIL_REGISTER_UPW")}},
      {1, kResultSuccess, ModalResult::Cancel, FlowOutcome::Cancelled, {}},
      {1, kResultSuccess, ModalResult::Abort, FlowOutcome::Cancelled, {}},
  };
  for (const Case& c : cases) {
    prompter_.Clear();
    ScriptedDialog dialog(c.prepared, c.result);
    TLockFlows flows = Flows();
    EXPECT_EQ(flows.RegisterKey(KeyKind::UserPassword, c.slot, dialog), c.outcome) << c.slot;
    EXPECT_EQ(prompter_.Texts(), c.texts) << c.slot;
    // Shown once when the slot was accepted and the preparation worked, otherwise not at all. For
    // slot 1 with a failed preparation this gives 0.
    EXPECT_EQ(dialog.shown, c.prepared == kResultSuccess && c.outcome != FlowOutcome::Refused ? 1 : 0);
  }
  EXPECT_TRUE(Drive().security.enabled);
}

// The stored user password is enough to make an access point not the first key, so keys of other
// kinds count. The outcome is of no interest here, only the context that the dialog was given.
TEST_F(LockFlowsTest, TheDialogIsPreparedWithTheDrivesSituation) {
  vdrive::DriveState state = LeDrive();
  AddUserPassword(state, 0, "taken");
  Secure(state);
  // Again after Secure, so that the session reads level 1 and not 7.
  state.security.unlockLevel = 1;
  SelectWith(state);

  ScriptedDialog dialog(kResultSuccess, ModalResult::Cancel);
  TLockFlows flows = Flows({.ShowReadOnly = true, .ShowAdmin = true, .ShowEffectiveDays = false}, false);
  flows.RegisterKey(KeyKind::AccessPoint, 7, dialog);
  EXPECT_EQ(dialog.context_.session, session_.get());
  EXPECT_FALSE(dialog.context_.firstKey);
  EXPECT_EQ(dialog.context_.sessionLevel, 1);
  EXPECT_FALSE(dialog.context_.clockValid);
  EXPECT_EQ(dialog.context_.slot, 7);
  EXPECT_TRUE(dialog.context_.flags.ShowAdmin);
  // An invalid drive clock is said before the dialog opens.
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RTC_INVALID")));
}

// The comment of the key appears in the question, which lets the user see which one is meant. The
// key in slot 0 still opens the drive, so security does not change.
TEST_F(LockFlowsTest, DeletingOneOfTwoKeysKeepsTheLock) {
  vdrive::DriveState state = LeDrive();
  AddUserPassword(state, 0, "keep");
  AddUserPassword(state, 4, "drop me");
  Secure(state);
  SelectWith(state);

  TLockFlows flows = Flows();
  ASSERT_EQ(flows.DeleteKey(KeyKind::UserPassword, 4), FlowOutcome::Done);
  EXPECT_THAT(prompter_.Texts(),
              ElementsAre(DeleteQuestion("ID_COMMENT_USERPW", "drop me", "ID_DELETE_UPW"), T("ID_SUCCESS_DELETE_UPW")));
  EXPECT_FALSE(Drive().userPasswords[4].Registered());
  EXPECT_TRUE(Drive().userPasswords[0].Registered());
  EXPECT_TRUE(Drive().security.enabled);

  // A free slot has nothing to delete.
  prompter_.Clear();
  EXPECT_EQ(flows.DeleteKey(KeyKind::UserPassword, 4), FlowOutcome::Refused);
  EXPECT_THAT(prompter_.Texts(), IsEmpty());
}

// Removing the only key would leave a lock that nothing opens, so the whole lock goes with it.
// There are two questions, and the last text speaks of the end of the lock instead of a deleted
// card. The master password is cleared too, as one without a key would count as half done.
TEST_F(LockFlowsTest, DeletingTheLastKeyEndsTheLockThroughAllDelete) {
  vdrive::DriveState state = LeDrive();
  AddCard(state, 2, "the only card", 9);
  Secure(state);
  SelectWith(state);

  TLockFlows flows = Flows();
  ASSERT_EQ(flows.DeleteKey(KeyKind::Card, 2), FlowOutcome::Done);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_LAST_DELETE"),
                                             DeleteQuestion("ID_COMMENT_ICCARD", "the only card", "ID_DELETE_IC_CARD"),
                                             T("ID_SECURITY_ENDED")));
  const vdrive::DriveState drive = Drive();
  EXPECT_FALSE(drive.cards[2].Registered());
  EXPECT_FALSE(drive.security.enabled);
  EXPECT_FALSE(drive.security.masterSet);
  EXPECT_EQ(session_->KeyCount(), 0);
}

TEST_F(LockFlowsTest, EitherQuestionCanStopTheLastKeysDeletion) {
  // With 0 the first question is cancelled and one text is seen. With 1 it gets an Ok, the second
  // is cancelled and two texts are seen. The drive is rebuilt on each pass and stays untouched
  // either way.
  for (int cancelAt : {0, 1}) {
    vdrive::DriveState state = LeDrive();
    AddCard(state, 2, "the only card", 9);
    Secure(state);
    SelectWith(state);
    prompter_.Clear();
    if (cancelAt == 1) prompter_.QueueAnswer(PromptAnswer::Ok);
    prompter_.QueueAnswer(PromptAnswer::Cancel);

    TLockFlows flows = Flows();
    EXPECT_EQ(flows.DeleteKey(KeyKind::Card, 2), FlowOutcome::Cancelled);
    EXPECT_EQ(prompter_.Texts().size(), static_cast<std::size_t>(cancelAt + 1));
    EXPECT_TRUE(Drive().cards[2].Registered());
    EXPECT_TRUE(Drive().security.enabled);
  }
}

TEST_F(LockFlowsTest, AllDeleteAsksThenClearsEveryKindAndEndsTheLock) {
  vdrive::DriveState state = LeDrive();
  AddCard(state, 0, "card", 1);
  AddUserPassword(state, 1, "user");
  Secure(state);
  SelectWith(state);

  // The first run is cancelled and must leave both keys. The same flows object then runs again
  // with no answer queued, so the question passes.
  prompter_.QueueAnswer(PromptAnswer::Cancel);
  TLockFlows flows = Flows();
  EXPECT_EQ(flows.AllDelete(true), FlowOutcome::Cancelled);
  EXPECT_EQ(session_->KeyCount(), 2);

  prompter_.Clear();
  ASSERT_EQ(flows.AllDelete(true), FlowOutcome::Done);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_ALL_DELETE_END_LOCK"), T("ID_SECURITY_ENDED")));
  const vdrive::DriveState drive = Drive();
  EXPECT_FALSE(drive.cards[0].Registered());
  EXPECT_FALSE(drive.userPasswords[1].Registered());
  EXPECT_FALSE(drive.security.enabled);
}

// This tool cannot end a lock whose master password it did not set, so one kind of key must
// survive to open the drive. With cards and user passwords present the cards are deleted and the
// user passwords kept, yet the outcome is still Refused.
TEST_F(LockFlowsTest, AnotherToolsLockKeepsTheLastKindOfKeys) {
  for (bool twoKinds : {false, true}) {
    vdrive::DriveState state = vdrive::DemoVendorDrive();
    AddUserPassword(state, 0, "user 1");
    AddUserPassword(state, 1, "user 2");
    if (twoKinds) AddCard(state, 3, "card", 3);
    Secure(state, /*otherTool=*/true);
    SelectWith(state);
    prompter_.Clear();

    TLockFlows flows = Flows();
    EXPECT_EQ(flows.AllDelete(true), FlowOutcome::Refused);
    EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_ALL_DELETE_END_LOCK"), T("ID_CANT_DELETE_LAST_ITEM")));
    const vdrive::DriveState drive = Drive();
    EXPECT_TRUE(drive.userPasswords[0].Registered());
    EXPECT_TRUE(drive.userPasswords[1].Registered());
    // This check only says something on the second pass; on the first there was no card to delete.
    EXPECT_FALSE(drive.cards[3].Registered());  // the other kind goes
    EXPECT_TRUE(drive.security.enabled);
  }
}

// The direct family keeps cards only: All Delete never asks its drive for the other kinds' tables,
// which it cannot read, and so never takes that for a drive that stopped answering.
TEST_F(LockFlowsTest, AllDeleteOnADirectDriveTouchesOnlyItsCards) {
  for (bool locked : {false, true}) {
    vdrive::DriveState state = vdrive::DemoDirectDrive();
    AddCard(state, 0, "card 1", 1);
    AddCard(state, 1, "card 2", 2);
    if (locked) SecureDirect(state);
    SelectWith(state);
    // Selection talks to the drive as well. Clearing the record here leaves only what All Delete
    // sends for the check on frames below.
    bed_->Wire().Clear();
    prompter_.Clear();

    TLockFlows flows = Flows();
    if (locked) {
      // Its own master password stands and LE mode is off: the lock stays, and so do the last keys.
      EXPECT_EQ(flows.AllDelete(true), FlowOutcome::Refused);
      EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_ALL_DELETE_END_LOCK"), T("ID_CANT_DELETE_LAST_ITEM")));
    } else {
      EXPECT_EQ(flows.AllDelete(true), FlowOutcome::Done);
      EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_ALL_DELETE_END_LOCK"), T("ID_SECURITY_ENDED")));
    }
    EXPECT_THAT(bed_->Wire().Frames(), IsEmpty()) << "no vendor command to a direct drive";
    const vdrive::DriveState drive = Drive();
    // Everything follows the lock: when it is on, both cards must stay to open the drive, and when
    // it is off, both go and security stays off.
    EXPECT_EQ(drive.cards[0].Registered(), locked);
    EXPECT_EQ(drive.cards[1].Registered(), locked);
    EXPECT_EQ(drive.security.enabled, locked);
  }
}

// Cards and access points are absent, so user passwords are the last kind and clearing them has to
// end the lock first. Done the other way round, a failed disable would leave the drive locked
// without a key. ClearKind asks no question, so the failure is the only text.
TEST_F(LockFlowsTest, AFailedDisableKeepsTheLastKindsKeys) {
  vdrive::DriveState state = LeDrive();
  AddUserPassword(state, 0, "user");
  Secure(state);
  state.security.unlockLevel = 5;  // too low to end the lock without the master password
  SelectWith(state);

  TLockFlows flows = Flows();
  EXPECT_EQ(flows.ClearKind(KeyKind::UserPassword), FlowOutcome::Failed);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_FAIL_DISABLE_SECURITY")));
  EXPECT_TRUE(Drive().userPasswords[0].Registered());
  EXPECT_TRUE(Drive().security.enabled);
}

// Two kinds of key are present, so deleting the card is not a last deletion and the lock plays no
// part. Each failure must name its own kind and action.
TEST_F(LockFlowsTest, FailedDeletionsSayWhichKind) {
  vdrive::DriveState state = LeDrive();
  AddUserPassword(state, 0, "user");
  AddCard(state, 1, "card", 1);
  Secure(state);
  StateFolder folder;
  Restart(state, StoredIn(folder));
  Select();
  // The drive cannot store the change: the table read back still holds the key.
  const vdrive::FaultPlan lostOnTheWay{.storeFailures = 1};
  bed_->Drive().InjectFaults(lostOnTheWay);

  TLockFlows flows = Flows();
  EXPECT_EQ(flows.DeleteKey(KeyKind::Card, 1), FlowOutcome::Failed);
  EXPECT_EQ(prompter_.Texts().back(), T("ID_FAIL_DEREGISTER_IC_CARD"));
  EXPECT_TRUE(Drive().cards[1].Registered());
  EXPECT_EQ(flows.ClearKeys(KeyKind::Card), FlowOutcome::Done);  // the fault is spent
  // The plan covers a single store failure and was used up above, so it has to be set again for
  // the user passwords.
  bed_->Drive().InjectFaults(lostOnTheWay);
  EXPECT_EQ(flows.ClearKeys(KeyKind::UserPassword), FlowOutcome::Failed);
  EXPECT_EQ(prompter_.Texts().back(), T("ID_FAIL_CLEAR_UPW"));
  EXPECT_TRUE(Drive().userPasswords[0].Registered());
}

// The drive has no key, yet no question is asked, because a comment does not start a lock. The
// line break is stored as a single newline.
TEST_F(LockFlowsTest, TheSsdCommentIsWrittenWithoutTheFirstKeyQuestion) {
  StateFolder folder;
  Restart(LeDrive(), StoredIn(folder));
  Select();
  TLockFlows flows = Flows();
  ASSERT_EQ(flows.WriteSsdComment("line one\r\nline two"), FlowOutcome::Done);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_SUCCESS_SET_COMMENT")));
  EXPECT_EQ(Drive().comment, "line one\nline two");

  bed_->Drive().InjectFaults({.storeFailures = 1});
  prompter_.Clear();
  EXPECT_EQ(flows.WriteSsdComment("lost"), FlowOutcome::Failed);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_FAIL_SET_COMMENT")));
  // The failed write must leave the earlier comment in place, neither emptied nor replaced.
  EXPECT_EQ(Drive().comment, "line one\nline two");
}

// A biased or shortened choice of characters would still give passwords of the right length, so
// the test also looks at how often each one turns up.
TEST(RandomPasswordTest, ThirtyTwoCharactersSpreadOverTheWholeAlphabet) {
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    const SecretString password = MakeRandomPassword();
    ASSERT_EQ(password.Size(), kRandomPasswordLength);
    ASSERT_EQ(password.View().find_first_not_of(kRandomPasswordAlphabet), std::string_view::npos);
    seen += password.View();
  }
  // 6400 draws: every one of the 88 characters shows up, none far more often than its share.
  for (char c : kRandomPasswordAlphabet) {
    const auto n = std::count(seen.begin(), seen.end(), c);
    // An even spread gives 6400 / 88, about 73 of each. The limits lie far enough from that for
    // chance alone to be very unlikely to fail the test, while a character that is never drawn
    // still does.
    EXPECT_GT(n, 20) << c;
    EXPECT_LT(n, 150) << c;
  }
  EXPECT_NE(MakeRandomPassword().View(), MakeRandomPassword().View());
}

}  // namespace
}  // namespace rle::flowtest
