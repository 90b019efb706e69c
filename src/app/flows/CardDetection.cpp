/*
 * Runs the wait for a card as a state machine that the caller's timer drives. Start opens the
 * window at the drive, each Tick polls once and returns what to show or whether to close, and
 * Register works only after a Tick has found a usable card. The session's poll updates `state_`,
 * on which the other methods decide.
 */
#include "app/flows/CardDetection.h"

namespace rle {

bool CardDetection::Waiting() const { return state_ == kWaiting; }

ResultCode CardDetection::Start() {
  state_ = kWaiting;
  cardReady_ = false;
  const ResultCode code = session_.StartCardDetection(kWindowSeconds);
  if (code != kResultSuccess) return code;
  ticks_ = 0;
  polling_ = true;
  return code;
}

CardDetection::Step CardDetection::Tick() {
  Step step;
  if (!polling_) return step;

  // The countdown follows the ticks, not a clock; the drive's timeout ends the window.
  if (ticks_ == 0) shownSeconds_ = -1;
  ++ticks_;
  const long elapsedMs = static_cast<long>(ticks_) * kTickMs;
  const int elapsedSeconds = static_cast<int>(elapsedMs / 1000);
  // `secondsLeft` is set only when the second changes: ticks at 2000 and 2900 ms both give 2, and
  // just the first reports it.
  if (elapsedSeconds != shownSeconds_) {
    // From 61000 ms on the whole window counts as elapsed, so the countdown stays at 0 instead of
    // going negative while the drive has not yet timed out.
    const int shown = elapsedMs > 60999 ? static_cast<int>(kWindowSeconds) : elapsedSeconds;
    step.secondsLeft = static_cast<int>(kWindowSeconds) - shown;
    shownSeconds_ = shown;
  }

  const ResultCode polled = session_.PollCardDetection(state_, false);
  if (polled != kResultSuccess) return StopPolling(step);

  switch (state_) {
    case kDetected:
      if (session_.DetectedCardSlot() != -1) {
        step.explanation = "ID_IC_CARD_ALREADY_REGISTERED";
        return StopPolling(step);
      }
      if (IsSupportedCardType(session_.DetectedCardType())) {
        step.explanation = "ID_NEW_IC_CARD_DETECTED";
        // No close is requested here: the dialog stays open and `state_` stays kDetected, both
        // needed for Register.
        polling_ = false;
        step.stopped = true;
        step.cardReady = cardReady_ = true;
        return step;
      }
      // `polling_` stays true, so the next Tick polls again.
      step.explanation = "ID_DETECTED_IC_CARD_NOT_SUPPORTED";  // another card may still come
      return step;
    case kTimedOut: step.explanation = "ID_TIMEOUT"; return StopPolling(step);
    case kCanceled: step.explanation = "ID_CANCELED"; return StopPolling(step);
    case kError: step.explanation = "ID_ERROR"; return StopPolling(step);
    default: return step;  // still waiting
  }
}

// Closes the dialog only for a cancel or a failed poll while waiting. After a timeout or an error
// it stays open, so the explanation can be read.
CardDetection::Step CardDetection::StopPolling(Step step) {
  polling_ = false;
  step.stopped = true;
  if (state_ == kCanceled) {
    session_.StopCardDetection();
    step.close = ModalResult::Cancel;
  } else if (Waiting()) {
    step.close = ModalResult::Abort;  // the drive can no longer be polled
  }
  return step;
}

CardDetection::Step CardDetection::Cancel() {
  Step step;
  if (Waiting()) {
    // The drive is only asked to cancel, and polling goes on: a later Tick sees kCanceled and
    // closes through StopPolling.
    session_.CancelCardDetection();
    return step;
  }
  session_.StopCardDetection();
  polling_ = false;
  step.stopped = true;
  step.close = ModalResult::Cancel;
  return step;
}

ModalResult CardDetection::Register(int slot, const RegistrationArguments& arguments) {
  // Without a card that a Tick accepted, the session is not called at all, and the answer is the
  // same No as for a failed registration.
  if (!cardReady_ || state_ != kDetected) return ModalResult::No;
  const ResultCode code = session_.RegisterCard(slot, arguments.comment, arguments.seconds, arguments.options);
  return code == kResultSuccess ? ModalResult::Ok : ModalResult::No;
}

}  // namespace rle
