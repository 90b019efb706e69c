#include "app/flows/KeyRequests.h"

#include "app/LanguageCatalogue.h"
#include "protocol/records/KeyRegistration.h"

namespace rle {

ResultCode UserPasswordRequest::Prepare(const KeyDialogContext& context) {
  if (context.session == nullptr) return kResultFailed;
  context_ = context;
  return kResultSuccess;
}

ModalResult UserPasswordRequest::ShowModal() {
  if (context_.session == nullptr) return ModalResult::No;
  if (!IsValidUserPassword(password_.View()) || CheckKeyChoice(context_, choice_) != KeyChoiceError::None) {
    issue_ = RequestIssue::InvalidInput;
    return ModalResult::Cancel;
  }
  const RegistrationArguments arguments = DeriveRegistration(context_, choice_);
  // Printable ASCII is the same in every ANSI code page, so the text goes as it is.
  const ResultCode code = context_.session->RegisterUserPassword(context_.slot, password_.View(), arguments.comment,
                                                                 arguments.seconds, arguments.options);
  password_.Clear();
  return code == kResultSuccess ? ModalResult::Ok : ModalResult::No;
}

ResultCode CardRequest::Prepare(const KeyDialogContext& context) {
  if (context.session == nullptr) return kResultFailed;
  context_ = context;
  detection_.emplace(*context.session);
  const ResultCode code = detection_->Start();
  if (code != kResultSuccess) observer_.OnExplanation("ID_ERROR");
  return code;
}

std::optional<ModalResult> CardRequest::Report(const CardDetection::Step& step) {
  if (step.secondsLeft) observer_.OnCountdown(*step.secondsLeft);
  if (!step.explanation.empty()) observer_.OnExplanation(step.explanation);
  return step.close;
}

ModalResult CardRequest::ShowModal() {
  if (!detection_ || !detection_->Polling()) return ModalResult::No;
  if (CheckKeyChoice(context_, choice_) != KeyChoiceError::None) {
    issue_ = RequestIssue::InvalidInput;
    context_.session->StopCardDetection();
    return ModalResult::Cancel;
  }
  observer_.OnExplanation("ID_PUT_IC_CARD");
  observer_.OnCountdown(CardDetection::InitialSecondsLeft());

  // The drive ends the window itself; this bound only guards against one that keeps reporting an
  // unsupported card forever, as nobody is there to press Cancel.
  constexpr int kMaxTicks = (CardDetection::kWindowSeconds + 5) * 1000 / CardDetection::kTickMs;
  for (int tick = 0;; ++tick) {
    // Cancel, as the dialog's button does: while waiting the drive is asked and a later tick closes.
    const bool cancelNow = (cancel_ != nullptr && cancel_->load()) || tick >= kMaxTicks;
    if (cancelNow && issue_ == RequestIssue::None) {
      issue_ = tick >= kMaxTicks ? RequestIssue::TimedOut : RequestIssue::Cancelled;
      if (auto closed = Report(detection_->Cancel())) return *closed;
    }
    if (tick >= 2 * kMaxTicks) {  // the drive never confirmed the cancel
      context_.session->StopCardDetection();
      return ModalResult::Abort;
    }
    clock_.SleepMs(CardDetection::kTickMs);
    const CardDetection::Step step = detection_->Tick();
    if (auto closed = Report(step)) {
      if (issue_ == RequestIssue::None)
        issue_ = *closed == ModalResult::Cancel ? RequestIssue::Cancelled : RequestIssue::DetectionError;
      return *closed;
    }
    if (step.cardReady) return detection_->Register(context_.slot, DeriveRegistration(context_, choice_));
    if (step.stopped) {
      // Already registered, timed out or failed: the dialog would wait for Cancel.
      if (issue_ == RequestIssue::None) {
        if (detection_->State() == CardDetection::kDetected)
          issue_ = RequestIssue::AlreadyRegistered;
        else if (detection_->State() == CardDetection::kTimedOut)
          issue_ = RequestIssue::TimedOut;
        else
          issue_ = RequestIssue::DetectionError;
      }
      detection_->Cancel();
      return ModalResult::Cancel;
    }
  }
}

ResultCode AccessPointRequest::Prepare(const KeyDialogContext& context) {
  if (context.session == nullptr) return kResultFailed;
  context_ = context;
  rows_.clear();
  const ResultCode code = context.session->ScanAccessPoints();
  if (context.session->Succeeded(code)) rows_ = ApScanRows(*context.session);
  return code;
}

ModalResult AccessPointRequest::End(RequestIssue issue) {
  issue_ = issue;
  return ModalResult::Cancel;
}

ModalResult AccessPointRequest::ShowModal() {
  TKTWSession* session = context_.session;
  if (session == nullptr) return ModalResult::No;
  if (CheckKeyChoice(context_, choice_) != KeyChoiceError::None) return End(RequestIssue::InvalidInput);
  if (rows_.empty()) {
    prompter_.Inform(GetCatalogueText("ID_AP_NOT_DETECTED"));
    return End(RequestIssue::NoAccessPoint);
  }
  const std::optional<std::size_t> chosen = chooser_.ChooseRow(rows_);
  if (!chosen || *chosen >= rows_.size()) return End(RequestIssue::Cancelled);
  const ApScanRow& row = rows_[*chosen];
  if (row.registered) {
    prompter_.Inform(GetCatalogueText("ID_AP_ALREADY_REGISTERED"));
    return End(RequestIssue::AlreadyRegistered);
  }

  ApScanEntry& entry = session->ScanList()[static_cast<std::size_t>(row.entry)];
  std::optional<SecretString> password = chooser_.Password(row);
  if (!password && row.needsPassword) return End(RequestIssue::Cancelled);
  if (password && (!IsValidApPassword(password->View()) || !ApPasswordFitsDrive(password->View())))
    return End(RequestIssue::InvalidInput);
  // Printable ASCII is the same in every ANSI code page, so the text goes as it is.
  // The dialog's Password box: ticked for an access point that needs one, or when one was given.
  const bool tested = password.has_value();
  SetScanEntryPassword(entry, tested ? password->View() : std::string_view());
  password.reset();

  if (tested) {
    if (!VerifyApPassword(*session, entry, prompter_)) {
      SecureWipe(entry.ApPassword, sizeof entry.ApPassword);
      return End(RequestIssue::WrongPassword);
    }
  }
  const RegistrationArguments arguments = DeriveRegistration(context_, choice_);
  const ResultCode code =
      session->RegisterAccessPoint(context_.slot, &entry, arguments.comment, arguments.seconds, arguments.options);
  return code == kResultSuccess ? ModalResult::Ok : ModalResult::No;
}

}  // namespace rle
