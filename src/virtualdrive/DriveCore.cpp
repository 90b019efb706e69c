/*
 * Derives the drive's clock, keeps the security log, tracks whether stored state changed, and
 * decides which key changes the lock allows. The clock is not stored as a time: it is the wall
 * time given at construction plus elapsed ticks plus an offset in the state, so setting it alters
 * just that offset.
 */
#include "virtualdrive/DriveCore.h"

#include <algorithm>

namespace rle::vdrive {

DriveCore::DriveCore(DriveState state, Clock& clock, std::int64_t wallStartSeconds)
    : state_(std::move(state)), clock_(clock), wallStartSeconds_(wallStartSeconds), tickStartMs_(clock.TickMs()) {}

std::int64_t DriveCore::NowSeconds() const {
  const auto elapsed = static_cast<std::int64_t>((clock_.TickMs() - tickStartMs_) / 1000);
  return wallStartSeconds_ + elapsed + state_.clockOffsetSeconds;
}

void DriveCore::SetNowSeconds(std::int64_t seconds) {
  // A host may send any value; the offset stays in a range where the clock cannot overflow.
  const std::int64_t now = NowSeconds();
  // Bounding the request around now first keeps wanted - now from overflowing; the second clamp
  // bounds the sum that is stored.
  const std::int64_t wanted = std::clamp(seconds, now - kMaxClockOffsetSeconds, now + kMaxClockOffsetSeconds);
  state_.clockOffsetSeconds =
      std::clamp(state_.clockOffsetSeconds + (wanted - now), -kMaxClockOffsetSeconds, kMaxClockOffsetSeconds);
  // Logged after the offset changes, so the event carries the new time; Log also marks the state
  // as changed.
  Log(LogCode::SetRtc);
}

void DriveCore::Log(LogCode code) {
  if (state_.log.size() >= kLogCapacity) state_.log.erase(state_.log.begin());
  state_.log.push_back({static_cast<std::uint8_t>(code), NowSeconds()});
  changed_ = true;
}

bool DriveCore::TakeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

int DriveCore::FindCard(const CardId& id) const {
  for (int i = 0; i < kKeySlots; ++i) {
    const CardKey& card = state_.cards[static_cast<std::size_t>(i)];
    if (card.Registered() && card.id == id) return i;
  }
  return -1;
}

bool DriveCore::Guarded() const {
  const SecurityState& s = state_.security;
  return s.enabled && s.masterSet && !s.leMode;
}

bool DriveCore::MayRegister() const {
  const SecurityState& s = state_.security;
  return !Guarded() || (!s.locked && s.unlockLevel != 0);
}

// When guarded and unlocked, level 3 can delete keys of level 0 to 3 but not 4, and level 0
// deletes none.
bool DriveCore::MayDelete(int keyLevel) const {
  const SecurityState& s = state_.security;
  return !Guarded() || (!s.locked && s.unlockLevel != 0 && keyLevel <= s.unlockLevel);
}

bool DriveCore::MayDeleteAll() const {
  const SecurityState& s = state_.security;
  return !Guarded() || (!s.locked && s.unlockLevel >= 6);
}

}  // namespace rle::vdrive
