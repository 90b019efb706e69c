// Every flow recorded on the virtual drive: no password in any form reaches the trace, and the
// trace played back as the drive gives the same outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cli/CliFixture.h"
#include "cli/ExitCodes.h"
#include "codec/BlockCodec.h"
#include "trace/TraceLog.h"
#include "virtualdrive/DriveState.h"

namespace rle::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode leaves line ends as they are, so tests that compare the text or cut it at a
  // newline see the bytes on disk. A file that cannot be opened gives an empty string here, not an
  // error.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string HexOf(const std::string& bytes) {
  std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
  return trace::Hex(raw);
}

// Puts a zero byte after each character, which is UTF-16LE for ASCII only: "Tr" becomes the bytes
// 54 00 72 00 before they are turned into hex.
std::string Utf16LeHexOf(const std::string& ascii) {
  std::string bytes;
  // The initializer list appends both characters. A C string would end at the zero and lose it.
  for (char c : ascii) bytes += {c, '\0'};
  return HexOf(bytes);
}

// The decoded key-table images a trace carries (read-data replies, reassembled from their chunks).
std::string DecodedImages(const std::string& traceText, int& images) {
  std::string plain;
  std::istringstream lines(traceText);
  std::string text;
  // The kind of image now being collected, or -1 while no read is under way; chunks are taken only
  // when it is 0 or more.
  int kind = -1;
  std::vector<std::uint8_t> compressed;
  while (std::getline(lines, text)) {
    const nlohmann::json line = nlohmann::json::parse(text);
    // The type is tested first because line is const: looking up a request key that is absent
    // would be undefined behaviour, and other line types need not have one.
    if (line.value("type", "") != "control" || line["request"].value("form", "") != "scsi") continue;
    const std::string cdb = line["request"].value("cdb", "");
    const std::string data = line["request"].value("data", "");
    // A frame beginning 42 starts a new read, with the kind in byte 5, hex digits 10 and 11:
    // "420000000003" gives kind 3. Another frame ends the collection, except one beginning 41,
    // which leaves the chunks gathered so far in place.
    if (cdb.starts_with("e3") && !data.starts_with("41")) {
      kind = data.starts_with("42") && data.size() >= 12 ? std::stoi(data.substr(10, 2), nullptr, 16) : -1;
      compressed.clear();
      continue;
    }
    if (kind < 0 || !cdb.starts_with("e2000000b8")) continue;
    std::vector<std::uint8_t> chunk;
    if (!trace::ParseHex(line["reply"].value("data", ""), chunk) || chunk.empty()) continue;
    // The first byte of a chunk is its header and is not part of the compressed data.
    compressed.insert(compressed.end(), chunk.begin() + 1, chunk.end());
    // The top two bits of the header must be 10 for the last chunk: 0x85 ends the image, while
    // 0x05 and 0xC5 wait for more.
    if ((chunk[0] & 0xC0) != 0x80) continue;
    // Decoded size by kind, since the decoder is given a buffer of the exact size: kind 3 needs
    // 4860 bytes. A 0 marks a kind that is passed over, and the bound in the next test keeps
    // larger kinds from indexing past the table.
    const std::size_t sizes[] = {2940, 0, 3420, 4860, 1220};
    if (kind < 5 && sizes[kind] > 0) {
      std::vector<std::uint8_t> image(sizes[kind]);
      // An image that does not decode is neither added nor counted, so a caller that relies on the
      // text must check the count too.
      if (DecodeExactImage(compressed, image)) {
        plain.append(image.begin(), image.end());
        ++images;
      }
    }
    kind = -1;
  }
  return plain;
}

// One command line with its standard input, without the trace or replay option, which
// RecordAndReplay adds. The name is also the trace's file name, so it must be unique within a
// test: an existing trace file is refused.
struct Flow {
  const char* name;
  std::vector<std::string> args;
  std::string in;
};

class TraceFlowTest : public CliTest {
 protected:
  std::string TracePath(const std::string& name) { return (folder_ / (name + ".jsonl")).string(); }

  // Runs the flow on the drive with a trace, then replays the trace: the same outcome.
  std::string RecordAndReplay(const Flow& flow) {
    std::vector<std::string> args{"--trace", TracePath(flow.name)};
    args.insert(args.end(), flow.args.begin(), flow.args.end());
    const Result recorded = OnDrive(args, flow.in);
    const std::string text = ReadFile(TracePath(flow.name));

    // The card is laid on the virtual drive; in the replay the trace holds its detection.
    std::vector<std::string> replayArgs{"--replay", TracePath(flow.name)};
    // Drops the option together with its value: "--virtual-card 12 --yes add card" is replayed as
    // "--yes add card". The inner increment steps over the value and the loop's own moves on.
    for (std::size_t i = 0; i < flow.args.size(); ++i) {
      if (flow.args[i] == "--virtual-card") {
        ++i;
        continue;
      }
      replayArgs.push_back(flow.args[i]);
    }
    const Result replayed = Run(replayArgs, flow.in);
    EXPECT_EQ(replayed.code, recorded.code) << flow.name << "\n" << replayed.err;
    EXPECT_EQ(replayed.out, recorded.out) << flow.name;
    // Only the recorded run can report that it created a drive, as the replay uses none. That line
    // is taken off before the two error texts are compared in full.
    std::string expectedErr = recorded.err;
    const std::string created = "Created a new virtual drive in " + drive_ + ".\n";
    if (expectedErr.starts_with(created)) expectedErr.erase(0, created.size());
    EXPECT_EQ(replayed.err, expectedErr) << flow.name;
    return text;
  }

  // Every secret the drive holds now.
  void CollectSecrets(std::vector<std::string>& secrets) {
    const vdrive::DriveState state = ReadDrive();
    // Empty passwords must stay out of the list: an empty string is found in every text, so the
    // search for it would always fail the test.
    for (const std::string& s : {state.security.masterPassword, state.security.ataUserPassword})
      if (!s.empty()) secrets.push_back(s);
    for (const auto& key : state.userPasswords)
      if (!key.password.empty()) secrets.push_back(key.password);
    for (const auto& key : state.accessPoints)
      if (!key.password.empty()) secrets.push_back(key.password);
  }

  // Looks for each secret in the trace as plain text, as hex and as UTF-16LE hex, and then as
  // plain text in the decoded images, because compression would hide it from a search of the
  // frames. "Tr4ce-Pass-One" is also tried as "Tr4ce-Pa".
  static void ExpectNoSecret(const std::string& traces, const std::vector<std::string>& secrets) {
    int images = 0;
    const std::string decoded = DecodedImages(traces, images);
    for (const std::string& secret : secrets) {
      SCOPED_TRACE(secret);
      // The whole password, and its first 8 bytes for a part that slipped through.
      for (const std::string& probe : {secret, secret.substr(0, 8)}) {
        EXPECT_THAT(traces, Not(HasSubstr(probe)));
        EXPECT_THAT(traces, Not(HasSubstr(HexOf(probe))));
        EXPECT_THAT(traces, Not(HasSubstr(Utf16LeHexOf(probe))));
        EXPECT_THAT(decoded, Not(HasSubstr(probe)));
      }
    }
  }
};

TEST_F(TraceFlowTest, EveryVendorFlowKeepsItsPasswordsOutAndReplaysAlike) {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  // The drive already knows this network with the same password that the register-ap flow types
  // in.
  state.accessPointsInRange[0].password = "Ap-Secret-9x7";
  WriteDrive(state);
  // The flows run in this order on one drive, each starting from the state the last one left: slot
  // 2 is filled before it is deleted, and clearing everything comes last.
  const std::vector<Flow> flows = {
      {"register-password",
       {"--yes", "add", "password", "--password-stdin", "--comment", "pw-comment-one"},
       "Tr4ce-Pass-One\n"},
      {"register-second", {"--yes", "add", "password", "--slot", "2", "--password-stdin"}, "Tr4ce-Pass-Two\n"},
      {"register-ap", {"--yes", "add", "ap", "--ssid", "office-5g", "--password-stdin"}, "Ap-Secret-9x7\n"},
      {"register-card", {"--virtual-card", "12", "--yes", "add", "card", "--comment", "badge"}, ""},
      {"status", {"status"}, ""},
      {"keys", {"--json", "keys"}, ""},
      {"comment", {"comment", "set", "trace-comment"}, ""},
      {"log", {"log", "save", "--force", (folder_ / "security.log").string()}, ""},
      {"delete", {"--yes", "delete", "password", "--slot", "2"}, ""},
      {"delete-ap", {"--yes", "clear", "ap"}, ""},
      {"lock-end", {"--yes", "clear", "all"}, ""},
  };
  std::string traces;
  // The typed passwords are listed by hand. CollectSecrets adds those found on the drive, such as
  // a master password that no flow types in.
  std::vector<std::string> secrets{"Tr4ce-Pass-One", "Tr4ce-Pass-Two", "Ap-Secret-9x7"};
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    traces += RecordAndReplay(flow);
    // Collected after each flow, because a later one may delete the key and its password with it.
    CollectSecrets(secrets);
    // The name is a char pointer, so one side has to be a std::string; otherwise the addresses
    // would be compared.
    if (flow.name == std::string("register-password")) {
      EXPECT_TRUE(ReadDrive().security.masterSet) << "the lock began, so a master password was sent";
    }
  }
  // Searched once at the end, so that an early trace is also checked for secrets that came up in
  // later flows.
  ExpectNoSecret(traces, secrets);

  // The search does find what is not secret: the comments, in the frames and in the decoded tables.
  int images = 0;
  EXPECT_THAT(traces, HasSubstr(HexOf("trace-comment")));
  EXPECT_THAT(DecodedImages(traces, images), HasSubstr("pw-comment-one"));
  // Without at least one decoded image, the search of the decoded tables would pass with nothing
  // to look at.
  EXPECT_GT(images, 0);
  EXPECT_THAT(traces, HasSubstr("\"rewritten\":true"));
}

TEST_F(TraceFlowTest, AReplayOfAnotherCommandStopsWithTheStep) {
  Result result = OnDrive({"--trace", TracePath("comment"), "comment", "set", "first text"});
  ASSERT_EQ(result.code, cli::kExitSuccess) << result.err;

  // The texts differ from their first letter, f against o. The replay names byte 5 of the frame,
  // the same offset at which DecodedImages finds a kind.
  result = Run({"--replay", TracePath("comment"), "comment", "set", "other text"});
  EXPECT_NE(result.code, cli::kExitSuccess);
  EXPECT_THAT(result.err, HasSubstr("The replay left the trace at step "));
  EXPECT_THAT(result.err, HasSubstr("the trace expects scsi cdb e3"));
  EXPECT_THAT(result.err, HasSubstr("data differs at byte 5"));

  // A trace cut short: the program asks for more than it holds.
  std::string text = ReadFile(TracePath("comment"));
  // Cuts in the middle of the last control line, then back to the newline before it. What remains
  // is whole lines with the last step gone, so the replay runs out instead of failing to parse.
  text.resize(text.rfind("\"type\":\"control\""));
  text.resize(text.rfind('\n') + 1);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // replay opens it.
  std::ofstream(folder_ / "short.jsonl") << text;
  result = Run({"--replay", (folder_ / "short.jsonl").string(), "comment", "set", "first text"});
  EXPECT_NE(result.code, cli::kExitSuccess);
  EXPECT_THAT(result.err, HasSubstr("the trace has nothing more for"));
}

TEST_F(TraceFlowTest, TheTraceFileIsNewAndPrivate) {
  std::ofstream(TracePath("taken")) << "keep me";
  Result result = OnDrive({"--trace", TracePath("taken"), "status"});
  EXPECT_EQ(result.code, cli::kExitError);
  EXPECT_THAT(result.err, HasSubstr("cannot be written"));
  EXPECT_EQ(ReadFile(TracePath("taken")), "keep me");

  result = OnDrive({"--trace", TracePath("fresh"), "status"});
  ASSERT_EQ(result.code, cli::kExitSuccess) << result.err;
#ifndef _WIN32
  // The mask leaves the nine read, write and execute bits, which must come to 0600. Windows has no
  // such mode bits to compare.
  EXPECT_EQ(std::filesystem::status(TracePath("fresh")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  const std::string text = ReadFile(TracePath("fresh"));
  EXPECT_TRUE(text.starts_with("{\"format\":1,\"kind\":\"registerle-trace\"")) << text.substr(0, 80);
}

TEST_F(TraceFlowTest, AFileThatIsNoTraceIsRefused) {
  // Each case pairs a file's text with part of the message it must cause. The last two both open
  // with a line holding only a brace, which is not JSON by itself: with the kind registerle-report
  // the file is recognised as a report, with another kind the line is blamed.
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"", "is empty"},
      {"not json\n", "it has no JSON at line 1"},
      {"{\"format\":1,\"kind\":\"something else\"}\n", "is not a drive trace"},
      {"{\"format\":2,\"kind\":\"registerle-trace\"}\n", "has trace format 2"},
      {"{\"format\":1,\"kind\":\"registerle-trace\"}\n{\"type\":\"control\",\"step\":1}\n", "incomplete control step"},
      {"{\"format\":1,\"kind\":\"registerle-trace\"}\n{\"type\":5}\n",
       "it has no trace line this program reads at line 2"},
      {"{\n\"kind\": 5}\n", "it has no JSON at line 1"},
      {"{\n\"kind\": \"registerle-report\", \"trace\": 3}\n", "it is a report without a trace"},
  };
  for (const auto& c : cases) {
    std::ofstream(folder_ / "bad.jsonl", std::ios::trunc) << c.text;
    const Result result = Run({"--replay", (folder_ / "bad.jsonl").string(), "status"});
    EXPECT_EQ(result.code, cli::kExitUsage) << c.text;
    EXPECT_THAT(result.err, HasSubstr(c.says)) << c.text;
  }
  EXPECT_EQ(Run({"--replay", (folder_ / "bad.jsonl").string(), "--virtual-drive", drive_, "status"}).code,
            cli::kExitUsage);
}

}  // namespace
}  // namespace rle::clitest
