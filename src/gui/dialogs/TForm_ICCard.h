#pragma once
#include <optional>

#include "app/flows/CardDetection.h"
#include "gui/dialogs/KeyDialogBase.h"

class QTimer;

namespace rle::gui {

// The seconds left that the countdown tells a screen reader (every 15 seconds, then 10 and 5).
bool CountdownWorthSaying(int seconds);

// Registers an NFC card laid on the drive: Prepare starts the drive's 60-second detection, a 500 ms
// timer polls it and counts down, and a new card of a supported type enables the options.
class TForm_ICCard final : public TKeyDialogBase {
  Q_OBJECT

 public:
  explicit TForm_ICCard(QWidget* parent = nullptr);

  // The tick of TimerCardDetect: the countdown, one poll, and what the drive's status means.
  void TimerCardDetectTimer();

 private:
  ResultCode PrepareOnGui() override;
  void FormShow() override;
  bool Ready() const override;
  bool DaysAllowed() const override;
  void ResetExtraOptions(bool enable) override;
  void OnOk() override;
  void OnCancel() override;
  void Closing() override;

  void ShowSecondsLeft(int seconds);
  // Acts on what a step of the detection reported.
  void Apply(const CardDetection::Step& step);

  QLabel* explanation_;
  QLabel* timeLeft_;
  QTimer* timer_;
  std::optional<CardDetection> detection_;
  int secondsSaid_ = -1;  // the countdown value a screen reader last heard
};

}  // namespace rle::gui
