// A trace of several drives checked at once, played back: the same detection, the same tables (their
// passwords masked), every recorded step used; and what a replay says when it is left.
#include <gtest/gtest.h>

#include <sstream>

#include "app/flows/DriveService.h"
#include "protocol/KTWSession.h"
#include "protocol/VirtualDriveBed.h"
#include "protocol/records/KeyTables.h"
#include "virtualdrive/LzssEncoder.h"
#include "trace/ReplayEnvironment.h"
#include "trace/TraceLog.h"
#include "trace/TracingEnvironment.h"

namespace rle::trace {
namespace {

// The disk number also ends the serial, so drives on one bed differ in their records: disk 2 gets
// "QV000000002".
vdrive::DriveState Drive(int disk, const char* letters) {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  state.security.leMode = true;
  state.presentation.diskNumber = disk;
  state.presentation.driveLetters = letters;
  state.presentation.serial = "QV00000000" + std::to_string(disk);
  return state;
}

// A user password table image that holds a password, as a drive may send it.
std::vector<std::uint8_t> TableWithPassword() {
  // Value-initialized, so the bytes after the copied text are zero and end it. Only record 3 is
  // filled, with 16 password bytes and 12 comment bytes copied without a terminator.
  UserPasswordTable table{};
  UserPasswordRecord& record = table[3];
  record.Flags = 0x80 | (7 << 2);
  std::memcpy(record.Password, "Replay-Secret-44", 16);
  std::memcpy(record.Comment, "kept comment", 12);
  const auto bytes = TableBytes(table);
  return vdrive::LzssCompress(bytes);
}

struct Outcome {
  std::vector<std::string> records;  // every disk's record and why it is (not) served
  std::vector<std::string> tables;   // each served drive's user password table: comment and password
};

// Runs the same calls against whatever environment it gets, the traced bed or the replay. A replay
// expects the recorded requests, so both runs have to go through this one function.
Outcome Detect(const DeviceEnvironment& environment) {
  Outcome outcome;
  Detection detection = EnumerateAndDetectDrives(environment);
  for (const DiskReport& disk : detection.disks)
    outcome.records.push_back(DriveRecordJson(disk.record).dump() + " " + std::to_string(int(disk.rejection)));
  for (ServedDrive& served : detection.drives) {
    EXPECT_EQ(served.session->RefreshStatus(), kResultSuccess);
    EXPECT_EQ(served.session->ReadUserPasswordList(), kResultSuccess);
    for (const auto& record : served.session->UserPasswords()) {
      // strnlen stops at the field's size because a full field has no terminator. That happens in
      // a replay, where the masked password comes back as 32 asterisks.
      std::string password(reinterpret_cast<const char*>(record.Password),
                           strnlen(reinterpret_cast<const char*>(record.Password), 32));
      std::string comment(reinterpret_cast<const char*>(record.Comment),
                          strnlen(reinterpret_cast<const char*>(record.Comment), 120));
      if (!comment.empty()) outcome.tables.push_back(comment + "/" + password);
    }
  }
  return outcome;
}

std::string Lines(const TraceLog& log) { return log.RecentText(); }

TEST(ReplayTest, DrivesCheckedAtOnceReplayToTheSameDetection) {
  testbed::Bed bed(Drive(2, "E"));
  bed.AddDrive(Drive(3, "F"));
  bed.AddDrive(Drive(4, "G"));
  // Only the first and third drives hold the table, so two entries are expected and the middle
  // drive adds none.
  bed.Wire(0).OverrideReply(0x42, 2, TableWithPassword());
  bed.Wire(2).OverrideReply(0x42, 2, TableWithPassword());
  auto log = std::make_shared<TraceLog>(1'000'000);
  const Outcome recorded = Detect(TraceEnvironment(bed.Bus().Environment(), log));
  ASSERT_EQ(recorded.tables,
            (std::vector<std::string>{"kept comment/Replay-Secret-44", "kept comment/Replay-Secret-44"}));

  // The tables above have shown that the password did pass through the traced calls, so its
  // absence here means it was masked. It is searched for in hex, the form in which the trace holds
  // data.
  const std::string secret = "Replay-Secret-44";
  EXPECT_EQ(Lines(*log).find(Hex(std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()))),
            std::string::npos);

  std::istringstream text(Lines(*log));
  std::string error;
  const std::shared_ptr<Replay> replay = Replay::Read(text, error);
  ASSERT_TRUE(replay) << error;
  const Outcome replayed = Detect(replay->Environment());
  EXPECT_EQ(replayed.records, recorded.records);
  // The table comes back whole, with the password replaced by markers of the field's length.
  EXPECT_EQ(replayed.tables,
            (std::vector<std::string>{"kept comment/" + std::string(32, '*'), "kept comment/" + std::string(32, '*')}));
  // Both checks are needed: a replay that stopped early would show no divergence but would leave
  // steps unplayed.
  EXPECT_EQ(replay->Divergence(), "");
  EXPECT_EQ(replay->Remaining(), 0u);
}

// Records an open as step 1 and a TestUnitReady as step 2, then replays the open followed by an
// Inquiry. The message must name the step, the path and both requests.
TEST(ReplayTest, ALeftReplayFailsEveryLaterCallAndNamesTheStep) {
  testbed::Bed bed(Drive(2, "E"));
  auto log = std::make_shared<TraceLog>(1'000'000);
  const DeviceEnvironment traced = TraceEnvironment(bed.Bus().Environment(), log);
  TDriveClientBase client(traced.platform);
  DriveHandle handle = kInvalidDriveHandle;
  ASSERT_EQ(client.OpenDrive(bed.Record(), &handle), kResultSuccess);
  ASSERT_EQ(client.TestUnitReady(&handle), kResultSuccess);
  client.CloseDrive(&handle);

  std::istringstream text(Lines(*log));
  std::string error;
  const std::shared_ptr<Replay> replay = Replay::Read(text, error);
  ASSERT_TRUE(replay) << error;
  TDriveClientBase replayed(replay->Environment().platform);
  ASSERT_EQ(replayed.OpenDrive(bed.Record(), &handle), kResultSuccess);
  std::uint8_t inquiry[224];
  EXPECT_EQ(replayed.Inquiry(&handle, inquiry), kReplayDiverged);
  // The sent CDB carries 0xe0, which is 224, the size of the inquiry buffer. The recorded one is
  // the six zero bytes of TEST UNIT READY.
  EXPECT_EQ(replay->Divergence(),
            "step 2 (\\\\.\\E:): the trace expects scsi cdb 000000000000 in 0 bytes, the program sent scsi cdb "
            "12800000e00000000000000000000000 in 224 bytes (cdb is \"12800000e00000000000000000000000\", recorded "
            "\"000000000000\")");
  // This is the very call recorded as step 2, so it would match if the replay were still running.
  // It fails because a divergence is final.
  EXPECT_EQ(replayed.TestUnitReady(&handle), kReplayDiverged) << "nothing is played after the replay was left";
}

TEST(ReplayTest, ATableReplyThatIsNoWholeImageIsMaskedWhole) {
  testbed::Bed bed(Drive(2, "E"));
  const std::string secret = "Broken-Image-Secret-7";
  // These are plain characters where a compressed table is expected, so there is no decoded record
  // in which a password field could be located.
  bed.Wire(0).OverrideReply(0x42, 2, std::vector<std::uint8_t>(secret.begin(), secret.end()));
  auto log = std::make_shared<TraceLog>(1'000'000);
  const DeviceEnvironment traced = TraceEnvironment(bed.Bus().Environment(), log);
  TKTWSession session(false, bed.Record(), traced.platform);
  EXPECT_NE(session.ReadUserPasswordList(), kResultSuccess) << "the image does not decode";
  const std::string text = Lines(*log);
  EXPECT_EQ(text.find(Hex(std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()))),
            std::string::npos);
  // The secret has 21 characters and the chunk one flag byte more, at two hex digits a byte: 2 *
  // 22 = 44 asterisks.
  EXPECT_NE(text.find("\"data\":\"" + std::string(2 * (secret.size() + 1), '*') + "\""), std::string::npos)
      << "the chunk (flags and data) is masked whole";
}

TEST(ReplayTest, AStepOfTheWrongKindsEndsTheReplayNotTheProgram) {
  // The lines are valid JSON, but step 2 has a number as its form and an array as its reply. Read
  // accepts them, and the fault shows only when the step is played, as a divergence and not as an
  // exception that leaves the client.
  std::istringstream text(
      "{\"format\":1,\"kind\":\"registerle-trace\"}\n"
      "{\"type\":\"open\",\"path\":\"p\",\"result\":0,\"step\":1}\n"
      "{\"type\":\"control\",\"path\":\"p\",\"code\":5,\"request\":{\"form\":7},\"reply\":[],\"step\":2}\n");
  std::string error;
  const std::shared_ptr<Replay> replay = Replay::Read(text, error);
  ASSERT_TRUE(replay) << error;
  DriveInfo record;
  // The same path as in the trace, so the open matches step 1 and the test gets as far as the
  // malformed step.
  record.Path.Assign(u"p");
  TDriveClientBase client(replay->Environment().platform);
  DriveHandle handle = kInvalidDriveHandle;
  ASSERT_EQ(client.OpenDrive(&record, &handle), kResultSuccess);
  EXPECT_EQ(client.TestUnitReady(&handle), kReplayDiverged);
  EXPECT_NE(replay->Divergence().find("cannot be read"), std::string::npos) << replay->Divergence();
}

}  // namespace
}  // namespace rle::trace
