// Every lock-flow operation under every single fault the virtual drive can show, at every command of
// the operation's fault-free run, on drives of both command families. After each run the drive and
// the flow's report are held to three rules: (I1) never the lock on without a key the user knows of;
// (I2) what the flow reports is what the drive holds (a drive that stopped answering is reported as
// unknown); (I3) no key the user did not ask for, none lost that the user did not delete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include "app/flows/KeyRequests.h"
#include "flows/FlowFixture.h"
#include "virtualdrive/VendorFirmware.h"

namespace rle::flowtest {
namespace {

using KeySet = std::set<std::pair<KeyKind, int>>;

KeySet KeysOn(const vdrive::DriveState& drive) {
  KeySet keys;
  for (int slot = 0; slot < vdrive::kKeySlots; ++slot) {
    const auto i = static_cast<std::size_t>(slot);
    if (drive.cards[i].Registered()) keys.insert({KeyKind::Card, slot});
    if (drive.userPasswords[i].Registered()) keys.insert({KeyKind::UserPassword, slot});
    if (drive.accessPoints[i].Registered()) keys.insert({KeyKind::AccessPoint, slot});
  }
  return keys;
}

KeySet KeysIn(const TKTWSession& session) {
  KeySet keys;
  for (KeyKind kind : kKeyKinds)
    for (int slot = 0; slot < static_cast<int>(kKeySlots); ++slot)
      if (IsSlotRegistered(session, kind, slot)) keys.insert({kind, slot});
  return keys;
}

KeySet Union(KeySet a, const KeySet& b) {
  a.insert(b.begin(), b.end());
  return a;
}

KeySet Without(KeySet a, const KeySet& b) {
  for (const auto& key : b) a.erase(key);
  return a;
}

bool Includes(const KeySet& big, const KeySet& small) {
  return std::includes(big.begin(), big.end(), small.begin(), small.end());
}

// The two command families a drive may speak: vendor frames with replies polled in chunks, or single
// direct CDBs next to ATA pass-through.
enum class Family { Vendor, Direct };

const char* NameOf(Family family) { return family == Family::Vendor ? "Vendor" : "Direct"; }
void PrintTo(Family family, std::ostream* out) { *out << NameOf(family); }

// One command the drive counts (what a fault plan's command index counts): the CDB's operation code
// and the command it carries (vendor frame code, direct sub-command or ATA command).
struct Command {
  std::uint8_t cdb = 0;
  std::uint8_t code = 0;
};

constexpr std::uint8_t kVendorWrite = 0xE3;
constexpr std::uint8_t kDirect = 0xEE;
constexpr std::uint8_t kSat16 = 0x85;
constexpr std::uint8_t kSat12 = 0xA1;

// The commands among the CDBs that reached the drive, as the drive counts them (continues left out).
std::vector<Command> CommandsIn(const std::vector<testbed::SentCdb>& sent, std::size_t from) {
  std::vector<Command> commands;
  for (std::size_t i = from; i < sent.size(); ++i) {
    const testbed::SentCdb& s = sent[i];
    if (s.cdb.empty()) continue;
    switch (s.cdb[0]) {
      case kVendorWrite:
        if (!s.dataOut.empty() && s.dataOut[0] != vdrive::vc::kContinue)
          commands.push_back({kVendorWrite, s.dataOut[0]});
        break;
      case kDirect: commands.push_back({kDirect, s.cdb[6]}); break;
      case kSat16: commands.push_back({kSat16, s.cdb[14]}); break;
      case kSat12: commands.push_back({kSat12, s.cdb[9]}); break;
      default: break;
    }
  }
  return commands;
}

// The drive's faults, each armed for one command index.
enum class Fault {
  LostReply,
  NeverReady,
  InvalidChunk,
  OversizedChunk,
  IoErrorOnSend,
  IoErrorOnReply,
  NoAnswer,
  Removal,
  StoreFailure,
};

// What the drive of each family can show. Direct commands and ATA pass-through have no reply
// channel: nothing can be lost, garbled or left pending on the way back.
std::vector<Fault> FaultsOf(Family family) {
  if (family == Family::Vendor)
    return {Fault::LostReply,      Fault::NeverReady, Fault::InvalidChunk, Fault::OversizedChunk, Fault::IoErrorOnSend,
            Fault::IoErrorOnReply, Fault::NoAnswer,   Fault::Removal,      Fault::StoreFailure};
  return {Fault::IoErrorOnSend, Fault::NoAnswer, Fault::Removal, Fault::StoreFailure};
}

const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::LostReply: return "lost reply";
    case Fault::NeverReady: return "no reply from then on";
    case Fault::InvalidChunk: return "invalid chunk flags";
    case Fault::OversizedChunk: return "oversized chunk";
    case Fault::IoErrorOnSend: return "I/O error sending the command";
    case Fault::IoErrorOnReply: return "I/O error polling its reply";
    case Fault::NoAnswer: return "every command timing out from then on";
    case Fault::Removal: return "drive pulled";
    case Fault::StoreFailure: return "flash write failed";
  }
  return "?";
}

// Faults after which the drive no longer answers: only these may end in an unknown outcome.
bool DriveGone(Fault fault) {
  return fault == Fault::NeverReady || fault == Fault::NoAnswer || fault == Fault::Removal;
}

vdrive::FaultPlan PlanOf(Fault fault, int index, const Command& command) {
  vdrive::FaultPlan plan;
  plan.afterCommands = index;
  switch (fault) {
    case Fault::LostReply: plan.lostReplies = 1; break;
    case Fault::NeverReady: plan.neverReady = true; break;
    case Fault::InvalidChunk: plan.invalidChunkFlags = 1; break;
    case Fault::OversizedChunk: plan.oversizedChunks = 1; break;
    case Fault::IoErrorOnSend:
      plan.transportErrors = 1;
      plan.transportErrorOpcode = command.cdb;
      break;
    case Fault::IoErrorOnReply:
      plan.transportErrors = 1;
      plan.transportErrorOpcode = 0xE2;
      break;
    case Fault::NoAnswer:
      plan.transportErrors = std::numeric_limits<int>::max();
      plan.transportErrorCode = win_error::kSemTimeout;
      break;
    case Fault::Removal: plan.removeDuringNextCommand = true; break;
    case Fault::StoreFailure: plan.storeFailures = 1; break;
  }
  return plan;
}

// Commands after which the drive writes its flash.
bool ChangesTheDrive(const Command& command) {
  static constexpr std::uint8_t kVendorCodes[] = {0x02, 0x06, 0x08, 0x09, 0x0A, 0x0D, 0x0E,
                                                  0x0F, 0x10, 0x11, 0x12, 0x14, 0x18, 0x19};
  static constexpr std::uint8_t kDirectCodes[] = {0x81, 0x82, 0x13};  // comment write, card register, delete
  static constexpr std::uint8_t kAtaCodes[] = {0xF1, 0xF6};           // set and disable password
  const auto in = [&](const auto& codes) {
    return std::find(std::begin(codes), std::end(codes), command.code) != std::end(codes);
  };
  switch (command.cdb) {
    case kVendorWrite: return in(kVendorCodes);
    case kDirect: return in(kDirectCodes);
    case kSat16:
    case kSat12: return in(kAtaCodes);
    default: return false;
  }
}

// Whether the fault armed at this command hits it; one that waits for a later command would only
// repeat the run armed at that one.
bool Hits(Fault fault, const Command& command) {
  switch (fault) {
    case Fault::IoErrorOnSend:
    case Fault::NoAnswer:
    case Fault::Removal: return true;
    case Fault::StoreFailure: return ChangesTheDrive(command);
    default: return command.cdb == kVendorWrite;  // the reply faults
  }
}

// Picks the open access point of the demo drive's range.
class OpenApChooser final : public ApChooser {
 public:
  std::optional<std::size_t> ChooseRow(const std::vector<ApScanRow>& rows) override {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].ssid == "lab-guest") return i;
    return std::nullopt;
  }
  std::optional<SecretString> Password(const ApScanRow&) override { return std::nullopt; }
};

class QuietObserver final : public CardDetectionObserver {
 public:
  void OnCountdown(int) override {}
  void OnExplanation(std::string_view) override {}
};

struct Run {
  TKTWSession& session;
  ScriptedPrompter& prompter;
  testbed::Bed& bed;
  TLockFlows flows;
};

// One operation: its starting drive, what it asks for, and the flow that does it.
struct Operation {
  const char* name;
  std::function<vdrive::DriveState()> start;
  KeySet added;    // keys the user asks for
  KeySet deleted;  // keys the user asks to delete
  bool lockAfter;  // the lock when it is done
  std::function<FlowOutcome(Run&)> run;
  std::string comment;                    // the comment write: the text asked for
  FlowOutcome clean = FlowOutcome::Done;  // how the fault-free run ends
};

// A drive of the family with this tool's lock on, as its first key left it.
vdrive::DriveState Locked(vdrive::DriveState state) {
  if (state.family == vdrive::DriveFamily::VendorCommand)
    Secure(state);
  else
    SecureDirect(state);
  return state;
}

vdrive::DriveState Fresh(Family family) { return family == Family::Vendor ? LeDrive() : vdrive::DemoDirectDrive(); }

// A key of the kind in `slot`; cards get an id of their own per slot.
void AddKey(vdrive::DriveState& state, KeyKind kind, int slot, const std::string& comment) {
  if (kind == KeyKind::Card)
    AddCard(state, slot, comment, static_cast<std::uint8_t>(0x40 + slot));
  else
    AddUserPassword(state, slot, comment);
}

// Registers a new key of the kind (a user password, or a card laid on the reader) in `slot`.
FlowOutcome Register(Run& run, KeyKind kind, int slot) {
  if (kind == KeyKind::Card) {
    vdrive::WorldCard card;
    card.type = 1;
    card.id = {9, 8, 7, 6, 5, 4, 3, 2};
    run.bed.Drive().PlaceCard(card, 0);
    QuietObserver observer;
    CardRequest request(Choice("badge"), observer, run.bed.Clock());
    return run.flows.RegisterKey(KeyKind::Card, slot, request);
  }
  UserPasswordRequest request(SecretString("matrix-password"), Choice("new key"));
  return run.flows.RegisterKey(kind, slot, request);
}

// The operations of each family. The direct family keeps cards only: there the keys the vendor
// family's operations hold as user passwords are cards, and the operations that need another kind
// (its first key, a kind cleared while another keeps keys) are left out. Its lock cannot be ended:
// the master password stands and LE mode is off, so the last keys stay and nothing is sent.
std::vector<Operation> Operations(Family family) {
  const bool vendor = family == Family::Vendor;
  const KeyKind other = vendor ? KeyKind::UserPassword : KeyKind::Card;
  const FlowOutcome endsLock = vendor ? FlowOutcome::Done : FlowOutcome::Refused;
  std::vector<Operation> ops;
  if (vendor)
    ops.push_back({"FirstUserPassword",
                   [] { return LeDrive(); },
                   {{KeyKind::UserPassword, 3}},
                   {},
                   true,
                   [](Run& run) { return Register(run, KeyKind::UserPassword, 3); },
                   {}});
  ops.push_back({"FirstCard",
                 [family] { return Fresh(family); },
                 {{KeyKind::Card, 0}},
                 {},
                 true,
                 [](Run& run) { return Register(run, KeyKind::Card, 0); },
                 {}});
  if (vendor)
    ops.push_back({"FirstAccessPoint",
                   [] { return LeDrive(); },
                   {{KeyKind::AccessPoint, 0}},
                   {},
                   true,
                   [](Run& run) {
                     OpenApChooser chooser;
                     AccessPointRequest request(Choice("guest"), chooser, run.prompter);
                     return run.flows.RegisterKey(KeyKind::AccessPoint, 0, request);
                   },
                   {}});
  ops.push_back({"FurtherKey",
                 [=] {
                   vdrive::DriveState state = Fresh(family);
                   AddKey(state, other, 0, "first");
                   return Locked(state);
                 },
                 {{other, 1}},
                 {},
                 true,
                 [=](Run& run) { return Register(run, other, 1); },
                 {}});
  ops.push_back({"DeleteOneKey",
                 [=] {
                   vdrive::DriveState state = Fresh(family);
                   AddKey(state, other, 0, "keep");
                   AddCard(state, 4, "drop", 4);
                   return Locked(state);
                 },
                 {},
                 {{KeyKind::Card, 4}},
                 true,
                 [](Run& run) { return run.flows.DeleteKey(KeyKind::Card, 4); },
                 {}});
  ops.push_back({"DeleteLastKey",
                 [=] {
                   vdrive::DriveState state = Fresh(family);
                   AddCard(state, 2, "only", 2);
                   return Locked(state);
                 },
                 {},
                 {{KeyKind::Card, 2}},
                 false,
                 [](Run& run) { return run.flows.DeleteKey(KeyKind::Card, 2); },
                 {},
                 endsLock});
  if (vendor)
    ops.push_back({"ClearOneKind",
                   [] {
                     vdrive::DriveState state = LeDrive();
                     AddCard(state, 0, "stays", 1);
                     AddUserPassword(state, 1, "goes");
                     AddUserPassword(state, 2, "goes too");
                     return Locked(state);
                   },
                   {},
                   {{KeyKind::UserPassword, 1}, {KeyKind::UserPassword, 2}},
                   true,
                   [](Run& run) { return run.flows.ClearKind(KeyKind::UserPassword); },
                   {}});
  ops.push_back({"ClearTheLastKind",
                 [=] {
                   vdrive::DriveState state = Fresh(family);
                   AddKey(state, other, 1, "goes");
                   AddKey(state, other, 2, "goes too");
                   return Locked(state);
                 },
                 {},
                 {{other, 1}, {other, 2}},
                 false,
                 [=](Run& run) { return run.flows.ClearKind(other); },
                 {},
                 endsLock});
  ops.push_back({"AllDelete",
                 [=] {
                   vdrive::DriveState state = Fresh(family);
                   AddCard(state, 0, "card", 1);
                   AddKey(state, other, 1, "user");
                   AddKey(state, other, 5, "user 2");
                   return Locked(state);
                 },
                 {},
                 {{KeyKind::Card, 0}, {other, 1}, {other, 5}},
                 false,
                 [](Run& run) { return run.flows.AllDelete(true); },
                 {},
                 endsLock});
  ops.push_back({"CommentWrite",
                 [=] {
                   vdrive::DriveState state = Fresh(family);
                   AddKey(state, other, 0, "user");
                   state.comment = "old comment";
                   return Locked(state);
                 },
                 {},
                 {},
                 true,
                 [](Run& run) { return run.flows.WriteSsdComment("new comment"); },
                 "new comment"});
  return ops;
}

// A scratch folder for the drives whose flash writes are made to fail.
class Scratch {
 public:
  Scratch() : path_(std::filesystem::temp_directory_path() / ("rle-matrix-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::string File() const { return (path_ / "drive.json").string(); }

 private:
  std::filesystem::path path_;
};

struct Outcome {
  FlowOutcome outcome;
  std::vector<std::string> texts;
  vdrive::DriveState drive;
  KeySet sessionKeys;
  bool sessionLock = false;
  std::vector<Command> commands;
};

Outcome RunOnce(const Operation& op, std::optional<vdrive::FaultPlan> plan, const std::string& statePath) {
  vdrive::VirtualDriveOptions options;
  options.statePath = statePath;
  testbed::Bed bed(op.start(), options);
  TKTWSession session(false, bed.Record(), bed.Platform());
  EXPECT_EQ(session.RefreshStatus(), kResultSuccess);
  EXPECT_EQ(session.ReadCardList(), kResultSuccess);
  if (session.VendorCommandSet()) {
    EXPECT_EQ(session.ReadUserPasswordList(), kResultSuccess);
    EXPECT_EQ(session.ReadAccessPointList(), kResultSuccess);
  }
  ScriptedPrompter prompter;
  PrompterDeletionConfirmer confirmer(prompter);
  Run run{session, prompter, bed, TLockFlows(&session, prompter, confirmer, {}, true)};

  const std::size_t sentBefore = bed.Wire().Sent().size();
  bed.Drive().InjectFaults(plan.value_or(vdrive::FaultPlan{}));
  Outcome result;
  result.outcome = op.run(run);
  result.texts = prompter.Texts();
  result.drive = bed.Drive().Snapshot();
  result.sessionKeys = KeysIn(session);
  result.sessionLock = session.SecurityEnabled();
  result.commands = CommandsIn(bed.Wire().Sent(), sentBefore);
  return result;
}

bool Said(const Outcome& o, std::string_view id) {
  return std::find(o.texts.begin(), o.texts.end(), GetCatalogueText(id)) != o.texts.end();
}

std::string Describe(const Outcome& o) {
  std::ostringstream text;
  text << "outcome " << static_cast<int>(o.outcome) << ", lock " << o.drive.security.enabled << ", keys "
       << KeysOn(o.drive).size() << ", said:";
  for (const std::string& t : o.texts) text << " [" << t << "]";
  return text.str();
}

// The three rules for one run; returns what broke them, or "" when none did.
std::string Violations(const Operation& op, const KeySet& initial, bool initialLock, const std::string& initialComment,
                       Fault fault, const Outcome& o) {
  const KeySet final = KeysOn(o.drive);
  const bool lock = o.drive.security.enabled;
  std::string broken;
  // I1: a lock with no key is a drive nobody opens.
  if (lock && final.empty()) broken += "I1: lock on without a key; ";
  // I3: nothing the user did not ask for, nothing lost the user did not delete.
  if (!Includes(Union(initial, op.added), final)) broken += "I3: a key nobody asked for; ";
  if (!Includes(final, Without(initial, op.deleted))) broken += "I3: a key lost; ";

  // I2: the report against the drive.
  if (o.outcome == FlowOutcome::Unknown) {
    if (!DriveGone(fault)) broken += "I2: unknown although the drive still answers; ";
    if (!Said(o, "ID_OUTCOME_UNKNOWN")) broken += "I2: unknown outcome not said; ";
    return broken;
  }
  if (Said(o, "ID_OUTCOME_UNKNOWN")) broken += "I2: unknown said but an outcome given; ";
  // What the front end shows is the session's picture: it must be the drive's.
  if (o.sessionKeys != final) broken += "I2: the session's tables differ from the drive; ";
  if (o.sessionLock != lock) broken += "I2: the session's lock state differs from the drive; ";

  const KeySet target = Without(Union(initial, op.added), op.deleted);
  if (o.outcome == FlowOutcome::Done) {
    if (final != target) broken += "I2: done, but the keys are not what was asked; ";
    if (lock != op.lockAfter) broken += "I2: done, but the lock is not what was asked; ";
    if (!op.comment.empty() && o.drive.comment != op.comment) broken += "I2: done, but the comment is not written; ";
    return broken;
  }
  // Not done: the drive is as it was, or in the partial state the report names.
  const bool asBefore =
      final == initial && lock == initialLock && (op.comment.empty() || o.drive.comment == initialComment);
  const bool keyKeptWithoutLock = Said(o, "ID_KEY_KEPT_LOCK_NOT_BEGUN") && final == Union(initial, op.added) && !lock;
  const bool lockEndedKeysLeft = Said(o, "ID_LOCK_ENDED_KEYS_LEFT") && !lock && !final.empty();
  if (!asBefore && !keyKeptWithoutLock && !lockEndedKeysLeft) broken += "I2: not done, yet the drive changed unsaid; ";
  return broken;
}

class FaultMatrixTest : public ::testing::TestWithParam<std::tuple<Family, std::size_t>> {
 protected:
  FaultMatrixTest() {
    LoadLanguageCatalogue();
    SetLanguage("EN");
  }
};

TEST_P(FaultMatrixTest, EverySingleFaultKeepsTheThreeRules) {
  const auto [family, which] = GetParam();
  const Operation op = Operations(family)[which];
  const vdrive::DriveState start = op.start();
  const KeySet initial = KeysOn(start);

  const Outcome clean = RunOnce(op, std::nullopt, "");
  ASSERT_EQ(clean.outcome, op.clean) << Describe(clean);
  ASSERT_EQ(Violations(op, initial, start.security.enabled, start.comment, Fault::LostReply, clean), "");
  // A refused operation sends nothing a fault could hit.
  ASSERT_EQ(clean.commands.empty(), op.clean == FlowOutcome::Refused);

  Scratch scratch;
  int runs = 0;
  for (Fault fault : FaultsOf(family)) {
    for (std::size_t index = 0; index < clean.commands.size(); ++index) {
      const Command& command = clean.commands[index];
      if (!Hits(fault, command)) continue;
      const std::string statePath = fault == Fault::StoreFailure ? scratch.File() : "";
      if (!statePath.empty()) std::filesystem::remove(statePath);
      const Outcome o = RunOnce(op, PlanOf(fault, static_cast<int>(index), command), statePath);
      ++runs;
      const std::string broken = Violations(op, initial, start.security.enabled, start.comment, fault, o);
      EXPECT_EQ(broken, "") << NameOf(family) << " " << op.name << ": " << NameOf(fault) << " at command " << index
                            << " (0x" << std::hex << int{command.cdb} << " 0x" << int{command.code} << std::dec
                            << "): " << Describe(o);
    }
  }
  RecordProperty("runs", runs);
}

// Every operation of each family, named Family_Operation.
std::vector<std::tuple<Family, std::size_t>> Cases() {
  std::vector<std::tuple<Family, std::size_t>> cases;
  for (Family family : {Family::Vendor, Family::Direct})
    for (std::size_t i = 0; i < Operations(family).size(); ++i) cases.emplace_back(family, i);
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Family, std::size_t>>& info) {
  const Family family = std::get<0>(info.param);
  return std::string(NameOf(family)) + "_" + Operations(family)[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrixTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace rle::flowtest
