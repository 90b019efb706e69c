/*
 * Runs the `diagnose` and `report` commands against drive files that the tests write themselves,
 * then checks exit codes, JSON findings and printed text. A test changes a DriveState, stores it
 * with WriteDrive and only then starts the command through OnDrive, because the command reads the
 * stored file. Diagnose turns the output into a JSON document and Finding picks one entry out of
 * it by check name. Locks held through `locks_` and entries made in `folder_` set up the states
 * that do not come from the drive.
 */
#include <fstream>

#include "CliFixture.h"
#include "app/InstanceGuard.h"
#include "cli/ExitCodes.h"
#include "cli/Terminal.h"
#ifndef _WIN32
#include "support/SharedFolder.h"
#endif

// `registerle diagnose` on virtual drives, with every fault its checks of a served drive name.
namespace rle::clitest {
namespace {

using json = nlohmann::json;

class DiagnoseTest : public CliTest {
 protected:
  // The document and exit code of `diagnose --json` with `extra` options.
  std::pair<int, json> Diagnose(std::vector<std::string> extra = {}) {
    // The fixed words go in front of the caller's options, so {"--virtual-faults", "remove"}
    // becomes `--json diagnose --virtual-faults remove`.
    extra.insert(extra.begin(), {"--json", "diagnose"});
    const Result result = OnDrive(extra);
    EXPECT_TRUE(result.out.ends_with("}\n")) << result.out << result.err;
    // With exceptions switched off, output that is not JSON gives a discarded value instead of
    // ending the test here; the expectation above has then already printed both output streams.
    return {result.code, json::parse(result.out, nullptr, false)};
  }
  // Returns the first finding whose check name matches. If there is none, the test is marked as
  // failed with the whole document in the message, and an empty object comes back.
  static json Finding(const json& document, const std::string& check) {
    for (const json& f : document["findings"])
      if (f["check"] == check) return f;
    ADD_FAILURE() << "no finding " << check << " in " << document.dump(1);
    return json::object();
  }
};

// In each case the drive still answers, so exit code and verdict stay those of a working drive,
// and the unusual state shows only as a warning in its own finding.
TEST_F(DiagnoseTest, AWorkingDriveAndEachStateItCanBeIn) {
  struct Case {
    const char* name;
    std::function<void(vdrive::DriveState&)> change;
    const char* check;
    const char* outcome;
    const char* severity;
  };
  const Case cases[] = {
      {"works", [](vdrive::DriveState&) {}, "drive-answers", "ok", "ok"},
      {"locked",
       [](vdrive::DriveState& s) {
         s.security.enabled = s.security.locked = s.security.masterSet = s.security.leMode = true;
       },
       "lock-state", "locked", "warning"},
      {"master password of another tool",
       [](vdrive::DriveState& s) {
         s.security.enabled = s.security.masterSet = s.security.masterSetByOtherTool = true;
         s.security.masterPassword = "another tool";
         s.security.leMode = false;
       },
       "lock-state", "master-password-by-other-tool", "warning"},
      {"clock before it counts", [](vdrive::DriveState& s) { s.clockOffsetSeconds = -400'000'000; }, "clock", "invalid",
       "warning"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh demo drive, so flags set by one case cannot reach the next.
    vdrive::DriveState state = vdrive::DemoVendorDrive();
    c.change(state);
    WriteDrive(state);
    const auto [code, document] = Diagnose();
    EXPECT_EQ(code, cli::kExitSuccess) << c.name << ": the served drive answers";
    EXPECT_EQ(document["schemaVersion"], 1);
    EXPECT_EQ(document["verdict"], "drive-works") << c.name;
    const json f = Finding(document, c.check);
    EXPECT_EQ(f["outcome"], c.outcome) << c.name;
    EXPECT_EQ(f["severity"], c.severity) << c.name;
    // A warning must come with at least one fix and a text saying why; a finding with severity
    // "ok" is not held to that.
    if (std::string(c.severity) != "ok") {
      EXPECT_FALSE(f["fix"].empty()) << c.name;
      EXPECT_TRUE(f["why"].is_string()) << c.name;
    }
    // The warning must not change how the disk itself is judged: it is still listed as served.
    EXPECT_EQ(Finding(document, "disk")["outcome"], "served") << c.name;
  }
}

// Both fault plans must end in the same verdict and exit code, so a caller need not tell a silent
// drive from one that has gone.
TEST_F(DiagnoseTest, ADriveThatStopsAnsweringIsADriveFailure) {
  for (const char* plan : {"no-reply", "remove"}) {
    WriteDrive(vdrive::DemoVendorDrive());
    const auto [code, document] = Diagnose({"--virtual-faults", plan});
    EXPECT_EQ(code, cli::kExitDriveFailure) << plan;
    EXPECT_EQ(document["verdict"], "drive-failure") << plan;
    const json f = Finding(document, "drive-answers");
    EXPECT_EQ(f["outcome"], "not-answering") << plan;
    // The order of the fixes counts: replugging has to be the first one offered.
    EXPECT_EQ(f["fix"][0], Catalogue("ID_DIAG_FIX_REPLUG")) << plan;
  }
}

// Three runs on one drive file, differing only in which lock is held. Each lock lives in its own
// block and is released at the closing brace, so the second run does not see the first lock and
// the last run sees neither.
TEST_F(DiagnoseTest, ARunningSiblingToolOrInstanceIsTheFindingAndNoDriveIsTouched) {
  WriteDrive(vdrive::DemoVendorDrive());
  {
    // The returned object has to stay in a named variable: a temporary would be destroyed before
    // Diagnose runs.
    const auto setting = locks_->Hold("Setting_Mutex");
    const auto [code, document] = Diagnose();
    EXPECT_EQ(code, cli::kExitBusy);
    EXPECT_EQ(document["verdict"], "busy");
    const json f = Finding(document, "other-tool");
    EXPECT_EQ(f["outcome"], "sibling-tool");
    EXPECT_EQ(f["found"], Catalogue("ID_CANNOT_RUN_WITH_SETTING"));
    // A missing "disk" finding is the evidence that the diagnosis ended before it looked at disks.
    for (const json& finding : document["findings"]) EXPECT_NE(finding["check"], "disk");
  }
  {
    const auto other = locks_->Hold(kToolLockName);
    const auto [code, document] = Diagnose();
    EXPECT_EQ(code, cli::kExitBusy);
    EXPECT_EQ(Finding(document, "other-tool")["outcome"], "another-instance");
  }
  // Once they are gone the diagnosis held this tool's mark only while it ran.
  const auto [code, document] = Diagnose();
  EXPECT_EQ(code, cli::kExitSuccess);
  EXPECT_EQ(Finding(document, "other-tool")["outcome"], "none");
  // Checked after the run, when the tool's own lock must be gone again, or a next start would
  // report another instance.
  EXPECT_FALSE(locks_->IsPresent(kToolLockName));
}

TEST_F(DiagnoseTest, OurDriveThatIsNotServedGetsTheVendorReadThroughItsBus) {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  // This one flag is the only difference from the demo drive, so the rejection below can only come
  // from it.
  state.presentation.removable = false;
  WriteDrive(state);
  const auto [code, document] = Diagnose();
  EXPECT_EQ(code, cli::kExitNoDrive);
  EXPECT_EQ(document["verdict"], "no-drive");
  EXPECT_EQ(Finding(document, "disk")["outcome"], "not-removable");
  EXPECT_EQ(Finding(document, "disk")["found"], Catalogue("ID_DIAG_REJECT_NOT_REMOVABLE"));
  // The drive itself answers the probe: what keeps it off the list is the rule, not the bridge.
  EXPECT_EQ(Finding(document, "vendor-read")["outcome"], "ok");
  // The product ID is a string of four hex digits with leading zeros, not a JSON number.
  EXPECT_EQ(Finding(document, "bridge")["facts"]["usbProductId"], "000E");
}

// On Windows the body is compiled out and the test passes without checking anything.
TEST_F(DiagnoseTest, ALockFileThatCannotBeUsedIsNamedAndNoDriveIsTouched) {
#ifndef _WIN32
  WriteDrive(vdrive::DemoVendorDrive());
  // A directory under the lock file's name cannot be opened for writing even by root, whereas
  // taking away permissions would not stop root.
  std::filesystem::create_directory(folder_ / "locks" / (std::string(kToolLockName) + ".lock"));
  const auto [code, document] = Diagnose();
  EXPECT_EQ(code, cli::kExitBusy);
  const json f = Finding(document, "other-tool");
  EXPECT_EQ(f["outcome"], "lock-unusable");
  // The message has to contain the lock's name, so the user can tell which file is in the way.
  EXPECT_NE(f["found"].get<std::string>().find(kToolLockName), std::string::npos) << f["found"];
  EXPECT_EQ(f["fix"][0], Catalogue("ID_DIAG_FIX_LOCK_FILE"));
  for (const json& finding : document["findings"]) EXPECT_NE(finding["check"], "disk");
#endif
}

TEST_F(DiagnoseTest, TextInTheUsersLanguageWithWhyAndFix) {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  state.clockOffsetSeconds = -400'000'000;
  WriteDrive(state);
  // The clock warning is used because it brings a finding, a reason and a fix into the text, so
  // one run per language covers all three; the summary must be the last line.
  for (const char* language : {"EN", "JA"}) {
    const Result result = OnDrive({"--lang", language, "diagnose"});
    EXPECT_EQ(result.code, cli::kExitSuccess) << result.err;
    EXPECT_NE(result.out.find(Catalogue("ID_DIAG_CLOCK_INVALID")), std::string::npos) << language;
    EXPECT_NE(result.out.find(Catalogue("ID_DIAG_LABEL_FIX") + " " + Catalogue("ID_DIAG_FIX_CLOCK")), std::string::npos)
        << language;
    EXPECT_NE(result.out.find(Catalogue("ID_DIAG_WHY_CLOCK")), std::string::npos) << language;
    EXPECT_TRUE(result.out.ends_with(Catalogue("ID_DIAG_SUMMARY_WORKS") + "\n")) << language;
  }
  // The last round ran in Japanese, so English is set again for whatever runs afterwards in this
  // process.
  SetLanguage("EN");
}

TEST_F(DiagnoseTest, AnUnusableVirtualDriveFileKeepsItsExitCode) {
  // The temporary stream is destroyed at the end of this statement, so the broken text is flushed
  // and the file closed before the command opens it.
  std::ofstream(drive_) << "{ not json";
  const Result result = OnDrive({"diagnose"});
  EXPECT_EQ(result.code, cli::kExitNoDrive);
  // The error goes to standard error alone; standard output stays empty, so a script reading it
  // gets no half result.
  EXPECT_TRUE(result.out.empty());
  EXPECT_FALSE(result.err.empty());
}

}  // namespace
// `registerle report`: the diagnosis, the disks and a trace the user recorded, in one file that keeps no
// password and no whole serial number; an existing file is kept unless --force.
TEST_F(DiagnoseTest, AReportHoldsTheDiagnosisAndTheRecordedTraceWithoutItsSecrets) {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  // A known serial number makes the shortening checkable: only its last four digits, 4455, may
  // appear in the report, after an ellipsis.
  state.presentation.serial = "SN7731904455";
  WriteDrive(state);
  const std::string trace = (folder_ / "session.trace").string();
  const std::string report = (folder_ / "report.json").string();
  // Records the trace that the report takes in later. The password arrives through standard input,
  // and the run must succeed, or there would be no registration in the trace to search for
  // secrets.
  ASSERT_EQ(OnDrive({"--trace", trace, "--yes", "add", "password", "--password-stdin"}, "Zq8secretPw\n").code,
            cli::kExitSuccess);

  const Result saved = OnDrive({"report", report, "--with-trace", trace});
  ASSERT_EQ(saved.code, cli::kExitSuccess) << saved.err;
  // Paths are shown as every message shows them (a backslash doubled).
  EXPECT_EQ(saved.out, "The report was saved to " + cli::Shown(report) + ".\n");
  std::string text;
  {
    std::ifstream file(report);  // closed before the file is replaced below: Windows keeps an open file
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const json document = json::parse(text);
  EXPECT_EQ(document["kind"], "registerle-report");
  EXPECT_EQ(document["diagnosis"]["verdict"], "drive-works");
  // Fatal on a mismatch, because the next line indexes the first disk.
  ASSERT_EQ(document["disks"].size(), 1u);
  EXPECT_EQ(document["disks"][0]["record"]["serial"], "\u20264455");
  EXPECT_GT(document["trace"].size(), 10u);  // the registration's exchanges
  // Searches the raw file text rather than single fields, so a secret is found wherever it sits,
  // as plain text or as hex digits.
  for (const std::string secret : {"Zq8secretPw", "5a7138736563726574507", "SN7731904455", "534e37373331393034343535"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  // The report's trace plays back as the drive: the session that went wrong, reproduced here.
  const Result replayed = Run({"--replay", report, "status"});
  EXPECT_EQ(replayed.code, cli::kExitSuccess) << replayed.err;
  EXPECT_NE(replayed.out.find("\u20264455"), std::string::npos) << replayed.out;

  // Kept unless --force; something that is no trace is refused before anything is written.
  const Result again = OnDrive({"report", report});
  EXPECT_EQ(again.code, cli::kExitRefused);
  EXPECT_EQ(again.err, cli::Shown(report) + " already exists; add --force to replace it.\n");
  const std::string other = (folder_ / "other.json").string();
  // The finished report is offered as the trace here. `--replay` accepts that file, but
  // `--with-trace` does not, and the target must not have been created when the command gives up.
  const Result notTrace = OnDrive({"report", other, "--with-trace", report});
  EXPECT_EQ(notTrace.code, cli::kExitUsage);
  EXPECT_NE(notTrace.err.find("it is no drive trace"), std::string::npos) << notTrace.err;
  EXPECT_FALSE(std::filesystem::exists(other));
  const Result forced = OnDrive({"report", report, "--force"});
  EXPECT_EQ(forced.code, cli::kExitSuccess) << forced.err;
}

#ifndef _WIN32
// What root writes on request never goes through, nor replaces, a link another user planted in a
// shared sticky folder such as /tmp: refused (exit code 4), --force or not.
TEST_F(DiagnoseTest, AFileOntoALinkAnotherUserPlantedIsRefused) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "a second user's link needs root to make";
  WriteDrive(vdrive::DemoVendorDrive());
  const auto victim = folder_ / "victim";
  std::ofstream(victim) << "root's own";
  testing::SharedFolder shared;
  // Fatal if the link cannot be made, since the cases below would then run against an ordinary
  // path.
  ASSERT_TRUE(testing::PlantLinkAs(testing::kNobody, shared.path(), "out", victim));
  const std::string file = (shared.path() / "out").string();
  const std::string refused =
      "Nothing was saved: " + cli::Shown(file) + " is a link that another user made in a shared folder.\n";
  // Without `--force` the plain "already exists" answer comes first; with it the link is
  // recognised. The exit code is the same, so only the message tells the two refusals apart.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"report", file, "--force"}, refused},
      {{"log", "save", file, "--force"}, refused},
      {{"report", file}, cli::Shown(file) + " already exists; add --force to replace it.\n"},
  };
  for (const auto& [args, err] : cases) {
    const Result result = OnDrive(args);
    EXPECT_EQ(result.code, cli::kExitRefused) << args[0];
    EXPECT_EQ(result.err, err);
  }
  // Looked at after all the runs: the unchanged text shows that nothing was written through the
  // link, and the link still being there shows that it was not replaced.
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "root's own");
  EXPECT_TRUE(std::filesystem::is_symlink(file));
}
#endif

}  // namespace rle::clitest
