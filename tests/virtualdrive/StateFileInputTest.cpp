// The state file as outside input: broken content, odd files, modes, links and a second process.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "support/Clock.h"
#include "virtualdrive/StateFile.h"
#include "virtualdrive/VirtualDriveFactory.h"

namespace rle::vdrive {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drops the file type and keeps the permission bits, so 0100600 becomes 0600. The zeroed struct
// makes a failed stat give 0. A link is followed, so the mode is that of its target.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Gives each test its own directory, named after the test, and a path in it where no file exists
// yet. Tests either write that file themselves or let the loader create it.
class StateFileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("rle-vinput-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // An interrupted run may have left files here, and an old drive.json would turn a "create"
    // test into a "load" test.
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "drive.json").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  VirtualDriveOptions Options() {
    VirtualDriveOptions options;
    // Options hold a pointer to the fixture's clock, so a drive made with them must be gone before
    // the fixture is.
    options.clock = &clock;
    options.wallClockStart = 1756684800;
    return options;
  }
  json DemoJson() {
    DriveState state = DemoVendorDrive();
    // Slot 0 needs a registered key with a known password: the cases below spoil its fields and
    // search the errors for that text.
    state.userPasswords[0].flags = kKeyRegistered;
    state.userPasswords[0].password = "TopSecret1";
    return json::parse(StateToJsonText(state));
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // loader opens it.
  void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  FakeClock clock{FakeClock::Mode::Manual};
  fs::path dir;
  std::string path;
};

TEST_F(StateFileInputTest, EveryFieldIsCheckedAndNamedNeverQuoted) {
  // An empty named means that the value is acceptable and the drive must load.
  struct Case {
    std::string pointer;  // JSON pointer of the field to spoil
    json value;
    std::string named;  // expected in the error
  };
  // Several values catch a check made too late. 4294967299 is 2^32 + 3 and would become the valid
  // slot 3 if cut to 32 bits first; 256 would become 0 in a byte. The clock offset fits a signed
  // 64-bit number, so only a narrower limit can refuse it. The model text is given its length of 6
  // because a plain C string would end at the zero byte.
  const Case cases[] = {
      {"/userPasswords/0/slot", 4294967299ull, "userPasswords[].slot is out of range"},
      {"/userPasswords/0/slot", 3, ""},  // fine
      {"/security/unlockLevel", 300, "security.unlockLevel is out of range"},
      {"/presentation/diskNumber", 1e300, "presentation.diskNumber is not a whole number"},
      {"/presentation/diskNumber", -5, "presentation.diskNumber is out of range"},
      {"/clockOffsetSeconds", 9223372036854775000ll, "clockOffsetSeconds is out of range"},
      {"/security/enabled", 1, "security.enabled is not true or false"},
      {"/presentation/serial", {{"hex", "ff1b5b32"}}, "presentation.serial is not valid UTF-8"},
      {"/presentation/model", 12, "presentation.model is not a text"},
      {"/userPasswords/0/password", {{"hex", "zz"}}, "userPasswords[].password is not valid hex"},
      {"/userPasswords/0/flags", 256, "userPasswords[].flags is out of range"},
      {"/accessPoints", "none", "accessPoints is not a list"},
      {"/log/0", json::array({1, "soon"}), "log[].time is not a whole number"},
      {"/family", "TopSecret1", "family is neither vendor nor direct"},
      {"/userPasswords/0/password", {{"hex", "abc"}}, "userPasswords[].password is not valid hex"},
      {"/userPasswords/0/password", {{"hex", "4A4b"}}, ""},  // either case of hex digit
      {"/presentation/model", std::string("QV\0DKL", 6), "presentation.model holds a zero byte"},
      {"/userPasswords/0/flags", 0x1C, "flags lacks the registered bit"},
      {"/userPasswords/0", "TopSecret1", "is not an object"},
      {"/security", 5, "security is not an object"},
      {"/accessPointsInRange/0", 7, "is not an object"},
      {"/accessPointsInRange", json::array(), ""},
      {"/log", json::array(), ""},
  };
  for (const Case& c : cases) {
    // A fresh document for each case keeps one spoiled field from hiding the next.
    json root = DemoJson();
    root[json::json_pointer(c.pointer)] = c.value;
    const std::string text = root.dump(1);
    Write(text);
    const LoadedDrive loaded = LoadOrCreateVirtualDrive(path, Options());
    // An accepted file is rewritten with a new log entry, so the comparison of bytes below applies
    // to refused files only.
    if (c.named.empty()) {
      EXPECT_TRUE(loaded.drive) << c.pointer << ": " << loaded.error;
      continue;
    }
    EXPECT_FALSE(loaded.drive) << c.pointer;
    EXPECT_NE(loaded.error.find(c.named), std::string::npos) << loaded.error;
    // The password is in most of the spoiled files, and one case also puts it in family, where an
    // error that quotes the bad value would show it.
    EXPECT_EQ(loaded.error.find("TopSecret1"), std::string::npos) << "never a value: " << loaded.error;
    // The JSON library puts this marker in its own messages, so finding it would mean that one was
    // passed on as it was.
    EXPECT_EQ(loaded.error.find("json.exception"), std::string::npos) << loaded.error;
    EXPECT_EQ(Slurp(path), text) << "refused untouched: " << c.pointer;
  }
}

// Lists the drive could not hold, and a slot given twice, are refused like a bad field.
TEST_F(StateFileInputTest, ListsBeyondTheDrivesRoomAndRepeatedSlotsAreRefused) {
  json demo = DemoJson();
  // The first case copies entry 0, which must exist.
  ASSERT_FALSE(demo["accessPointsInRange"].empty());
  const std::pair<std::string, std::function<void(json&)>> cases[] = {
      {"accessPointsInRange holds more than 64 entries",
       [](json& root) {
         const json entry = root["accessPointsInRange"][0];
         root["accessPointsInRange"] = json::array();
         // Counting from 0 to 64 inclusive makes 65 entries, one more than the limit.
         for (int i = 0; i <= 64; ++i) root["accessPointsInRange"].push_back(entry);
       }},
      {"log is longer than the drive holds",
       [](json& root) {
         root["log"] = json::array();
         // Again one too many: kLogCapacity + 1 well-formed entries, so that the length is the
         // only reason to refuse.
         for (std::size_t i = 0; i <= kLogCapacity; ++i) root["log"].push_back(json::array({1, 1756684800}));
       }},
      {"log[] is not [code, time]", [](json& root) { root["log"] = json::array({json::array({1})}); }},
      {"userPasswords[].slot is repeated",
       [](json& root) { root["userPasswords"].push_back(root["userPasswords"][0]); }},
  };
  for (const auto& [named, spoil] : cases) {
    json root = demo;
    spoil(root);
    Write(root.dump());
    const LoadedDrive loaded = LoadOrCreateVirtualDrive(path, Options());
    EXPECT_FALSE(loaded.drive) << named;
    EXPECT_NE(loaded.error.find(named), std::string::npos) << loaded.error;
  }
}

TEST_F(StateFileInputTest, UnknownFieldsSurviveAChange) {
  json root = DemoJson();
  root["futureFeature"] = {{"enabled", true}};
  // One unknown field sits at the top level and one inside a known object, as the two could be
  // lost separately.
  root["security"]["futureFlag"] = 7;
  Write(root.dump(1));
  {
    const LoadedDrive loaded = LoadOrCreateVirtualDrive(path, Options());  // logs power-on: a write
    ASSERT_TRUE(loaded.drive) << loaded.error;
  }
  // Read only after the block above has released the drive. The longer log proves that the file
  // was written again, so the unknown fields passed through the drive and did not just stay on
  // disk.
  const json after = json::parse(Slurp(path));
  EXPECT_EQ(after["futureFeature"], root["futureFeature"]);
  EXPECT_EQ(after["security"]["futureFlag"], 7);
  EXPECT_GT(after["log"].size(), root["log"].size()) << "and the change itself was kept";
}

TEST_F(StateFileInputTest, UnknownFieldsOfAnEntryStayWithItsKeyAndGoWithIt) {
  json root = DemoJson();
  root["userPasswords"][0]["futureHint"] = "kept";
  root["accessPointsInRange"][0]["futureBand"] = 5;
  root["presentation"]["busType"] = 1;
  DriveState state;
  std::string error;
  // Goes through text and state alone, so no loader adds log entries or touches a file.
  ASSERT_TRUE(StateFromJsonText(root.dump(), state, error)) << error;
  state.presentation.busType = 7;  // a known field changed by this run is written as it is now
  json saved = json::parse(StateToJsonText(state));
  EXPECT_EQ(saved["userPasswords"][0]["futureHint"], "kept");
  EXPECT_EQ(saved["accessPointsInRange"][0]["futureBand"], 5);
  EXPECT_EQ(saved["presentation"]["busType"], 7);

  // Replacing the whole entry also drops what the old key carried, so the new key does not inherit
  // its hint.
  state.userPasswords[0] = {};  // deleted, then a new key in the same slot
  state.userPasswords[0].flags = kKeyRegistered;
  state.userPasswords[0].password = "Another1";
  saved = json::parse(StateToJsonText(state));
  EXPECT_FALSE(saved["userPasswords"][0].contains("futureHint"));
}

TEST_F(StateFileInputTest, DeeplyNestedUnknownFieldsAreRefusedNotACrash) {
  json root = DemoJson();
  root["futureFeature"] = "x";
  std::string text = root.dump();
  // The nesting is spliced in as text, replacing the three characters of "x" with its quotes. Code
  // that recursed through 200000 levels could run out of stack, so the limit has to act before
  // that.
  const std::string nested = std::string(200000, '[') + std::string(200000, ']');
  text.replace(text.find("\"x\""), 3, nested);
  Write(text);
  const LoadedDrive loaded = LoadOrCreateVirtualDrive(path, Options());
  EXPECT_FALSE(loaded.drive);
  EXPECT_NE(loaded.error.find("nests deeper than 64 levels"), std::string::npos) << loaded.error;
  EXPECT_EQ(Slurp(path), text);

  // With the root object around them, 60 arrays make 61 levels, which is within the limit of 64.
  root["futureFeature"] = json::parse(std::string(60, '[') + std::string(60, ']'));
  Write(root.dump());
  EXPECT_TRUE(LoadOrCreateVirtualDrive(path, Options()).drive) << "moderate nesting is kept as before";
}

TEST_F(StateFileInputTest, OnlySmallRegularFilesAreRead) {
  std::string error;
  DriveState state;
  // This device never reaches an end, so the type has to be checked before reading the content.
  EXPECT_FALSE(LoadStateFile("/dev/zero", state, error));
  EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
  const std::string fifo = (dir / "pipe").string();
  // Opening a pipe for reading normally blocks until a writer appears, and here none does.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LoadStateFile(fifo, state, error)) << "and did not hang";
  for (const std::string& odd : {fifo, std::string("/dev/zero"), dir.string()}) {
    const LoadedDrive loaded = LoadOrCreateVirtualDrive(odd, Options());
    EXPECT_FALSE(loaded.drive) << odd;
    EXPECT_NE(loaded.error.find("is not a regular file"), std::string::npos) << loaded.error;
  }
  // The one entry is the pipe itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1) << "no lock file was made beside them";
  {
    std::ofstream big(path, std::ios::binary);
    big << "{\"format\":\"registerle-virtual-drive\",\"comment\":\"";
    // The filler alone is as long as the limit, so the text around it takes the file over.
    big << std::string(kMaxStateFileBytes, 'x') << "\"}";
  }
  EXPECT_FALSE(LoadStateFile(path, state, error));
  EXPECT_NE(error.find("is larger than"), std::string::npos) << error;
}

TEST_F(StateFileInputTest, ThePasswordsFileStaysOwnerOnly) {
  {
    const LoadedDrive created = LoadOrCreateVirtualDrive(path, Options());
    ASSERT_TRUE(created.drive) << created.error;
  }
  EXPECT_EQ(ModeOf(path), 0600u);
  ::chmod(path.c_str(), 0644);
  {
    // The first drive has gone out of scope by now and released the file. Loading writes it again,
    // and that write must bring the mode back from 0644 to 0600.
    const LoadedDrive again = LoadOrCreateVirtualDrive(path, Options());
    ASSERT_TRUE(again.drive) << again.error;
  }
  EXPECT_EQ(ModeOf(path), 0600u) << "a file of passwords never takes a wider mode over";
  ::chmod(path.c_str(), 0444);
  // Taken while the file is read-only, to show that the refused load changes neither content nor
  // mode.
  const std::string before = Slurp(path);
  const LoadedDrive readOnly = LoadOrCreateVirtualDrive(path, Options());
  EXPECT_FALSE(readOnly.drive);
  EXPECT_NE(readOnly.error.find("is read-only"), std::string::npos) << readOnly.error;
  EXPECT_EQ(Slurp(path), before);
  EXPECT_EQ(ModeOf(path), 0444u);
}

TEST_F(StateFileInputTest, ALinkAtTheStateFilesNameIsReplacedNeverWrittenThrough) {
  fs::create_directory(dir / "real");
  const std::string target = (dir / "real" / "drive.json").string();
  // Opening the path for writing would follow the link and create the target, so a target that
  // appears gives such a write away.
  fs::create_symlink(target, path);  // dangling
  {
    const LoadedDrive created = LoadOrCreateVirtualDrive(path, Options());
    ASSERT_TRUE(created.drive) << created.error;
  }
  // symlink_status looks at the name itself. Following links would let the next check pass even if
  // path were still a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(StateFileInputTest, AnAttachedDriveHoldsItsFile) {
  // first has to stay alive while second is tried. Both are in this process, so the hold must also
  // work between two openings by one process.
  const LoadedDrive first = LoadOrCreateVirtualDrive(path, Options());
  ASSERT_TRUE(first.drive) << first.error;
  const LoadedDrive second = LoadOrCreateVirtualDrive(path, Options());
  EXPECT_FALSE(second.drive);
  // busy lets a caller tell a file in use from a damaged one.
  EXPECT_TRUE(second.busy);
  EXPECT_NE(second.error.find("in use by another process"), std::string::npos) << second.error;
}

}  // namespace
}  // namespace rle::vdrive
