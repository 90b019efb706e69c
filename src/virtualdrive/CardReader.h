#pragma once
#include <cstdint>
#include <optional>

#include "virtualdrive/DriveState.h"

namespace rle::vdrive {

// A card of the outside world that can be laid on the drive's reader.
struct WorldCard {
  std::uint8_t type = 1;
  CardId id{};
};

// The drive's NFC reader: the card on it (possibly becoming visible only later) and one detection
// window at a time.
class CardReader {
 public:
  enum class Status : std::uint8_t { Running = 0x00, Detected = 0x01, TimedOut = 0x41, Canceled = 0x42, Error = 0x43 };

  void Place(const WorldCard& card, std::uint64_t visibleAtMs);
  void TakeOff();
  std::optional<WorldCard> CardOn(std::uint64_t nowMs) const;

  void Start(std::uint32_t seconds, std::uint64_t nowMs);
  // Advances the detection; once it has ended every further poll reports the same outcome (after a
  // detection, for the card now on the reader).
  Status Poll(bool cancel, std::uint64_t nowMs);
  // The card the last detection found (cleared when a new detection starts or the card is used).
  const std::optional<WorldCard>& Detected() const { return detected_; }
  void ForgetDetected() { detected_.reset(); }
  bool Started() const { return started_; }
  void Stop();

 private:
  std::optional<WorldCard> card_;
  std::uint64_t visibleAtMs_ = 0;
  bool started_ = false;
  std::uint64_t deadlineMs_ = 0;
  Status outcome_ = Status::Running;
  std::optional<WorldCard> detected_;
};

}  // namespace rle::vdrive
