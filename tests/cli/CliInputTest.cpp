// The command line with broken or hostile input, a failing output and several instances at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/CliFixture.h"
#include "cli/ExitCodes.h"
#include "cli/Terminal.h"
#include "support/InputBounds.h"
#include "trace/TraceLog.h"

namespace rle::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace rle::cli;

TEST_F(CliTest, BadInvocationsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;
  };
  // The last two rows break UTF-8 in different ways: E9 starts a sequence that never continues,
  // and C0 AF is an overlong form of the slash. One reaches the check as an argument of a command,
  // the other as the value of an option.
  const Case cases[] = {
      {{"frobnicate"}, kExitUsage, "Unknown command \"frobnicate\""},
      {{"--virtual-drive", "", "drives"}, kExitUsage, "--virtual-drive needs a file name"},
      {{"--virtual-drive", drive_, "--settings", (folder_ / "none.ini").string(), "drives"},
       kExitUsage,
       "none.ini does not exist"},
#ifdef _WIN32
      {{"--virtual-drive", drive_, "--settings", folder_.string(), "drives"}, kExitUsage, "is not a regular file"},
#else
      {{"--virtual-drive", drive_, "--settings", "/dev/zero", "drives"}, kExitUsage, "is not a regular file"},
#endif
      {{"--virtual-drive", drive_, "comment", "set", "caf\xE9"}, kExitUsage, "not valid UTF-8"},
      {{"--virtual-drive", drive_, "add", "password", "--comment", "\xC0\xAF", "--password-stdin"},
       kExitUsage,
       "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // Standard input holds a usable password throughout, so a missing one cannot be the cause of
    // the refusal.
    const Result result = Run(c.args, "abcdefgh\n");
    EXPECT_EQ(result.code, c.code) << c.said << "\n" << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.said));
  }
  // Global options where people type them.
  const Result late = OnDrive({"keys", "--json"});
  EXPECT_EQ(late.code, kExitSuccess) << late.err;
  EXPECT_TRUE(nlohmann::json::accept(late.out));
}

TEST_F(CliTest, ARaisedStartIsRefusedBeforeAnythingIsRead) {
  secureStart_ = [] { return true; };
  // One command that would write, one that needs no drive and one the parser would reject: all
  // three get the same message, so the check comes before the arguments are looked at.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--virtual-drive", drive_, "comment", "set", "hello"},
        std::vector<std::string>{"--help"}, std::vector<std::string>{"--no-such-option"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.code, kExitRefused) << result.err;
    EXPECT_EQ(result.err,
              "registerle refuses to run with raised privileges (set-user-ID, set-group-ID or a file "
              "capability): only its drive helper may hold one.\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(drive_)) << "the virtual drive was created";
}

#ifndef _WIN32  // FIFOs and device nodes
// Every file the command line reads is refused at once, in one line and with its documented exit
// code, when it is no regular file (never read: a FIFO would wait for a writer, /dev/zero never ends)
// or breaks its size, line or nesting bound; within the bounds it is taken.
TEST_F(CliTest, EveryFileReadIsBoundedAndRefusedInOneLine) {
  // Binary mode keeps the byte counts exact, and the unnamed stream is closed before the path is
  // returned.
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return (folder_ / name).string();
  };
  const auto sparse = [&](const std::string& name, std::size_t size) {
    write(name, "");
    std::filesystem::resize_file(folder_ / name, size);  // past the bound, without writing it
    return (folder_ / name).string();
  };
  // Arrays inside one object: `depth` levels in all.
  const auto nested = [](int depth) {
    // The object is the first level, so depth - 1 arrays follow: nested(3) gives
    // {"type":"note","x":[[]]}.
    return "{\"type\":\"note\",\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // A valid first line, so that the faulty line is the second one, as the expected messages say.
  const std::string header = trace::TraceLog::Header().dump() + "\n";
  const std::string fifo = (folder_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (folder_ / "sub").string();
  std::filesystem::create_directory(folder);

  const std::string bigTrace = sparse("big.jsonl", kMaxTraceFileBytes + 1);
  // The characters around the x's add 8 bytes, so the line breaks the bound by itself, while the
  // file stays a small one.
  const std::string longLine =
      write("long.jsonl", header + "{\"x\":\"" + std::string(kMaxTraceLineBytes, 'x') + "\"}\n");
  const std::string deep = write("deep.jsonl", header + nested(65) + "\n");
  const std::string deepest = write("deepest.jsonl", header + nested(64) + "\n");
  // Starts from a state the loader accepts and adds a field with a marker text. Only the nesting
  // put in place of the marker can then be the reason for a refusal.
  nlohmann::json state = nlohmann::json::parse(vdrive::StateToJsonText(vdrive::DemoVendorDrive()));
  state["futureField"] = "here";
  const auto stateNested = [&](int depth) {  // the state's own object is the first level
    std::string text = state.dump();
    // Six is the length of "here" with its quotes, so the arrays take the place of the whole JSON
    // string.
    text.replace(text.find("\"here\""), 6, std::string(depth - 1, '[') + std::string(depth - 1, ']'));
    return text;
  };
  const std::string deepState = write("deep-state.json", stateNested(65));
  const std::string deepestState = write("deepest-state.json", stateNested(64));

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;
  };
  std::vector<Case> cases;
  // Numbers the report files: each call of `report` names a new one, r1.json, r2.json and so on,
  // which lets the loop further down look for every one of them.
  int reports = 0;
  const auto report = [&](const std::string& trace) {
    return std::vector<std::string>{"--virtual-drive", drive_,
                                    "report",          (folder_ / ("r" + std::to_string(++reports) + ".json")).string(),
                                    "--with-trace",    trace};
  };
  // Each odd path is tried in all four places where a file is named: replay, trace for a report,
  // settings and virtual drive.
  for (const auto& [odd, why] :
       std::vector<std::pair<std::string, std::string>>{{fifo, "is not a regular file"},
                                                        {folder, "is a folder"},
                                                        {"/dev/zero", "is not a regular file"},
                                                        {"/dev/null", "is not a regular file"}}) {
    cases.push_back({{"--replay", odd, "status"}, kExitUsage, "cannot be replayed: it " + why});
    cases.push_back({report(odd), kExitUsage, "cannot be put in the report: it " + why});
    cases.push_back({{"--virtual-drive", drive_, "--settings", odd, "drives"}, kExitUsage, why});
    // Differs from the other three: the code is kExitNoDrive, and a folder too is called no
    // regular file, so `why` is not used here.
    cases.push_back({{"--virtual-drive", odd, "drives"}, kExitNoDrive, "is not a regular file"});
  }
  const std::string tooLarge = "it is larger than " + std::to_string(kMaxTraceFileBytes) + " bytes";
  const std::string tooLong = "it has a line longer than " + std::to_string(kMaxTraceLineBytes) + " bytes (line 2)";
  const std::string tooDeep = "it nests deeper than 64 levels at line 2";
  // Trace files are read by two commands, and both must give the same reason after their own
  // opening words.
  for (const auto& [file, why] :
       std::vector<std::pair<std::string, std::string>>{{bigTrace, tooLarge}, {longLine, tooLong}, {deep, tooDeep}}) {
    cases.push_back({{"--replay", file, "status"}, kExitUsage, "cannot be replayed: " + why});
    cases.push_back({report(file), kExitUsage, "cannot be put in the report: " + why});
  }
  cases.push_back({{"--virtual-drive", drive_, "--settings", sparse("big.ini", kMaxSettingIniBytes + 1), "drives"},
                   kExitUsage,
                   "is larger than " + std::to_string(kMaxSettingIniBytes) + " bytes"});
  cases.push_back({{"--virtual-drive", sparse("big-state.json", kMaxStateFileBytes + 1), "drives"},
                   kExitNoDrive,
                   "is larger than " + std::to_string(kMaxStateFileBytes) + " bytes"});
  cases.push_back({{"--virtual-drive", deepState, "drives"}, kExitNoDrive, "nests deeper than 64 levels"});

  for (const Case& c : cases) {
    const Result result = Run(c.args);
    // Every case has three or more arguments, which these indexes rely on; a new case must keep to
    // that.
    const std::string what = c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args.back();
    EXPECT_EQ(result.code, c.code) << what << "\n" << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.said)) << what;
    // Exactly one line break, so neither a usage text nor a second message may follow the reason.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << what << "\n" << result.err;
  }
  // Has to come before the accepted report below. Up to here `reports` is 7, four odd paths and
  // three broken traces, all refused; the next call makes it 8, and that report is meant to
  // succeed.
  for (int i = 1; i <= reports; ++i)
    EXPECT_FALSE(std::filesystem::exists(folder_ / ("r" + std::to_string(i) + ".json"))) << "nothing written";

  // At the bounds: taken.
  const Result replayed = Run({"--replay", deepest, "drives"});
  // Only the refusal is ruled out; how the replay of such a short trace ends is not checked here.
  EXPECT_THAT(replayed.err, Not(HasSubstr("cannot be replayed"))) << replayed.err;
  const Result reported = Run(report(deepest));
  EXPECT_EQ(reported.code, kExitSuccess) << reported.err;
  EXPECT_EQ(Run({"--virtual-drive", deepestState, "drives"}).code, kExitSuccess);
}
#endif

// A stream whose every write fails, as standard output on a full disk.
class FullBuffer : public std::streambuf {
 protected:
  // The buffer has no room of its own, so each write arrives here, and the end-of-file result puts
  // the stream in its failed state.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST_F(CliTest, AFailedWriteToStandardOutputIsAnError) {
  FullBuffer full;
  std::ostream out(&full);
  std::ostringstream err;
  std::istringstream in;
  // Filled by hand, since Run always collects output in a string stream, which does not fail. The
  // members not set here keep their defaults.
  CliContext context;
  context.in = &in;
  context.out = &out;
  context.err = &err;
  context.terminal = &terminal_;
  context.clock = &clock_;
  context.settingsPath = folder_ / "setting.ini";
  context.localeName = "en_US.UTF-8";
  context.lockSpace = locks_.get();
  const char* argv[] = {"registerle", "--json", "--virtual-drive", drive_.c_str(), "keys"};
  // The drive can be read and the command itself is in order, so the exit code must come from the
  // lost output. The message goes to the error stream, which still works.
  EXPECT_EQ(RunCli(5, argv, context), kExitOutput);
  EXPECT_THAT(err.str(), HasSubstr("cannot write to standard output"));
}

TEST_F(CliTest, DriveTextsReachTheTerminalEscaped) {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  // ESC ]0; sets a terminal's window title, and the BEL character ends the title.
  state.presentation.serial = "SN\x1B]0;owned\x07";
  // ESC [2J clears the screen, and C2 9B is U+009B in UTF-8, a single character that some
  // terminals take for ESC [. The literal is split before 31m because a hex escape would otherwise
  // take in the digits 3 and 1 as well.
  state.comment =
      "line one\nclear\x1B[2J\xC2\x9B"
      "31m";
  state.userPasswords[0].flags = 0x80 | (7 << 2);
  state.userPasswords[0].password = "whatever1";
  state.userPasswords[0].comment = "bell\x07";
  WriteDrive(state);
  // Each of these commands shows some text that comes from the drive, so none may pass a control
  // character through as it is.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"drives"}, {"status"}, {"keys"}, {"comment", "show"}}) {
    const Result result = OnDrive(args);
    EXPECT_EQ(result.code, kExitSuccess) << args[0] << ": " << result.err;
    EXPECT_EQ(result.out.find('\x1B'), std::string::npos) << args[0];
    EXPECT_EQ(result.out.find('\x07'), std::string::npos) << args[0];
    EXPECT_EQ(result.out.find("\xC2\x9B"), std::string::npos) << args[0];
  }
  // The line break in the comment is kept, while other control characters become visible text.
  // U+009B appears as its two bytes, \xC2\x9B, not as one code.
  EXPECT_THAT(OnDrive({"comment", "show"}).out, HasSubstr("line one\nclear\\x1B[2J\\xC2\\x9B31m"));
  EXPECT_THAT(OnDrive({"keys"}).out, HasSubstr("bell\\x07"));
  // Text from the command line gets the same treatment when an error message repeats it.
  const Result wanted = OnDrive({"--drive", "\x1B[31mred", "status"});
  EXPECT_EQ(wanted.code, kExitNoDrive);
  EXPECT_THAT(wanted.err, HasSubstr("\\x1B[31mred"));
  EXPECT_EQ(Shown("a\\b"), "a\\\\b") << "a backslash cannot pass for an escape";
}

TEST_F(CliTest, TheInstalledSettingsAreAPolicyThatGivenSettingsOnlyNarrow) {
  WriteSettings("[Setting]\nICCard=0\nAutoErase=1\n");
  const std::string given = (folder_ / "mine.ini").string();
  // Tries three things against the policy: to bring back cards it hides, to offer read-only, which
  // it does not mention, and to hide passwords, which it leaves alone. Only the last may have an
  // effect.
  std::ofstream(given) << "[Setting]\nICCard=1\nReadOnly=1\nUserPW=0\n";
  const auto withGiven = [&](std::vector<std::string> args) {
    // OnDrive puts the virtual drive in front of this, so both global options stand before the
    // command.
    args.insert(args.begin(), {"--settings", given});
    return OnDrive(args, "abcdefgh\n");
  };
  EXPECT_EQ(withGiven({"--yes", "add", "card"}).code, kExitRefused) << "the policy hides cards";
  const Result readOnly = OnDrive({"--settings", given, "add", "ap", "--read-only", "--ssid", "x"});
  // An option that is not offered is a usage error, whereas a hidden kind of key is a refusal.
  EXPECT_EQ(readOnly.code, kExitUsage);
  EXPECT_THAT(readOnly.err, HasSubstr("read-only"));
  EXPECT_EQ(withGiven({"--yes", "add", "password", "--password-stdin"}).code, kExitRefused)
      << "the given file may hide more";
}

// A kind the policy hides cannot be cleared either: its keys stay on the drive.
TEST_F(CliTest, AHiddenKindIsNotCleared) {
  // Both keys are registered before any setting.ini exists, so nothing hides them yet. The
  // password makes sure that the card is not the drive's only key.
  ASSERT_EQ(OnDrive({"--virtual-card", "1", "--yes", "add", "card", "--comment", "badge"}).code, kExitSuccess);
  ASSERT_EQ(OnDrive({"--yes", "add", "password", "--password-stdin"}, "abcdefgh\n").code, kExitSuccess);
  WriteSettings("[Setting]\nICCard=0\n");
  const Result cleared = OnDrive({"--yes", "clear", "card"});
  EXPECT_EQ(cleared.code, kExitRefused);
  EXPECT_FALSE(cleared.err.empty());
  // The policy must be lifted before counting, because a report leaves hidden cards out and could
  // not show whether the key is still there.
  WriteSettings("[Setting]\nICCard=1\n");
  EXPECT_EQ(Json({"keys"})["cards"].size(), 1u);
}

// What the policy hides stays hidden in every report, text and JSON alike, whichever file hides it.
TEST_F(CliTest, HiddenKindsAndFieldsStayHiddenInEveryReport) {
  // The card, the password with an expiry and the drive's comment are all stored while nothing is
  // hidden; otherwise the reports would have nothing to conceal.
  ASSERT_EQ(OnDrive({"--virtual-card", "1", "--yes", "add", "card", "--comment", "badge"}).code, kExitSuccess);
  ASSERT_EQ(
      OnDrive({"add", "password", "--comment", "alice", "--days", "30", "--password-stdin"}, "correct horse\n").code,
      kExitSuccess);
  ASSERT_EQ(OnDrive({"comment", "set", "secret plans"}).code, kExitSuccess);
  const std::string hiding = "[Setting]\nICCard=0\nAutoErase=0\nReadOnly=0\nSSDComment=0\n";
  const std::string given = (folder_ / "mine.ini").string();
  std::ofstream(given) << hiding;

  // The same text hides things twice, first as the installed file and then through --settings.
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed setting.ini" : "--settings");
    // The second round empties the installed file instead of leaving the first round's text, so
    // only the given file can be doing the hiding.
    WriteSettings(installed ? hiding : "");
    const auto report = [&](std::vector<std::string> args) {
      if (!installed) args.insert(args.begin(), {"--settings", given});
      const Result result = OnDrive(args);
      EXPECT_EQ(result.code, kExitSuccess) << result.err;
      return result.out;
    };

    const nlohmann::json keys = nlohmann::json::parse(report({"--json", "keys"}));
    // A hidden kind has no entry at all. The access points below are not hidden, just none
    // registered, and so appear as an empty list.
    EXPECT_FALSE(keys.contains("cards"));
    ASSERT_EQ(keys["userPasswords"].size(), 1u);
    const nlohmann::json& alice = keys["userPasswords"][0];
    EXPECT_EQ(alice["comment"], "alice");
    // AutoErase=0 must take away every trace of the 30 days set above: both forms of the date and
    // autoReset.
    for (const char* hidden : {"expires", "expiresLocal", "autoReset"}) EXPECT_FALSE(alice.contains(hidden)) << hidden;
    // ReadOnly is an option a setting.ini offers: only the installed file decides whether it shows.
    EXPECT_EQ(alice.contains("readOnly"), !installed);
    EXPECT_TRUE(keys["accessPoints"].empty());

    const nlohmann::json status = nlohmann::json::parse(report({"--json", "status"}));
    // Comparing the whole object also rules out a count of cards, which would give away that one
    // exists.
    EXPECT_EQ(status["keys"], nlohmann::json::parse(R"({"userPasswords":1,"accessPoints":0})"));
    EXPECT_FALSE(status.contains("comment"));

    const std::string text = report({"keys"}) + report({"status"});
    // Looks for the headings from the catalogue as well as for the stored texts, since a heading
    // alone would already tell that something is there.
    for (const std::string& hidden : {Catalogue("ID_IC_CARD"), Catalogue("ID_EXPIRES"), std::string("badge"),
                                      Catalogue("ID_COMMENT_SSD"), std::string("secret plans")})
      EXPECT_THAT(text, Not(HasSubstr(hidden)));
    // Guards against an empty report, which would pass all the checks for missing text.
    EXPECT_THAT(text, HasSubstr("alice"));
  }
}

TEST_F(CliTest, PasswordInputIsBoundedAndNeverEchoed) {
  // Five million characters in one line must end in a usage error, not in a password cut to fit.
  const Result huge = OnDrive({"--yes", "add", "password", "--password-stdin"}, std::string(5'000'000, 'p') + "\n");
  EXPECT_EQ(huge.code, kExitUsage);
  EXPECT_THAT(huge.err, HasSubstr("too long"));

  // There is no line break at all, so reading can only stop because of the bound. The position may
  // go two bytes past it, the room a CR LF takes.
  std::istringstream endless(std::string(100'000, 'q'));
  EXPECT_FALSE(ReadSecretLine(endless));
  EXPECT_LE(endless.tellg(), static_cast<std::streamoff>(kMaxSecretLineBytes + 2)) << "reading stopped at the bound";
  // A secret of exactly the greatest length is accepted: the line ending does not count towards
  // the bound, and the text after it belongs to the next line.
  std::istringstream fine(std::string(kMaxSecretLineBytes, 'r') + "\r\nnext");
  ASSERT_TRUE(ReadSecretLine(fine));

  // --password-stdin at a terminal: typed without echo, like a prompt.
  terminal_.interactive = true;
  // A single entry is enough, and the count below confirms that it is read once, with no request
  // to repeat it.
  terminal_.secrets = {"correct horse"};
  const Result typed = OnDrive({"--yes", "add", "password", "--password-stdin"});
  EXPECT_EQ(typed.code, kExitSuccess) << typed.err;
  EXPECT_EQ(terminal_.secretsRead, 1);
}

TEST_F(CliTest, RefusalsNameTheirReason) {
  const Result ap = OnDrive({"--yes", "add", "ap", "--ssid", "nowhere-net"});
  EXPECT_EQ(ap.code, kExitUsage);
  EXPECT_THAT(ap.err, HasSubstr("No access point \"nowhere-net\""));

  const std::string log = (folder_ / "log.txt").string();
  // A text no saved log would contain, so that a later look at the file tells whether it was
  // replaced.
  std::ofstream(log) << "keep me";
  const Result kept = OnDrive({"log", "save", log});
  EXPECT_EQ(kept.code, kExitRefused);
  EXPECT_THAT(kept.err, HasSubstr("--force"));
  {
    std::ifstream in(log);  // closed again: Windows replaces no file that is open
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  }
  // A log that cannot be read replaces nothing, even with --force.
  const Result unread = OnDrive({"--virtual-faults", "invalid-chunk,command=0x42", "log", "save", log, "--force"});
  EXPECT_EQ(unread.code, kExitDriveFailure);
  EXPECT_THAT(unread.err, HasSubstr("was not written"));
  {
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  }
  // The same command without the fault succeeds, so the refusal above was due to the log and not
  // to the path.
  EXPECT_EQ(OnDrive({"log", "save", log, "--force"}).code, kExitSuccess);

  // At a terminal the person is asked: "no" keeps the file, "yes" replaces it.
  std::ofstream(log, std::ios::trunc) << "keep me";
  terminal_.interactive = true;
  terminal_.lines = {"n"};
  const Result declined = OnDrive({"log", "save", log});
  EXPECT_EQ(declined.code, kExitRefused);
  // Output and errors are joined because the test does not care which of the two carries the
  // question.
  EXPECT_THAT(declined.out + declined.err, HasSubstr("already exists. Replace it?"));
  {
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  }
  terminal_.lines = {"y"};
  EXPECT_EQ(OnDrive({"log", "save", log}).code, kExitSuccess);
  {
    std::ifstream in(log);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  }
  terminal_.interactive = false;

  // The drive's state cannot be written (its folder went away while a question was open).
  terminal_.interactive = true;
  terminal_.lines = {"y"};
  // Typed at a prompt, the password is asked for twice, unlike with --password-stdin.
  terminal_.secrets = {"abcdefgh", "abcdefgh"};
  // The folder disappears when the command reads its answer, after it has opened the drive and
  // before it can save the new key. There is no --yes below, so that the question is asked and
  // this hook runs.
  terminal_.onReadLine = [&] { std::filesystem::remove_all(folder_ / "gone"); };
  std::filesystem::create_directories(folder_ / "gone");
  const std::string vanishing = (folder_ / "gone" / "d.json").string();
  const Result lost = Run({"--virtual-drive", vanishing, "add", "password"});
  // Which failure code it is stays open; what matters is that a key that was not kept is not
  // reported as success, and that the message names the file.
  EXPECT_NE(lost.code, kExitSuccess);
  EXPECT_THAT(lost.err, HasSubstr("could not keep the change"));
  EXPECT_THAT(lost.err, HasSubstr("d.json"));
}

#ifndef _WIN32  // processes made with fork
// Ten processes start the command line at the same instant on one virtual drive: one runs, or
// they run one after another; every one that says it registered a key left that key behind.
TEST_F(CliTest, InstancesStartedTogetherNeverLoseAKey) {
  for (const int count : {2, 10}) {
    std::filesystem::remove(drive_);
    // Creates the drive file anew, so each round starts without keys and the processes compete
    // over a file that exists.
    ASSERT_EQ(OnDrive({"status"}).code, kExitSuccess);
    int gate[2];
    // Nothing is ever written to this pipe. A child's read returns once every copy of the write
    // end is closed, its own included, so closing it in the parent after the last fork releases
    // them all together.
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char byte;
        (void)!::read(gate[0], &byte, 1);  // end of file: everybody goes at once
        // The child leaves through _exit right after this call. A normal return would go on with
        // the parent's test and run the fixture's destructor, which removes the folder all of them
        // share.
        const Result result =
            OnDrive({"--yes", "add", "password", "--password-stdin"}, "password-" + std::to_string(i) + "\n");
        ::_exit(result.code);
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int ran = 0;
    // All children must have ended before the drive is read, or a key still being saved would be
    // missing from the count.
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      // Finding the drive in use is a proper answer, and such a process must not have left a key
      // behind.
      EXPECT_TRUE(code == kExitSuccess || code == kExitBusy) << code;
      ran += code == kExitSuccess;
    }
    EXPECT_GE(ran, 1);
    const vdrive::DriveState state = ReadDrive();
    int keys = 0;
    for (const auto& key : state.userPasswords) keys += key.Registered();
    // If three of ten report success, exactly three keys must be there: fewer means one save
    // overwrote another, more means a process registered a key and still reported that it was
    // busy.
    EXPECT_EQ(keys, ran) << count << " instances";
    EXPECT_EQ(state.security.enabled, keys > 0);
  }
}
#endif

}  // namespace
}  // namespace rle::clitest
