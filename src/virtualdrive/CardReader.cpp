#include "virtualdrive/CardReader.h"

namespace rle::vdrive {

void CardReader::Place(const WorldCard& card, std::uint64_t visibleAtMs) {
  card_ = card;
  visibleAtMs_ = visibleAtMs;
}

void CardReader::TakeOff() { card_.reset(); }

std::optional<WorldCard> CardReader::CardOn(std::uint64_t nowMs) const {
  if (card_ && nowMs >= visibleAtMs_) return card_;
  return std::nullopt;
}

void CardReader::Start(std::uint32_t seconds, std::uint64_t nowMs) {
  started_ = true;
  deadlineMs_ = nowMs + static_cast<std::uint64_t>(seconds) * 1000;
  outcome_ = Status::Running;
  detected_.reset();
}

CardReader::Status CardReader::Poll(bool cancel, std::uint64_t nowMs) {
  if (!started_) return Status::Error;
  if (outcome_ == Status::Detected && !cancel) {
    // Until the window is closed the reader reports what lies on it: another card laid on it (after
    // one the host would not take) is detected anew.
    const auto card = CardOn(nowMs);
    if (card && (card->id != detected_->id || card->type != detected_->type)) detected_ = card;
  }
  if (outcome_ != Status::Running) return outcome_;
  if (cancel) {
    outcome_ = Status::Canceled;
  } else if (auto card = CardOn(nowMs)) {
    detected_ = card;
    outcome_ = Status::Detected;
  } else if (nowMs > deadlineMs_) {
    outcome_ = Status::TimedOut;
  }
  return outcome_;
}

void CardReader::Stop() {
  started_ = false;
  outcome_ = Status::Running;
}

}  // namespace rle::vdrive
