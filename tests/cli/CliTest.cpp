/*
 * Runs whole command lines and checks the exit code, standard output and standard error that come
 * back. OnDrive works on the virtual drive file at drive_, while Run passes only the given
 * arguments. The file carries state from one command to the next within a test, so the order of
 * calls matters: a key added by one run is there for the following one. ReadDrive and WriteDrive
 * reach that stored state directly, which lets a test set up a drive no command could produce and
 * confirm what a command really changed. Settings, terminal answers, locks and the system's drives
 * are fixture state and have to be set before the run that should see them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/InstanceGuard.h"
#include "cli/ExitCodes.h"
#include "cli/CliFixture.h"
#include "platform/virtual/VirtualBus.h"
#include "virtualdrive/VirtualDriveFactory.h"

namespace rle::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace rle::cli;

TEST_F(CliTest, AFreshDemoDriveHasNoKeys) {
  const Result result = OnDrive({"keys"});
  EXPECT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_EQ(result.out, "IC Card\n  -\nUser Password\n  -\nAccess Point\n  -\n");
  // The creation notice goes to standard error, so standard output holds exactly the listing
  // compared above.
  EXPECT_THAT(result.err, HasSubstr("Created a new virtual drive"));
  EXPECT_TRUE(std::filesystem::exists(drive_));

  // This second run opens the file the first one created. The three empty arrays must be present
  // rather than left out, because the whole document is compared.
  EXPECT_EQ(Json({"keys"}),
            nlohmann::json::parse(R"({"schemaVersion":1,"cards":[],"userPasswords":[],"accessPoints":[]})"));
}

TEST_F(CliTest, DrivesAndStatusAsJson) {
  const nlohmann::json drives = Json({"drives"});
  ASSERT_EQ(drives["drives"].size(), 1u);
  const nlohmann::json& drive = drives["drives"][0];
  EXPECT_EQ(drive["disk"], 2);
  // The caption joins disk number, model and drive letter; the test with two attached drives
  // relies on the same form to tell them apart.
  EXPECT_EQ(drive["caption"], "Disk:2=Corvantix/QV-DKL (E:)");
  EXPECT_EQ(drive["model"], "QV-DKL");
  EXPECT_EQ(drive["bus"], "usb");
  EXPECT_EQ(drive["served"], true);
  EXPECT_EQ(drive["reason"], "served");

  const nlohmann::json status = Json({"status"});
  // Checks presence alone and streams the name, so a failure says which member is missing.
  // Selected values are compared below.
  for (const char* key : {"drive", "firmware", "state", "alert", "security", "clockValid", "keys", "comment"})
    EXPECT_TRUE(status.contains(key)) << key;
  EXPECT_EQ(status["firmware"], "01020304");
  EXPECT_EQ(status["state"], "ready");
  EXPECT_EQ(status["security"]["enabled"], false);
  EXPECT_EQ(status["keys"]["userPasswords"], 0);
}

TEST_F(CliTest, TheFirstPasswordBeginsTheLockAndTheLastKeyEndsIt) {
  // The line end belongs to the input and not to the password: "correct horse\n" is stored as
  // "correct horse", as the ReadDrive check below shows.
  Result result = OnDrive({"--yes", "add", "password", "--comment", "alice", "--password-stdin"}, "correct horse\n");
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_EQ(result.out, "Register the unlock key and begin security lock.\nSuccessfully set the User Password.\n");
  // Both streams are joined so that a password echoed on either one fails the test.
  EXPECT_THAT(result.out + result.err, Not(HasSubstr("correct horse")));

  const nlohmann::json keys = Json({"keys"});
  ASSERT_EQ(keys["userPasswords"].size(), 1u);
  // Slots count from 1 on the command line and in JSON, but userPasswords in the stored state
  // counts from 0, so slot 1 is element 0 there.
  EXPECT_EQ(keys["userPasswords"][0]["slot"], 1);
  EXPECT_EQ(keys["userPasswords"][0]["comment"], "alice");
  EXPECT_EQ(keys["userPasswords"][0]["admin"], true);
  const nlohmann::json status = Json({"status"});
  EXPECT_EQ(status["security"]["enabled"], true);
  EXPECT_EQ(status["state"], "ready") << "the lock this tool began is its own";
  EXPECT_EQ(ReadDrive().userPasswords[0].password, "correct horse");

  // Even with --yes the question about deleting the last key is still printed; the option only
  // answers it.
  result = OnDrive({"--yes", "--lang", "JA", "delete", "password", "--slot", "1"});
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_THAT(result.out, HasSubstr(Catalogue("ID_RECONFIRM_LAST_DELETE")));
  EXPECT_THAT(result.out, HasSubstr(Catalogue("ID_SECURITY_ENDED")));
  // Pins the literal Japanese text. Without it the two checks above would also pass if the output
  // and Catalogue both fell back to another language.
  EXPECT_EQ(Catalogue("ID_SECURITY_ENDED"), "セキュリティロックを終了しました。");
  EXPECT_FALSE(ReadDrive().security.enabled);
}

TEST_F(CliTest, ADrivePulledHalfWayIsReportedUnknownAndItsNextStatusSaysHowToFinish) {
  // The drive takes the master password (the command after the registration) and is gone.
  Result result = OnDrive({"--yes", "--virtual-faults", "remove,after=1", "add", "password", "--password-stdin"},
                          "correct horse\n");
  // An outcome the tool could not confirm has its own exit code, so a script can tell it from a
  // refusal that changed nothing.
  EXPECT_EQ(result.code, kExitOutcomeUnknown) << result.err;
  EXPECT_THAT(result.err, HasSubstr(Catalogue("ID_OUTCOME_UNKNOWN")));
  EXPECT_THAT(result.out, Not(HasSubstr("Successfully set the security")));
  // Reads the state the drive kept when it vanished: the key is stored in element 0, but the lock
  // is not enabled. This is the half-done state that the next status must recognise.
  vdrive::DriveState drive = ReadDrive();
  EXPECT_TRUE(drive.userPasswords[0].Registered());
  EXPECT_FALSE(drive.security.enabled) << "a drive lost before its lock began stays open";

  // No fault plan is given here, so the drive is back. JSON offers a fixed code for scripts beside
  // the translated message, and plain status prints that same message.
  const nlohmann::json status = Json({"status"});
  EXPECT_EQ(status["halfDone"], "keys-without-lock");
  EXPECT_EQ(status["halfDoneMessage"], Catalogue("ID_HALF_KEYS_WITHOUT_LOCK"));
  result = OnDrive({"status"});
  EXPECT_THAT(result.out, HasSubstr(Catalogue("ID_HALF_KEYS_WITHOUT_LOCK")));

  // The next key begins the lock.
  result = OnDrive({"--yes", "add", "password", "--password-stdin"}, "battery staple\n");
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  drive = ReadDrive();
  EXPECT_TRUE(drive.security.enabled);
  // The new password takes slot 2, because slot 1 still holds the key from the interrupted run.
  // Finishing the lock therefore does not replace the earlier key.
  EXPECT_TRUE(drive.userPasswords[1].Registered());
  EXPECT_EQ(Json({"status"})["halfDone"], nullptr);
}

TEST_F(CliTest, AnUnreadableTableIsSaidAndNeverCountedAsEmpty) {
  Result result = OnDrive({"--yes", "add", "password", "--password-stdin"}, "correct horse\n");
  // A password has to exist first, so that the later checks can tell a table that was read from
  // one that was not.
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  // One garbled chunk of the first table read of the selection (the card table).
  const std::vector<std::string> fault = {"--virtual-faults", "invalid-chunk,command=0x42,at-selection"};
  // Starts from a copy of the fault options, because they must come before the command. The loop
  // below rebuilds args the same way for each command.
  std::vector<std::string> args = fault;
  args.insert(args.end(), {"--json", "status"});
  result = OnDrive(args);
  // The run fails and still prints a complete JSON document, so a caller has to look at both the
  // exit code and the output.
  EXPECT_EQ(result.code, kExitTableUnread);
  EXPECT_THAT(result.err, HasSubstr(Catalogue("ID_FAIL_LOAD_IC_CARDS")));
  const nlohmann::json status = nlohmann::json::parse(result.out);
  // Null means the count is unknown, where 0 would claim an empty table. The password count stays
  // 1 because one unread table does not hide the others.
  EXPECT_EQ(status["keys"]["cards"], nullptr);
  EXPECT_EQ(status["keys"]["userPasswords"], 1);
  EXPECT_EQ(status["tablesRead"]["cards"], false);

  for (const char* command : {"keys", "delete"}) {
    args = fault;
    args.push_back(command);
    // The password in slot 1 lies in a table that can be read, yet the delete must stop because
    // the card table cannot. No --yes is passed either, and the exit code still reports the unread
    // table rather than a missing answer.
    if (std::string(command) == "delete") args.insert(args.end(), {"password", "--slot", "1"});
    result = OnDrive(args);
    EXPECT_EQ(result.code, kExitTableUnread) << command;
    EXPECT_THAT(result.err, HasSubstr(Catalogue("ID_FAIL_LOAD_IC_CARDS"))) << command;
  }
  EXPECT_TRUE(ReadDrive().userPasswords[0].Registered());
}

TEST_F(CliTest, FaultPlansNeedAVirtualDriveAndSayWhatTheyCannotRead) {
  Result result = Run({"--virtual-faults", "remove", "status"});
  EXPECT_EQ(result.code, kExitUsage);
  EXPECT_THAT(result.err, HasSubstr("--virtual-faults needs --virtual-drive"));
  // The refused plans are an unknown word, a count that is not a number, a command value of 0x100
  // (256, one more than a byte holds) and two fault kinds in one plan. The trailing comma in the
  // last plan is accepted, which is why the expected code depends on the plan.
  for (const char* plan : {"explode", "after=x", "command=0x100", "io-error,io-error-reply", "lost-reply,"}) {
    result = OnDrive({"--virtual-faults", plan, "status"});
    EXPECT_EQ(result.code, std::string(plan) == "lost-reply," ? kExitSuccess : kExitUsage) << plan;
  }
}

TEST_F(CliTest, QuestionsNeedATerminalOrYes) {
  // With neither --yes nor a terminal there is nobody to answer, so the command is refused, names
  // the option that would help and leaves the drive unchanged.
  Result result = OnDrive({"add", "password", "--password-stdin"}, "correct horse\n");
  EXPECT_EQ(result.code, kExitRefused);
  EXPECT_THAT(result.err, HasSubstr("--yes"));
  EXPECT_FALSE(ReadDrive().userPasswords[0].Registered());

  // At a terminal: the question is answered, the password typed twice without echo.
  terminal_.interactive = true;
  // One line answers the question about beginning the lock; the two secrets are the password and
  // its repetition. secretsRead confirms that both were taken through the input without echo.
  terminal_.lines = {"y"};
  terminal_.secrets = {"typed secret", "typed secret"};
  result = OnDrive({"add", "password", "--slot", "4"});
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_EQ(terminal_.secretsRead, 2);
  EXPECT_TRUE(ReadDrive().userPasswords[3].Registered());

  // The two entries differ only in the case of the last letter, so the comparison has to be exact.
  terminal_.secrets = {"typed secret", "typed secreT"};
  result = OnDrive({"add", "password"});
  EXPECT_EQ(result.code, kExitUsage);
  EXPECT_THAT(result.err, HasSubstr("differ"));
}

TEST_F(CliTest, TheDialogRulesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string in;
    int code;
  };
  const std::string comment121(121, 'c');
  // Several cases leave out --yes and still expect a usage error rather than a refusal, so the
  // rules are checked before any question is asked. Two of them depend on context: --auto-reset is
  // refused here without --days, and --read-only without the setting that offers it. Both are
  // accepted in the settings test below.
  const Case cases[] = {
      {{"--yes", "add", "password", "--password-stdin"}, "short\n", kExitUsage},
      {{"--yes", "add", "password", "--password-stdin"}, "caf\xC3\xA9 au lait\n", kExitUsage},
      {{"--yes", "add", "password"}, "", kExitUsage},                   // no terminal, no --password-stdin
      {{"add", "password", "--password", "abcdefgh"}, "", kExitUsage},  // never on the command line
      {{"add", "password", "--days", "0", "--password-stdin"}, "abcdefgh\n", kExitUsage},
      {{"add", "password", "--days", "1097", "--password-stdin"}, "abcdefgh\n", kExitUsage},
      {{"add", "password", "--auto-reset", "--password-stdin"}, "abcdefgh\n", kExitUsage},
      {{"add", "password", "--read-only", "--password-stdin"}, "abcdefgh\n", kExitUsage},
      {{"add", "password", "--comment", comment121, "--password-stdin"}, "abcdefgh\n", kExitUsage},
      {{"add", "password", "--slot", "21", "--password-stdin"}, "abcdefgh\n", kExitUsage},
      {{"add", "key"}, "", kExitUsage},
      {{"--virtual-card", "3", "keys"}, "", kExitUsage},
  };
  for (const Case& c : cases) {
    // OnDrive would supply the virtual drive whose absence the last case is about, so that case
    // goes through Run. It is recognised by its first argument, which a new case of this kind must
    // also put first.
    const bool onDrive = c.args.front() != "--virtual-card";
    const Result result = onDrive ? OnDrive(c.args, c.in) : Run(c.args, c.in);
    EXPECT_EQ(result.code, c.code) << c.args.back() << ": " << result.err;
    EXPECT_FALSE(result.err.empty());
  }
  // One check after the loop covers every case: had any of them registered a password without
  // --slot, slot 1 would be taken.
  EXPECT_FALSE(ReadDrive().userPasswords[0].Registered());
}

TEST_F(CliTest, SettingsOfferTheReadOnlyAndAdminOptions) {
  WriteSettings("[Setting]\nReadOnly=1\nAdmin=1\n");
  // The settings make the option available, so breaking the first-key rule is a refusal here and
  // not a usage error.
  Result result = OnDrive({"--yes", "add", "password", "--no-admin", "--password-stdin"}, "first key\n");
  EXPECT_EQ(result.code, kExitRefused);  // the first key is always an administrator key
  result = OnDrive({"--yes", "add", "password", "--read-only", "--password-stdin"}, "first key\n");
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  // Works without --yes because the lock has already begun and the first key has no period. With
  // that key in place, a 30-day key does not leave every key expiring.
  result =
      OnDrive({"add", "password", "--no-admin", "--days", "30", "--auto-reset", "--password-stdin"}, "second key\n");
  ASSERT_EQ(result.code, kExitSuccess) << result.err;

  const nlohmann::json keys = Json({"keys"});
  ASSERT_EQ(keys["userPasswords"].size(), 2u);
  EXPECT_EQ(keys["userPasswords"][0]["readOnly"], true);
  EXPECT_EQ(keys["userPasswords"][1]["admin"], false);
  EXPECT_EQ(keys["userPasswords"][1]["autoReset"], true);
  EXPECT_TRUE(keys["userPasswords"][1]["expires"].is_number());
}

TEST_F(CliTest, ACardWithinTheWindowWithALiveCountdown) {
  Result result = OnDrive({"--virtual-card", "12", "--yes", "add", "card", "--comment", "badge"});
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  // Compares the full output to fix the order of the steps. With --virtual-card 12 the countdown
  // prints 60 and 50 and ends before 40, so the wait stops when the card is detected instead of
  // running out.
  EXPECT_EQ(result.out,
            "Register the unlock key and begin security lock.\n"
            "Put the IC card on the SSD.\n"
            "Time Left : 60 second\n"
            "Time Left : 50 second\n"
            "New IC card is detected.\n"
            "Successfully set the IC Card.\n");
  EXPECT_EQ(Json({"keys"})["cards"][0]["comment"], "badge");

  // Without --virtual-card no card ever arrives, so the countdown runs down to 0 and the command
  // is refused. It needs no --yes because the lock is already on.
  result = OnDrive({"add", "card"});
  EXPECT_EQ(result.code, kExitRefused);
  EXPECT_THAT(result.out, HasSubstr("Time Left : 0 second\nTimeout\n"));
}

TEST_F(CliTest, AnAccessPointIsTestedBeforeItIsRegistered) {
  // The password is tried against the access point first, so a wrong one is refused before
  // anything is stored.
  Result result = OnDrive({"--yes", "add", "ap", "--ssid", "office-5g", "--password-stdin"}, "wrong password\n");
  EXPECT_EQ(result.code, kExitRefused);
  EXPECT_THAT(result.out, HasSubstr("office-5g"));
  EXPECT_THAT(result.err, HasSubstr("Incorrect password."));

  result =
      OnDrive({"--yes", "add", "ap", "--ssid", "office-5g", "--password-stdin", "--slot", "5"}, "demo-office-pass\n");
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  // The JSON list holds registered entries only, so the single access point is element 0 although
  // its slot is 5. Arrays in the stored state are indexed by slot instead.
  const nlohmann::json ap = Json({"keys"})["accessPoints"][0];
  EXPECT_EQ(ap["slot"], 5);
  EXPECT_EQ(ap["ssid"], "office-5g");
  EXPECT_EQ(ap["hasPassword"], true);

  // Without a terminal the access point must be named.
  result = OnDrive({"add", "ap"});
  EXPECT_EQ(result.code, kExitUsage);

  // More than the drive's 32 bytes would always fail the test: refused before it is sent.
  result = OnDrive({"--yes", "add", "ap", "--ssid", "warehouse", "--password-stdin"}, std::string(33, 'w') + "\n");
  EXPECT_EQ(result.code, kExitUsage);
  EXPECT_THAT(result.err, HasSubstr("At most 32 half-width characters"));
  // Shows that the length rule refused the 33 characters, and not a failed connection test, which
  // would have reported an incorrect password.
  EXPECT_THAT(result.err, Not(HasSubstr("Incorrect password.")));
}

TEST_F(CliTest, AnotherToolsLockKeepsItsLastKind) {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  // 7 << 2 is 0x1C, which makes the flags 0x9C. The same 7 is set as unlockLevel below, so change
  // the two together.
  state.userPasswords[0].flags = 0x80 | (7 << 2);
  state.userPasswords[0].password = "someone's";
  state.security.enabled = true;
  state.security.masterSet = true;
  state.security.masterSetByOtherTool = true;
  state.security.masterPassword = "another tool";
  state.security.unlockLevel = 7;
  state.security.leMode = false;
  // The state must be written before the first command, because OnDrive creates a new demo drive
  // when the file does not exist.
  WriteDrive(state);

  Result result = OnDrive({"keys"});
  EXPECT_EQ(result.code, kExitRefused);
  EXPECT_EQ(result.err, Catalogue("ID_FAIL_MPW_SET") + "\n");
  // Listing keys is refused on such a drive, but status still works and names the reason as a
  // state.
  EXPECT_EQ(Json({"status"})["state"], "master-password-by-other-tool");

  // --yes answers questions but does not lift rules: the only key stays, as the stored state
  // confirms.
  result = OnDrive({"--yes", "clear", "all"});
  EXPECT_EQ(result.code, kExitRefused);
  EXPECT_THAT(result.err, HasSubstr("Cant delete the last item."));
  EXPECT_TRUE(ReadDrive().userPasswords[0].Registered());
}

TEST_F(CliTest, ALockedDriveOnlyReportsItsState) {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  state.security.enabled = true;
  state.security.locked = true;
  state.security.masterSet = true;
  state.security.leMode = true;
  WriteDrive(state);
  // Reading and changing commands are mixed on purpose. The changing ones carry --yes, so the
  // refusal can only come from the lock and not from an unanswered question.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"keys"},
                                                                                    {"comment", "show"},
                                                                                    {"log", "save", "x.log"},
                                                                                    {"--yes", "log", "delete"},
                                                                                    {"--yes", "clear", "all"}}) {
    const Result result = OnDrive(args);
    EXPECT_EQ(result.code, kExitRefused) << args.front();
    EXPECT_EQ(result.err, "No operation while locked\n");
  }
  EXPECT_EQ(Json({"status"})["state"], "locked");
}

TEST_F(CliTest, CommentAndLog) {
  Result result = OnDrive({"comment", "set", "first line\nsecond line"});
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_EQ(result.out, "Successfully set the comment.\n");
  // The line break inside the comment survives storage, and show adds one more at the end.
  EXPECT_EQ(OnDrive({"comment", "show"}).out, "first line\nsecond line\n");
  EXPECT_EQ(OnDrive({"comment", "set", std::string(361, 'x')}).code, kExitUsage);

  const std::string log = (folder_ / "security.log").string();
  result = OnDrive({"log", "save", log});
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  // Binary mode keeps the bytes as written. In text mode Windows would turn \r\n into \n, and the
  // line-end check below would fail.
  std::ifstream in(log, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named text instead of reading the file.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The saved log starts with the UTF-8 byte order mark.
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF"));
  EXPECT_THAT(text, HasSubstr(" : LOG_EVENT_POR\r\n"));

  // The parent folder does not exist and is not created, so saving fails with the general error
  // code and not a usage error.
  result = OnDrive({"log", "save", (folder_ / "missing" / "x.log").string()});
  EXPECT_EQ(result.code, kExitError);
  EXPECT_THAT(result.err, HasSubstr(Catalogue("ID_FAIL_SAVE_FILE")));
}

TEST_F(CliTest, DeletingTheLogIsTheAdministratorsChoiceAndAsksFirst) {
  // Without the setting even --yes is refused, and the message names the setting that an
  // administrator has to change.
  Result result = OnDrive({"--yes", "log", "delete"});
  EXPECT_EQ(result.code, kExitRefused);
  EXPECT_THAT(result.err, HasSubstr("DeleteLog=1"));

  // Makes sure there is something to delete; otherwise the final check for an empty log would
  // prove nothing.
  ASSERT_FALSE(ReadDrive().log.empty());
  WriteSettings("[Setting]\nDeleteLog=1\n");
  // The setting permits the deletion but does not confirm it. The question is printed, nobody
  // answers, and the log must still be there afterwards.
  result = OnDrive({"log", "delete"});
  EXPECT_EQ(result.code, kExitRefused);
  EXPECT_THAT(result.out, HasSubstr(Catalogue("ID_RECONFIRM_LOG_DELETE")));
  EXPECT_THAT(result.err, HasSubstr("--yes"));
  EXPECT_FALSE(ReadDrive().log.empty());

  result = OnDrive({"--yes", "log", "delete"});
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_THAT(result.out, HasSubstr(Catalogue("ID_SUCCESS_DELETE_LOG")));
  EXPECT_TRUE(ReadDrive().log.empty());
}

// A registration that would leave every key with an effective period is refused without --yes: the
// drive could no longer be unlocked once the last key expires.
TEST_F(CliTest, AKeyThatWouldLeaveEveryKeyExpiringNeedsYes) {
  const std::string unlocked = "can no longer be unlocked";
  // --yes lets the registration through, but the warning is still printed, so the user learns of
  // the risk either way.
  Result result = OnDrive({"--yes", "add", "password", "--days", "30", "--password-stdin"}, "first of all\n");
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_THAT(result.out, HasSubstr(unlocked));
  EXPECT_THAT(result.out, Not(HasSubstr(Catalogue("ID_ALLKEY_HAVE_EXPIRE_DATE_MSG1"))));  // said once, before

  // The existing key runs for 30 days and this one for 10, so none would be left without an end.
  // The refusal must also leave slot 2 empty.
  result = OnDrive({"add", "password", "--days", "10", "--password-stdin"}, "second one\n");
  EXPECT_EQ(result.code, kExitRefused);
  EXPECT_THAT(result.out, HasSubstr(unlocked));
  EXPECT_THAT(result.err, HasSubstr("--yes"));
  EXPECT_FALSE(ReadDrive().userPasswords[1].Registered());

  // A key without a period is not asked about, and after it neither is one with a period.
  result = OnDrive({"add", "password", "--password-stdin"}, "forever key\n");
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  // Repeats the command refused above. It passes now because the key just added has no period, so
  // one key remains that never expires.
  result = OnDrive({"add", "password", "--days", "10", "--password-stdin"}, "second one\n");
  ASSERT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_THAT(result.out, Not(HasSubstr(unlocked)));
}

TEST_F(CliTest, DrivesThatAreMissingUnusableOrTooMany) {
  // No drive file that can be read.
  std::ofstream(drive_) << "not a drive";
  Result result = OnDrive({"status"});
  EXPECT_EQ(result.code, kExitNoDrive);
  std::ifstream kept(drive_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a drive");  // never overwritten

  // The machine's drives: none, then two.
  auto bus = virt::VirtualBus::Create();
  // The lambda holds its own shared pointer to the bus, so it stays alive with the function and
  // the drives attached further down are seen by later runs.
  systemEnvironment_ = [bus] { return bus->Environment(); };
  result = Run({"status"});
  EXPECT_EQ(result.code, kExitNoDrive);
  EXPECT_THAT(result.err, HasSubstr("Connect the SSD."));
  // An empty listing is a listing: it says why on standard error, and JSON stays a plain document.
  result = Run({"drives"});
  EXPECT_EQ(result.code, kExitSuccess);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Connect the SSD.\nNo supported drive was found.\n");
  result = Run({"--json", "drives"});
  EXPECT_EQ(result.code, kExitSuccess);
  EXPECT_EQ(result.out, "{\n  \"schemaVersion\": 1,\n  \"drives\": []\n}\n");
  EXPECT_EQ(result.err, "");

  // The same empty listing becomes a permission error once an access problem is known, because
  // drives may be present but out of reach. CAP_SYS_RAWIO is the Linux capability for raw device
  // access.
  accessProblems_ = [](const std::vector<DriveInfo>&) { return std::vector<std::string>{"needs CAP_SYS_RAWIO"}; };
  result = Run({"drives"});
  EXPECT_EQ(result.code, kExitPermission);
  EXPECT_THAT(result.err, HasSubstr("CAP_SYS_RAWIO"));
  // Clears the problem again so that the runs below depend on the attached drives alone.
  accessProblems_ = [](const std::vector<DriveInfo>&) { return std::vector<std::string>{}; };

  // Attaches disk 1 as E and disk 3 as F. The numbers leave a gap, so selecting 3 has to match the
  // disk number and not a position in the list.
  for (int disk : {1, 3}) {
    vdrive::DriveState state = vdrive::DemoVendorDrive();
    state.presentation.diskNumber = disk;
    state.presentation.driveLetters = disk == 1 ? "E" : "F";
    vdrive::VirtualDriveOptions options;
    options.clock = &clock_;
    auto drive = std::make_shared<vdrive::VirtualDrive>(state, options);
    vdrive::AttachToBus(*bus, "disk" + std::to_string(disk), drive);
  }
  // With two candidates and no --drive the tool does not pick one; the error lists both captions
  // so the user can choose.
  result = Run({"status"});
  EXPECT_EQ(result.code, kExitNoDrive);
  EXPECT_THAT(result.err, HasSubstr("Disk:1=Corvantix/QV-DKL (E:)"));
  EXPECT_THAT(result.err, HasSubstr("Disk:3=Corvantix/QV-DKL (F:)"));
  EXPECT_EQ(Run({"--drive", "3", "status"}).code, kExitSuccess);
  // A drive can also be named by its letter, and lower case is accepted.
  EXPECT_EQ(Run({"--drive", "f:", "status"}).code, kExitSuccess);
  EXPECT_EQ(Run({"--drive", "7", "status"}).code, kExitNoDrive);
}

TEST_F(CliTest, ASiblingToolOrAnotherInstanceStopsEveryCommandBeforeItTouchesADrive) {
  {
    // The locks last as long as these two objects. The block releases them before the next case,
    // which would otherwise be stopped by the sibling tools instead of its own name.
    const auto setting = locks_->Hold("Setting_Mutex");
    const auto bulk = locks_->Hold("BulkRegister_Mutex");
    ASSERT_TRUE(setting && bulk);
    const Result result = OnDrive({"keys"});
    EXPECT_EQ(result.code, kExitBusy);
    EXPECT_EQ(result.out, "");
    // Both blockers are reported in one run and in this order, so the check must not stop at the
    // first one it finds.
    EXPECT_EQ(result.err,
              Catalogue("ID_CANNOT_RUN_WITH_SETTING") + "\n" + Catalogue("ID_CANNOT_RUN_WITH_BULKREG") + "\n");
    EXPECT_FALSE(std::filesystem::exists(drive_)) << "no drive was opened, not even a virtual one";
    EXPECT_EQ(Run({"--version"}).code, kExitSuccess) << "help and version need no lock";
  }
  {
    // This time the tool's own name is taken, as by a second instance, and even the plain drives
    // listing is stopped.
    const auto other = locks_->Hold(kToolLockName);
    const Result result = OnDrive({"drives"});
    EXPECT_EQ(result.code, kExitBusy);
    EXPECT_THAT(result.err, HasSubstr(Catalogue("ID_ERR_MULTI1")));
  }

  // Alone, the command holds the tool's name while it runs and lets it go at the end.
  bool heldWhileAsking = false;
  terminal_.interactive = true;
  terminal_.lines = {"y"};
  terminal_.secrets = {"typed secret", "typed secret"};
  // The callback runs while the question is waiting for its answer, the one moment a test can
  // observe the lock in the middle of a command.
  terminal_.onReadLine = [&] { heldWhileAsking = locks_->IsPresent(kToolLockName); };
  const Result result = OnDrive({"add", "password"});
  EXPECT_EQ(result.code, kExitSuccess) << result.err;
  EXPECT_TRUE(heldWhileAsking);
  EXPECT_FALSE(locks_->IsPresent(kToolLockName));
}

TEST_F(CliTest, HelpAndVersion) {
  Result result = Run({"--help"});
  EXPECT_EQ(result.code, kExitSuccess);
  EXPECT_THAT(result.out, HasSubstr("--virtual-drive"));
  // An empty command line is a usage error, unlike an explicit request for help.
  EXPECT_EQ(Run({}).code, kExitUsage);
}

}  // namespace
}  // namespace rle::clitest
