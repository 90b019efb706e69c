#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/flows/KeyDialog.h"
#include "app/flows/DialogRules.h"
#include "protocol/KTWSession.h"

namespace rle {

// The NFC card dialog without its widgets: the 60-second detection window on the drive, one poll
// per 500 ms tick, the countdown and the status line. The GUI's timer or the command line's loop
// drives it; either shows what each step reports.
class CardDetection {
 public:
  static constexpr std::uint32_t kWindowSeconds = 60;
  static constexpr std::uint32_t kTickMs = 500;
  static constexpr std::uint8_t kWaiting = 0x80;
  static constexpr std::uint8_t kDetected = 1;
  static constexpr std::uint8_t kTimedOut = 65;
  static constexpr std::uint8_t kCanceled = 66;
  static constexpr std::uint8_t kError = 67;

  // What one step changed. Texts are catalogue IDs; an empty one leaves the status line as it was.
  struct Step {
    std::optional<int> secondsLeft;    // a new countdown value
    std::string_view explanation;      // a new status line
    bool stopped = false;              // polling ended (the countdown is hidden)
    bool cardReady = false;            // a new supported card: the options may be enabled
    std::optional<ModalResult> close;  // the dialog closes with this result
  };

  explicit CardDetection(TKTWSession& session) : session_(session) {}

  // Starts the window on the drive. Non-zero when it could not start (the dialog is not shown).
  ResultCode Start();
  // One timer tick: the countdown, then one poll, then what its status means.
  Step Tick();
  // The Cancel button: while waiting, asks the drive to cancel (a later tick closes the dialog);
  // otherwise ends the detection and closes at once.
  Step Cancel();
  // The OK button: registers the detected card with the options (Ok or No).
  ModalResult Register(int slot, const RegistrationArguments& arguments);

  std::uint8_t State() const { return state_; }
  // 0x80, as set at the start and kept until a poll reports otherwise. Only then does a failed poll
  // abort and Cancel ask the drive first; after any other report Cancel ends the detection at once.
  bool Waiting() const;
  bool Polling() const { return polling_; }
  bool CardReady() const { return cardReady_; }
  // The countdown shown before the first tick.
  static constexpr int InitialSecondsLeft() { return kWindowSeconds; }
  // Card types the dialog accepts.
  static bool IsSupportedCardType(std::uint8_t type) { return type == 1 || type == 3 || type == 6; }

 private:
  Step StopPolling(Step step);

  TKTWSession& session_;
  std::uint8_t state_ = kWaiting;
  int ticks_ = 0;
  int shownSeconds_ = -1;
  bool polling_ = false;
  bool cardReady_ = false;
};

}  // namespace rle
