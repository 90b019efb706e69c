/*
 * Runs the card, access point and user password requests through TLockFlows::RegisterKey against
 * the virtual drive, and drives CardDetection directly where single ticks matter. The fixtures'
 * Register helpers build a request, hand it to the flow and then keep its issue, because a flow
 * outcome of Cancelled does not tell why. Observers and choosers stand in for the user and record
 * what they were shown. The clock is fake, so a full countdown costs no real time. Most tests
 * start with an empty drive, so the first-key question comes before the request does anything.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "app/flows/KeyRequests.h"
#include "flows/FlowFixture.h"

namespace rle::flowtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps the order of the calls, so a test can compare the whole sequence. The ids are copied into
// strings, as a string_view may not outlive the call.
class RecordingObserver final : public CardDetectionObserver {
 public:
  void OnCountdown(int secondsLeft) override { countdown.push_back(secondsLeft); }
  void OnExplanation(std::string_view id) override { explanations.emplace_back(id); }
  std::vector<int> countdown;
  std::vector<std::string> explanations;
};

class CardRequestTest : public FlowTest {
 protected:
  // The request is local, so its issue has to be copied out after the flow has run and before the
  // return. The optional cancel flag belongs to the test and must outlive the call.
  FlowOutcome Register(int slot, const std::atomic<bool>* cancel = nullptr) {
    CardRequest request(Choice("badge"), observer_, bed_->Clock(), cancel);
    TLockFlows flows = Flows();
    const FlowOutcome outcome = flows.RegisterKey(KeyKind::Card, slot, request);
    issue_ = request.Issue();
    return outcome;
  }
  RecordingObserver observer_;
  RequestIssue issue_ = RequestIssue::None;
};

// The card arrives only after a delay, so the detection has to poll several times first. The
// countdown stops at 57 instead of running on, which shows that finding the card ends the wait.
TEST_F(CardRequestTest, ACardLaidOnTheDriveIsRegisteredWhileTheCountdownRuns) {
  Select();
  bed_->Drive().PlaceCard({1, {7, 7, 7, 7, 1, 2, 3, 4}}, 3000);
  ASSERT_EQ(Register(6), FlowOutcome::Done);

  EXPECT_THAT(observer_.countdown, ElementsAre(60, 60, 59, 58, 57));
  EXPECT_THAT(observer_.explanations, ElementsAre("ID_PUT_IC_CARD", "ID_NEW_IC_CARD_DETECTED"));
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_FIRST_REGIST"), T("ID_SUCCESS_SET_IC_CARD")));
  const vdrive::DriveState drive = Drive();
  EXPECT_TRUE(drive.cards[6].Registered());
  EXPECT_EQ(drive.cards[6].comment, "badge");
  EXPECT_TRUE(drive.security.enabled);
}

// The timeout reaches the user through the observer alone; the prompter has only the first-key
// question. The lock stays off because no key was stored.
TEST_F(CardRequestTest, WithoutACardTheWindowRunsOutAndNothingIsSaid) {
  Select();
  EXPECT_EQ(Register(0), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::TimedOut);
  EXPECT_EQ(observer_.explanations.back(), "ID_TIMEOUT");
  // One step a second, from 60 down.
  ASSERT_GE(observer_.countdown.size(), 60u);
  // The countdown begins 60, 60, 59, so index 1 repeats index 0. Starting at 2 compares 59 with
  // 60, and from there each entry must be one lower.
  for (std::size_t i = 2; i < observer_.countdown.size(); ++i)
    EXPECT_EQ(observer_.countdown[i], observer_.countdown[i - 1] - 1);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_FIRST_REGIST")));
  EXPECT_FALSE(session_->CardDetectionOpen());
  EXPECT_FALSE(Drive().security.enabled);
}

// The placed card has the same eight id bytes that AddCard writes for 42, so it matches slot 4
// although slot 0 was asked for. As the drive already has a key, no first-key question is asked
// and the prompter stays empty.
TEST_F(CardRequestTest, AnAlreadyRegisteredCardStopsTheDetection) {
  vdrive::DriveState state = LeDrive();
  AddCard(state, 4, "known", 42);
  Secure(state);
  SelectWith(state);
  bed_->Drive().PlaceCard({1, {42, 2, 3, 4, 5, 6, 7, 8}});

  EXPECT_EQ(Register(0), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::AlreadyRegistered);
  EXPECT_EQ(session_->DetectedCardSlot(), -1);  // the detection has ended
  EXPECT_EQ(observer_.explanations.back(), "ID_IC_CARD_ALREADY_REGISTERED");
  EXPECT_THAT(prompter_.Texts(), IsEmpty());
  EXPECT_FALSE(Drive().cards[0].Registered());
}

TEST_F(CardRequestTest, CancelAsksTheDriveAndClosesWhenItConfirms) {
  Select();
  // The flag is set before the flow starts, so the cancel is already pending when the request
  // first looks at it.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(Register(0, &cancel), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::Cancelled);
  EXPECT_EQ(observer_.explanations.back(), "ID_CANCELED");
  EXPECT_FALSE(session_->CardDetectionOpen());
}

TEST_F(CardRequestTest, ADriveThatGoesAwayAbortsWithoutAMessage) {
  Select();
  // The fault hits command 0x06 alone, so the detection still starts and then fails at a poll.
  // That is why the outcome is Cancelled with a DetectionError, where a detection that cannot
  // start gives Failed.
  bed_->Drive().InjectFaults({.neverReady = true, .vendorCommand = 0x06});
  EXPECT_EQ(Register(0), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::DetectionError);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_FIRST_REGIST")));
}

TEST_F(CardRequestTest, TheCountdownFollowsTheTicks) {
  Select();
  CardDetection detection(*session_);
  ASSERT_EQ(detection.Start(), kResultSuccess);
  std::vector<int> shown;
  // A tick without a new second has no value and is noted as -1. After the first two ticks only
  // every second one changes the number: tick 4 gives 58, tick 6 gives 57 and tick 8 gives 56.
  for (int tick = 1; tick <= 8 && detection.Polling(); ++tick) {
    bed_->Clock().Advance(CardDetection::kTickMs);
    const CardDetection::Step step = detection.Tick();
    shown.push_back(step.secondsLeft.value_or(-1));
  }
  EXPECT_THAT(shown, ElementsAre(60, 59, -1, 58, -1, 57, -1, 56));
}

// Only 0x80, the value set at the start, counts as waiting. A drive reports its own running value
// (here 0) once polled: a failed poll after that leaves the dialog open, and Cancel ends at once.
TEST_F(CardRequestTest, OnlyTheStartValueCountsAsWaiting) {
  Select();
  {
    // Each block has its own detection on the same session, and the braces destroy it before the
    // next one starts.
    CardDetection detection(*session_);
    ASSERT_EQ(detection.Start(), kResultSuccess);
    EXPECT_TRUE(detection.Waiting());
    EXPECT_EQ(detection.Cancel().close, std::nullopt);  // the drive is asked first
    bed_->Clock().Advance(CardDetection::kTickMs);
    EXPECT_EQ(detection.Tick().close, ModalResult::Cancel);
  }
  {
    CardDetection detection(*session_);
    ASSERT_EQ(detection.Start(), kResultSuccess);
    bed_->Clock().Advance(CardDetection::kTickMs);
    detection.Tick();
    // The rest of the block is only meaningful once the poll has replaced the start value, so the
    // test stops here if it has not.
    ASSERT_NE(detection.State(), CardDetection::kWaiting);
    const CardDetection::Step cancelled = detection.Cancel();
    EXPECT_EQ(cancelled.close, ModalResult::Cancel);
    EXPECT_FALSE(session_->CardDetectionOpen());
  }
  {
    CardDetection detection(*session_);
    ASSERT_EQ(detection.Start(), kResultSuccess);
    bed_->Clock().Advance(CardDetection::kTickMs);
    detection.Tick();
    // The fault comes after one good poll. Injected earlier, it would fail while the state was
    // still the start value and test the other case.
    bed_->Drive().InjectFaults({.neverReady = true, .vendorCommand = 0x06});
    bed_->Clock().Advance(CardDetection::kTickMs);
    const CardDetection::Step failed = detection.Tick();
    EXPECT_TRUE(failed.stopped);
    EXPECT_EQ(failed.close, std::nullopt);  // not 0x80: the dialog stays open for Cancel
    EXPECT_EQ(detection.Cancel().close, ModalResult::Cancel);
  }
}

// Chooses the first row with the wanted name, and keeps the scan for the test to look at. A name
// that is not in range gives no row, which the request treats as a cancel.
class ScriptedChooser final : public ApChooser {
 public:
  ScriptedChooser(std::string ssid, std::optional<std::string> password)
      : ssid_(std::move(ssid)), password_(std::move(password)) {}
  std::optional<std::size_t> ChooseRow(const std::vector<ApScanRow>& rows) override {
    seen = rows;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].ssid == ssid_) return i;
    return std::nullopt;
  }
  // No password stands for a user who closes the password question, which is not the same as an
  // empty password.
  std::optional<SecretString> Password(const ApScanRow&) override {
    if (!password_) return std::nullopt;
    return SecretString(*password_);
  }
  std::vector<ApScanRow> seen;

 private:
  std::string ssid_;
  std::optional<std::string> password_;
};

class AccessPointRequestTest : public FlowTest {
 protected:
  FlowOutcome Register(int slot, const std::string& ssid, std::optional<std::string> password) {
    ScriptedChooser chooser(ssid, std::move(password));
    AccessPointRequest request(Choice("ap"), chooser, prompter_);
    TLockFlows flows = Flows();
    const FlowOutcome outcome = flows.RegisterKey(KeyKind::AccessPoint, slot, request);
    issue_ = request.Issue();
    rows_ = chooser.seen;
    return outcome;
  }
  // Counts over all the frames the drive has received, so the number adds up across several
  // registrations in one test.
  int LoginTries() {
    int tries = 0;
    for (const auto& frame : bed_->Drive().ReceivedFrames())
      if (frame.code == 0x4D) ++tries;
    return tries;
  }
  RequestIssue issue_ = RequestIssue::None;
  std::vector<ApScanRow> rows_;
};

TEST_F(AccessPointRequestTest, TheLoginTestComesBeforeTheRegistration) {
  Select();
  ASSERT_EQ(Register(2, "office-5g", "demo-office-pass"), FlowOutcome::Done);
  EXPECT_EQ(LoginTries(), 1);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_FIRST_REGIST"), T("ID_SUCCESS_SET_AP")));
  ASSERT_FALSE(rows_.empty());
  EXPECT_TRUE(rows_[0].needsPassword);
  const vdrive::DriveState drive = Drive();
  EXPECT_EQ(drive.accessPoints[2].ssid, "office-5g");
  EXPECT_EQ(drive.accessPoints[2].password, "demo-office-pass");

  // The same access point again: the scan marks it, and it is not registered twice.
  prompter_.Clear();
  // Slot 3 is free, so the refusal comes from the access point itself and not from the slot. The
  // lock is already on, hence no first-key question this time.
  EXPECT_EQ(Register(3, "office-5g", "demo-office-pass"), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::AlreadyRegistered);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_AP_ALREADY_REGISTERED")));
}

// The login test fails before anything is written, so neither the key nor the lock exists
// afterwards.
TEST_F(AccessPointRequestTest, AWrongPasswordIsSaidAndNothingIsRegistered) {
  Select();
  EXPECT_EQ(Register(0, "warehouse", "not the password"), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::WrongPassword);
  EXPECT_THAT(prompter_.Texts(), ElementsAre(T("ID_RECONFIRM_FIRST_REGIST"), T("ID_FAIL_AP_PW_LOGIN")));
  EXPECT_FALSE(Drive().accessPoints[0].Registered());
  EXPECT_FALSE(Drive().security.enabled);
}

TEST_F(AccessPointRequestTest, AnOpenAccessPointNeedsNoTest) {
  Select();
  // The chooser would decline a password question, and that would cancel the request as it does
  // for "cafe" below. Done therefore shows that an open access point does not depend on the
  // answer.
  ASSERT_EQ(Register(0, "lab-guest", std::nullopt), FlowOutcome::Done);
  EXPECT_EQ(LoginTries(), 0);
  EXPECT_TRUE(Drive().accessPoints[0].password.empty());
}

TEST_F(AccessPointRequestTest, NothingInRangeOrNothingChosen) {
  bed_->Drive().SetAccessPointsInRange({});
  Select();
  EXPECT_EQ(Register(0, "office-5g", "x"), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::NoAccessPoint);
  EXPECT_EQ(prompter_.Texts().back(), T("ID_AP_NOT_DETECTED"));

  // The same drive now has one access point in range. Nothing was registered before, so slot 0 can
  // be used for each attempt.
  bed_->Drive().SetAccessPointsInRange({{"cafe", 2, 6, -50, "latte123", {}}});
  prompter_.Clear();
  EXPECT_EQ(Register(0, "elsewhere", "x"), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::Cancelled);
  // A needed password that is not given cancels too.
  EXPECT_EQ(Register(0, "cafe", std::nullopt), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::Cancelled);
  EXPECT_EQ(LoginTries(), 0);
}

TEST_F(AccessPointRequestTest, APasswordLongerThanTheDriveTakesIsRefusedBeforeAnyLoginTest) {
  bed_->Drive().SetAccessPointsInRange({{"long-pass", 2, 6, -50, std::string(40, 'k'), {}}});
  Select();
  // The access point's own password is longer still, but the 33 characters typed are refused for
  // their length and never tried.
  EXPECT_EQ(Register(0, "long-pass", std::string(33, 'k')), FlowOutcome::Cancelled);
  EXPECT_EQ(issue_, RequestIssue::InvalidInput);
  EXPECT_EQ(LoginTries(), 0);
  EXPECT_FALSE(Drive().accessPoints[0].Registered());
}

TEST_F(FlowTest, AUserPasswordBreakingTheRulesIsNotSent) {
  Select();
  for (const char* password : {"short", "has\ttab", "123456789012345678901234567890123"}) {
    UserPasswordRequest request(SecretString(password), KeyOptionChoice{});
    TLockFlows flows = Flows();
    // This answers the first-key question. It is asked on every pass, because the refused
    // passwords leave the drive without a key.
    prompter_.QueueAnswer(PromptAnswer::Ok);
    EXPECT_EQ(flows.RegisterKey(KeyKind::UserPassword, 0, request), FlowOutcome::Cancelled) << password;
    EXPECT_EQ(request.Issue(), RequestIssue::InvalidInput);
  }
  EXPECT_FALSE(Drive().userPasswords[0].Registered());
}

}  // namespace
}  // namespace rle::flowtest
