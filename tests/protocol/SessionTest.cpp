// The device session: identification, status, the security state and the SSD comment, against
// virtual drives of both families.
#include <gtest/gtest.h>

#include <string>

#include "protocol/KTWSession.h"
#include "VirtualDriveBed.h"

namespace rle {
namespace {

using testbed::Bed;
using testbed::Plan;
using vdrive::DriveState;

// Runs a session against virtual drives of the vendor and the direct family and compares what it
// reports with the state held by the drive. Most tests shape a DriveState, build a bed from it,
// open a session on the bed's record and call RefreshStatus, which has to come before the flags
// mean anything. Injected faults, the count of frames on the wire and the time slept on the bed's
// clock show how often something was tried. The two fixtures hold a session that is already
// refreshed, for the password tests.
struct IdentifyCase {
  const char* name;
  DriveState (*state)();
  bool supported;
  bool vendorFamily;
};

DriveState Vendor() { return vdrive::DemoVendorDrive(); }
DriveState Direct() { return vdrive::DemoDirectDrive(); }
// Takes the state by value, so a row changes its own copy. The lambdas passed in capture nothing,
// which lets them convert to plain function pointers.
DriveState WithState(DriveState s, void (*change)(DriveState&)) {
  change(s);
  return s;
}

// Each changed row departs from a demo drive in one field, so a failing row points at one rule.
// Longer product text and blanks round the vendor text are still accepted, while a change of case
// in the product is not.
const IdentifyCase kIdentifyCases[] = {
    {"vendor", Vendor, true, true},
    {"vendor product continues",
     [] { return WithState(Vendor(), [](DriveState& s) { s.presentation.product = "QV-DKL2"; }); }, true, true},
    {"vendor texts padded with blanks",
     [] { return WithState(Vendor(), [](DriveState& s) { s.presentation.vendor = " VADAV  "; }); }, true, true},
    {"other maker", [] { return WithState(Vendor(), [](DriveState& s) { s.identity.maker = "Corvantixx"; }); }, false,
     false},
    {"other model", [] { return WithState(Vendor(), [](DriveState& s) { s.identity.model = "/QW"; }); }, false, false},
    {"no support mark", [] { return WithState(Vendor(), [](DriveState& s) { s.identity.byte23 = 0x00; }); }, false,
     false},
    {"interface kind 0x30", [] { return WithState(Vendor(), [](DriveState& s) { s.identity.interfaceKind = 0x30; }); },
     false, false},
    {"not removable", [] { return WithState(Vendor(), [](DriveState& s) { s.presentation.removable = false; }); },
     false, false},
    {"other vendor", [] { return WithState(Vendor(), [](DriveState& s) { s.presentation.vendor = "VADAX"; }); }, false,
     false},
    {"lower-case product", [] { return WithState(Vendor(), [](DriveState& s) { s.presentation.product = "qv-dkl"; }); },
     false, false},
    {"direct", Direct, true, false},
    {"direct with a vendor interface kind",
     [] { return WithState(Direct(), [](DriveState& s) { s.identity.interfaceKind = 0x20; }); }, false, false},
};

TEST(SessionIdentify, SupportFollowsTheIdentificationRules) {
  for (const IdentifyCase& c : kIdentifyCases) {
    Bed bed(c.state());
    TKTWSession session(false, bed.Record(), bed.Platform());
    const ResultCode code = session.RefreshStatus();
    EXPECT_EQ(session.Supported(), c.supported) << c.name;
    EXPECT_EQ(session.VendorCommandSet(), c.vendorFamily) << c.name;
    EXPECT_EQ(code == kResultSuccess, c.supported) << c.name << " code " << code;
    if (!c.supported) {
      EXPECT_EQ(code, kResultFailed) << c.name;
      // Retries of a refresh are spaced by sleeps on this clock, so zero time slept shows that the
      // refusal was final at the first answer.
      EXPECT_EQ(bed.Clock().TotalSlept(), 0u) << c.name << ": an unsupported drive is not asked again";
    }
  }
}

TEST(SessionIdentify, IdentityIsAskedOnceMoreWhenItFails) {
  Bed bed;
  // Every try of the first identity read loses its reply.
  bed.Drive().InjectFaults(Plan([](auto& p) {
    // One command makes three tries of its own, so three lost replies fail the whole first read
    // and the second read finds the fault used up.
    p.lostReplies = 3;
    p.vendorCommand = 0x1D;
  }));
  TKTWSession session(false, bed.Record(), bed.Platform());
  EXPECT_EQ(session.RefreshStatus(), kResultSuccess);
  EXPECT_TRUE(session.Supported());
  EXPECT_EQ(bed.Wire().CountFrames(0x1D), 5);  // 3 lost + the second read + the refresh's own
}

TEST(SessionIdentify, OpenFailureIsReturnedAtOnce) {
  Bed bed;
  // A copy of the record is altered, which leaves the bed's own record pointing at a drive that
  // exists.
  DriveInfo missing = *bed.Record();
  missing.DriveLetters.Assign(u"Q");
  missing.Path.Assign(u"virtual:nowhere");
  TKTWSession session(false, &missing, bed.Platform());
  const ResultCode code = session.RefreshStatus();
  EXPECT_NE(code, kResultSuccess);
  EXPECT_TRUE(bed.Wire().Sent().empty());
  std::string comment = "kept";
  // Reading the comment meets the same open error, returns it unchanged and leaves the caller's
  // string as it was.
  EXPECT_EQ(session.ReadComment(comment), code);
  EXPECT_EQ(comment, "kept");
}

TEST(SessionStatus, VendorStatusFieldsAndUsbId) {
  DriveState state = Vendor();
  // The state is planted in the drive before the bed exists, so the session can know it only from
  // the status reply, not from commands it sent itself.
  state.security.masterSet = true;
  state.security.masterPassword = "m";
  state.security.enabled = true;
  state.security.locked = true;
  state.security.unlockLevel = 3;
  state.security.leMode = false;
  Bed bed(state);
  TKTWSession session(false, bed.Record(), bed.Platform());
  ASSERT_EQ(session.RefreshStatus(), kResultSuccess);
  EXPECT_TRUE(session.SecurityAvailable());
  EXPECT_TRUE(session.SecurityEnabled());
  EXPECT_TRUE(session.Locked());
  EXPECT_TRUE(session.MasterPasswordSet());
  EXPECT_FALSE(session.LeMode());
  EXPECT_EQ(session.UnlockLevel(), 3);
  EXPECT_TRUE(session.UsbPid000E());
  EXPECT_EQ(bed.Record()->InterfaceKind, 3u);

  // The second refresh must replace values the session already holds. LE mode changes in the
  // drive, while the USB product identifier changes in the record, which shows the two come from
  // different sources.
  bed.Drive().SetLeMode(true);
  bed.Record()->UsbProductId = 0x000F;
  ASSERT_EQ(session.RefreshStatus(), kResultSuccess);
  EXPECT_TRUE(session.LeMode());
  EXPECT_FALSE(session.UsbPid000E());
}

TEST(SessionStatus, DirectStatusComesFromIdentifyDevice) {
  DriveState state = Direct();
  state.security.enabled = true;
  state.security.masterSet = true;
  // For this family the master password counts as set only when the drive reports this identifier;
  // the second half of the test changes nothing else.
  state.security.ataMasterPasswordId = FamilyMasterPasswordId;
  Bed bed(state);
  TKTWSession session(false, bed.Record(), bed.Platform());
  ASSERT_EQ(session.RefreshStatus(), kResultSuccess);
  EXPECT_TRUE(session.SecurityAvailable());
  EXPECT_TRUE(session.SecurityEnabled());
  EXPECT_FALSE(session.Locked());
  EXPECT_TRUE(session.MasterPasswordSet());
  EXPECT_FALSE(session.LeMode());
  EXPECT_EQ(session.UnlockLevel(), 0);

  // A master password under another identifier is not ours.
  state.security.ataMasterPasswordId = 0x1234;
  // The first bed was built from the earlier state, so the new identifier needs a bed and a
  // session of its own.
  Bed other(state);
  TKTWSession theirs(false, other.Record(), other.Platform());
  ASSERT_EQ(theirs.RefreshStatus(), kResultSuccess);
  EXPECT_FALSE(theirs.MasterPasswordSet());
}

TEST(SessionRefresh, StatusAndIdentityAreTriedThreeTimes300msApart) {
  // With 2 failures the third try succeeds; with 3 none does. Both cases send three status frames
  // and sleep twice, 2 x 300 = 600 ms, so only the result code tells them apart.
  for (int failures : {2, 3}) {
    Bed bed;
    bed.Drive().InjectFaults(Plan([](auto& p) { p.vendorCommand = 0x1E; }));
    vdrive::FaultPlan plan = bed.Drive().Faults();
    // An invalid reply, unlike a lost one, is not repeated inside the command. That is why three
    // failures make exactly three frames, one for each try of the refresh.
    plan.invalidChunkFlags = failures;
    bed.Drive().InjectFaults(plan);
    TKTWSession session(false, bed.Record(), bed.Platform());
    const ResultCode code = session.RefreshStatus();
    EXPECT_EQ(bed.Wire().CountFrames(0x1E), 3) << failures;
    EXPECT_EQ(bed.Clock().TotalSlept(), 600u) << failures;
    if (failures == 2) {
      EXPECT_EQ(code, kResultSuccess);
    } else {
      EXPECT_EQ(code, kResultVendorInvalidReply) << "a refresh whose status never came is no success";
    }
  }
}

TEST(SessionRefresh, DirectDriveIsNotRetried) {
  Bed bed(Direct());
  bed.Drive().InjectFaults(Plan([](auto& p) {
    // A single error fails the refresh, and its code reaches the caller unchanged, so neither the
    // command nor the refresh tries again for this family.
    p.transportErrors = 1;
    p.transportErrorOpcode = 0x85;  // the IDENTIFY DEVICE pass-through
  }));
  TKTWSession session(false, bed.Record(), bed.Platform());
  EXPECT_EQ(session.RefreshStatus(), win_error::kIoDevice);
  EXPECT_EQ(bed.Clock().TotalSlept(), 0u);
}

class VendorSecurityTest : public ::testing::Test {
 protected:
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow. Clearing the wire drops the refresh's frames, so a test that looks for an empty
  // wire sees its own traffic alone.
  VendorSecurityTest() : session_(false, bed_.Record(), bed_.Platform()) {
    EXPECT_EQ(session_.RefreshStatus(), kResultSuccess);
    bed_.Wire().Clear();
  }
  // Must stay declared before session_: members are built in this order, and the session is
  // constructed from the bed's record and platform.
  Bed bed_;
  TKTWSession session_;
};

TEST_F(VendorSecurityTest, LockBeginsAndEnds) {
  // 32 bytes is the longest password accepted; the next test shows 33 being refused.
  const std::string password(32, 'Z');
  ASSERT_EQ(session_.SetMasterPassword(password), kResultSuccess);
  EXPECT_TRUE(session_.MasterPasswordSet());
  ASSERT_EQ(session_.EnableSecurity(password, "phu gt hkxdpwlf.dfd"), kResultSuccess);
  EXPECT_TRUE(session_.SecurityEnabled());
  // The session shows the new state without another RefreshStatus, so a successful command has to
  // bring these values up to date.
  EXPECT_EQ(session_.UnlockLevel(), 7);
  EXPECT_EQ(bed_.Drive().Snapshot().security.note, "phu gt hkxdpwlf.dfd");
  EXPECT_EQ(bed_.Drive().Snapshot().security.masterPassword, password);

  // Already in the asked state: nothing is sent.
  bed_.Wire().Clear();
  EXPECT_EQ(session_.SetMasterPassword(password), kResultSuccess);
  EXPECT_EQ(session_.EnableSecurity(password, "note"), kResultSuccess);
  EXPECT_TRUE(bed_.Wire().Sent().empty());

  // Disabling also takes the master password away, which is why both flags are false afterwards
  // and a repeated call has nothing left to send.
  ASSERT_EQ(session_.DisableSecurity(password, true), kResultSuccess);
  EXPECT_FALSE(session_.SecurityEnabled());
  EXPECT_FALSE(session_.MasterPasswordSet());
  bed_.Wire().Clear();
  EXPECT_EQ(session_.DisableSecurity(password, true), kResultSuccess);
  EXPECT_TRUE(bed_.Wire().Sent().empty());
}

TEST_F(VendorSecurityTest, OverlongPasswordOrNoteIsRefusedWithoutIo) {
  // Each text is one byte over its limit, 33 against 32 and 121 against 120. The lengths are
  // checked before the drive is contacted, so the wire stays empty.
  EXPECT_EQ(session_.SetMasterPassword(std::string(33, 'a')), kResultFailed);
  EXPECT_EQ(session_.EnableSecurity("pw", std::string(121, 'n')), kResultFailed);
  EXPECT_TRUE(bed_.Wire().Sent().empty());
}

TEST_F(VendorSecurityTest, RetryCountBoundsTheTries) {
  // Three lost writes use up every try of one command.
  auto lostWrites = [] {
    return Plan([](auto& p) {
      p.transportErrors = 3;
      p.transportErrorOpcode = 0xE3;
    });
  };
  // The count in a plan is used up as the errors occur, so the same plan has to be injected again
  // for the second half.
  bed_.Drive().InjectFaults(lostWrites());
  EXPECT_EQ(session_.SetMasterPassword("pw"), win_error::kIoDevice);
  EXPECT_FALSE(session_.MasterPasswordSet());

  bed_.Drive().InjectFaults(lostWrites());
  // RetryCount counts rounds of the whole command, each with three tries. The first round spends
  // the three errors and the second goes through; with a single round above, the transport error
  // was the result.
  session_.RetryCount = 2;
  EXPECT_EQ(session_.SetMasterPassword("pw"), kResultSuccess);
  EXPECT_TRUE(session_.MasterPasswordSet());
}

class DirectSecurityTest : public ::testing::Test {
 protected:
  // The wire is not cleared here, because these tests judge by the session's flags and the drive's
  // snapshot and never look at the frames.
  DirectSecurityTest() : bed_(Direct()), session_(false, bed_.Record(), bed_.Platform()) {
    EXPECT_EQ(session_.RefreshStatus(), kResultSuccess);
  }
  Bed bed_;
  TKTWSession session_;
};

TEST_F(DirectSecurityTest, MasterPasswordCarriesTheFamilyIdentifier) {
  ASSERT_TRUE(session_.Succeeded(session_.SetMasterPassword("master-pw")));
  EXPECT_TRUE(session_.MasterPasswordSet());
  EXPECT_EQ(bed_.Drive().Snapshot().security.ataMasterPasswordId, FamilyMasterPasswordId);
  // The refresh replaces what the session noted when it set the password with what the drive
  // itself reports.
  ASSERT_EQ(session_.RefreshStatus(), kResultSuccess);
  EXPECT_TRUE(session_.MasterPasswordSet()) << "word 92 holds the identifier it was set with";

  ASSERT_TRUE(session_.Succeeded(session_.EnableSecurity("user-pw", "note")));
  EXPECT_TRUE(session_.SecurityEnabled());
  // In this family the password given to EnableSecurity becomes the ATA user password, apart from
  // the master password set before it.
  EXPECT_EQ(bed_.Drive().Snapshot().security.ataUserPassword, "user-pw");

  // Disabling does two things here: it switches security off and overwrites the master password
  // with 32 blanks under the cleared identifier. The checks below cover both parts.
  ASSERT_TRUE(session_.Succeeded(session_.DisableSecurity("user-pw", false)));
  EXPECT_FALSE(session_.SecurityEnabled());
  EXPECT_FALSE(session_.MasterPasswordSet());
  const auto security = bed_.Drive().Snapshot().security;
  EXPECT_FALSE(security.enabled);
  EXPECT_EQ(security.ataMasterPasswordId, kClearedMasterPasswordId);
  EXPECT_EQ(security.masterPassword, std::string(32, ' '));
}

TEST_F(DirectSecurityTest, FailedDisableStillClearsTheMasterPassword) {
  ASSERT_TRUE(session_.Succeeded(session_.SetMasterPassword("master-pw")));
  ASSERT_TRUE(session_.Succeeded(session_.EnableSecurity("user-pw", "note")));
  // The wrong password fails the first part only. The master password is still cleared, and the
  // success of that step must not replace the error already found.
  const ResultCode code = session_.DisableSecurity("wrong-pw", false);
  EXPECT_FALSE(session_.Succeeded(code)) << "the failed disable stays the result";
  EXPECT_TRUE(session_.SecurityEnabled());
  EXPECT_FALSE(session_.MasterPasswordSet());
  EXPECT_EQ(bed_.Drive().Snapshot().security.ataMasterPasswordId, kClearedMasterPasswordId);
}

TEST(SessionComment, LineEndsAndTheByteLimitInBothFamilies) {
  for (DriveState (*state)() : {Vendor, Direct}) {
    Bed bed(state());
    TKTWSession session(false, bed.Record(), bed.Platform());
    ASSERT_EQ(session.RefreshStatus(), kResultSuccess);

    std::string text = "first\r\nsecond";
    ASSERT_EQ(session.WriteComment(text), kResultSuccess);
    // WriteComment changes the caller's string in place: CR LF becomes LF, the form the drive
    // stores. ReadComment turns it back into CR LF, so a text makes the round trip unchanged for
    // the user.
    EXPECT_EQ(text, "first\nsecond");
    EXPECT_EQ(bed.Drive().Snapshot().comment, "first\nsecond");
    std::string read;
    ASSERT_EQ(session.ReadComment(read), kResultSuccess);
    EXPECT_EQ(read, "first\r\nsecond");

    std::string ascii(400, 'a');
    ASSERT_EQ(session.WriteComment(ascii), kResultSuccess);
    // A comment that is too long is cut and still reported as success: 400 bytes go in and the
    // first 360 are stored.
    EXPECT_EQ(bed.Drive().Snapshot().comment, std::string(360, 'a'));

    std::string japanese;
    for (int i = 0; i < 121; ++i) japanese += "\xE3\x81\x82";  // 363 bytes
    ASSERT_EQ(session.WriteComment(japanese), kResultSuccess);
    std::string stored = bed.Drive().Snapshot().comment;
    // Each character takes 3 bytes, so the limit falls exactly between two of them: 120 x 3 = 360,
    // and only the last one is dropped.
    EXPECT_EQ(stored.size(), 360u);
    EXPECT_EQ(stored, japanese.substr(0, 360));
  }
}

TEST(SessionComment, ACharacterThatDoesNotFitIsLeftOutWhole) {
  Bed bed;
  TKTWSession session(false, bed.Record(), bed.Platform());
  ASSERT_EQ(session.RefreshStatus(), kResultSuccess);
  std::string text = "a";
  for (int i = 0; i < 120; ++i) text += "\xE3\x81\x82";  // 361 bytes: the last character does not fit
  ASSERT_EQ(session.WriteComment(text), kResultSuccess);
  // The leading single byte shifts the characters off the limit. 1 + 119 x 3 = 358 bytes fit
  // whole, and the next character would end at 361, so the cut falls at 358 and not in
  // mid-character at 360.
  EXPECT_EQ(bed.Drive().Snapshot().comment, text.substr(0, 358));
}

}  // namespace
}  // namespace rle
