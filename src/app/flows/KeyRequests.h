#pragma once
#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "app/Prompter.h"
#include "app/flows/AccessPointScan.h"
#include "app/flows/CardDetection.h"
#include "app/flows/DialogRules.h"
#include "app/flows/KeyDialog.h"
#include "support/Clock.h"
#include "support/SecureRandom.h"

namespace rle {

// Key dialogs without windows, for the command line and for tests: the options are chosen up
// front and what a dialog would ask comes from callbacks. Each follows its dialog's rules and
// ends with the dialog's modal result; Issue() tells a front end why one ended without a key.
enum class RequestIssue {
  None,
  InvalidInput,       // the password or the options break the dialog's rules
  NoAccessPoint,      // the drive's scan found nothing
  AlreadyRegistered,  // the card or access point is a key already
  WrongPassword,      // the access point's login test failed
  TimedOut,           // no card within the detection window
  DetectionError,     // the drive reported an error, or could no longer be polled
  Cancelled,          // the user cancelled
};

// A user password given whole (typed twice and compared by the front end).
class UserPasswordRequest final : public KeyDialog {
 public:
  UserPasswordRequest(SecretString password, KeyOptionChoice choice)
      : password_(std::move(password)), choice_(std::move(choice)) {}
  ResultCode Prepare(const KeyDialogContext& context) override;
  ModalResult ShowModal() override;
  const KeyOptionChoice* ChoiceUpFront() const override { return &choice_; }
  RequestIssue Issue() const { return issue_; }

 private:
  SecretString password_;
  KeyOptionChoice choice_;
  KeyDialogContext context_;
  RequestIssue issue_ = RequestIssue::None;
};

// Told about the card detection as it goes: the countdown and the status line (catalogue IDs).
class CardDetectionObserver {
 public:
  virtual ~CardDetectionObserver() = default;
  virtual void OnCountdown(int secondsLeft) = 0;
  virtual void OnExplanation(std::string_view messageId) = 0;
};

// Waits for a card on the drive, one poll each 500 ms on `clock`, and registers it. Setting
// `cancel` (from a signal handler, say) asks the drive to end the detection.
class CardRequest final : public KeyDialog {
 public:
  CardRequest(KeyOptionChoice choice, CardDetectionObserver& observer, Clock& clock,
              const std::atomic<bool>* cancel = nullptr)
      : choice_(std::move(choice)), observer_(observer), clock_(clock), cancel_(cancel) {}
  ResultCode Prepare(const KeyDialogContext& context) override;
  ModalResult ShowModal() override;
  const KeyOptionChoice* ChoiceUpFront() const override { return &choice_; }
  RequestIssue Issue() const { return issue_; }

 private:
  std::optional<ModalResult> Report(const CardDetection::Step& step);

  KeyOptionChoice choice_;
  CardDetectionObserver& observer_;
  Clock& clock_;
  const std::atomic<bool>* cancel_;
  KeyDialogContext context_;
  std::optional<CardDetection> detection_;
  RequestIssue issue_ = RequestIssue::None;
};

// Picks the access point and supplies its password.
class ApChooser {
 public:
  virtual ~ApChooser() = default;
  // The row to register (index into `rows`); nullopt cancels.
  virtual std::optional<std::size_t> ChooseRow(const std::vector<ApScanRow>& rows) = 0;
  // The password to test and store. For an access point that needs one, nullopt cancels; for an
  // open one, nullopt registers it without a password and without a test.
  virtual std::optional<SecretString> Password(const ApScanRow& row) = 0;
};

// Scans (in Prepare), lets the chooser pick, runs the login test when a password is given, and
// registers the access point.
class AccessPointRequest final : public KeyDialog {
 public:
  AccessPointRequest(KeyOptionChoice choice, ApChooser& chooser, Prompter& prompter)
      : choice_(std::move(choice)), chooser_(chooser), prompter_(prompter) {}
  ResultCode Prepare(const KeyDialogContext& context) override;
  ModalResult ShowModal() override;
  const KeyOptionChoice* ChoiceUpFront() const override { return &choice_; }
  RequestIssue Issue() const { return issue_; }

 private:
  ModalResult End(RequestIssue issue);

  KeyOptionChoice choice_;
  ApChooser& chooser_;
  Prompter& prompter_;
  KeyDialogContext context_;
  std::vector<ApScanRow> rows_;
  RequestIssue issue_ = RequestIssue::None;
};

}  // namespace rle
