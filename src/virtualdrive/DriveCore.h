#pragma once
#include <cstdint>

#include "support/Clock.h"
#include "virtualdrive/CardReader.h"
#include "virtualdrive/DriveState.h"

namespace rle::vdrive {

// What both firmware families share: the stored state, the drive's clock, the card reader, the
// security log and the lock rules for key changes.
class DriveCore {
 public:
  DriveCore(DriveState state, Clock& clock, std::int64_t wallStartSeconds);

  DriveState& State() { return state_; }
  const DriveState& State() const { return state_; }
  std::uint64_t TickMs() const { return clock_.TickMs(); }

  // The drive's real-time clock: seconds since 1970 UTC, running with the injected clock.
  std::int64_t NowSeconds() const;
  void SetNowSeconds(std::int64_t seconds);

  void Log(LogCode code);
  // Marks the stored state as changed; the drive writes it out after the command.
  void Changed() { changed_ = true; }
  bool TakeChanged();

  CardReader& Reader() { return reader_; }
  int FindCard(const CardId& id) const;  // slot of a registered card, or -1

  // Key changes while the security lock is on follow the unlock level of whoever unlocked the drive.
  bool Guarded() const;
  bool MayRegister() const;
  bool MayDelete(int keyLevel) const;
  bool MayDeleteAll() const;

 private:
  DriveState state_;
  Clock& clock_;
  std::int64_t wallStartSeconds_;
  std::uint64_t tickStartMs_;
  bool changed_ = false;
  CardReader reader_;
};

}  // namespace rle::vdrive
