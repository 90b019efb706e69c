/*
 * Registers a card through a CardDetection that lives as long as one round of the dialog.
 * PrepareOnGui makes and starts it, and the timer then polls it. A tick and Cancel both yield a
 * Step, and Apply alone turns a Step into changes of the labels, the timer, the options or the
 * closing. Once the card is ready, OnOk registers it through that same detection object.
 */
#include "gui/dialogs/TForm_ICCard.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "gui/common/Accessibility.h"
#include "gui/dialogs/DialogSupport.h"

namespace rle::gui {
namespace {

// Made without a parent, because it is an argument to the base class constructor and the dialog is
// not yet a widget at that point.
QLineEdit* CommentEdit() {
  auto* edit = new QLineEdit;
  edit->setObjectName(QStringLiteral("EditNFCCardComment"));
  return edit;
}

}  // namespace

// Counting down from 60, this picks 60, 45, 30, 15, 10, 5 and 0; zero passes because 0 % 15 is 0.
bool CountdownWorthSaying(int seconds) { return seconds % 15 == 0 || seconds == 10 || seconds == 5; }

TForm_ICCard::TForm_ICCard(QWidget* parent)
    : TKeyDialogBase("ID_IC_REGISTRATION", CommentEdit(), parent),
      explanation_(new QLabel(this)),
      timeLeft_(new QLabel(this)),
      timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("TForm_ICCard"));
  explanation_->setObjectName(QStringLiteral("LabelExplanation"));
  timeLeft_->setObjectName(QStringLiteral("LabelTimeOut"));
  timer_->setObjectName(QStringLiteral("TimerCardDetect"));
  timer_->setInterval(static_cast<int>(CardDetection::kTickMs));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation_);
  layout->addWidget(timeLeft_);
  layout->addSpacing(12);
  AddOptionRows(*layout);
  AddButtonRow(*layout);

  connect(timer_, &QTimer::timeout, this, &TForm_ICCard::TimerCardDetectTimer);
}

// Needs context_.session to be set. emplace drops the detection of an earlier round, so no old
// state carries over. If the start fails, the timer stays off and the caller gets the code.
ResultCode TForm_ICCard::PrepareOnGui() {
  detection_.emplace(*context_.session);
  const ResultCode code = detection_->Start();
  if (code != kResultSuccess) {
    explanation_->setText(CatalogueText("ID_ERROR"));
    return code;
  }
  timer_->start();
  return code;
}

void TForm_ICCard::FormShow() {
  // -1 stands for nothing said yet, which lets the first value be announced even if it is one such
  // as 59.
  secondsSaid_ = -1;
  explanation_->setText(CatalogueText("ID_PUT_IC_CARD"));
  ShowSecondsLeft(CardDetection::InitialSecondsLeft());
  ShowOptions();
}

// The same value can arrive on more than one tick; comparing it with secondsSaid_ keeps it from
// being announced twice.
void TForm_ICCard::ShowSecondsLeft(int seconds) {
  timeLeft_->setText(CatalogueText("ID_TIME_LEFT") + QString::number(seconds) + QLatin1Char(' ') +
                     CatalogueText("ID_SECOND"));
  // A screen reader hears the countdown now and then, not every second: the fixed name keeps the
  // label's own text changes quiet.
  if (seconds != secondsSaid_ && (secondsSaid_ < 0 || CountdownWorthSaying(seconds))) {
    secondsSaid_ = seconds;
    timeLeft_->setAccessibleName(timeLeft_->text());
    AnnounceChange(timeLeft_);
  }
}

bool TForm_ICCard::Ready() const { return detection_ && detection_->CardReady() && DaysAllowed(); }

bool TForm_ICCard::DaysAllowed() const { return detection_ && detection_->State() == CardDetection::kDetected; }

void TForm_ICCard::ResetExtraOptions(bool enable) { timeLeft_->setVisible(!enable); }

void TForm_ICCard::TimerCardDetectTimer() {
  if (context_.session == nullptr || !detection_) return;
  Apply(detection_->Tick());
}

// One step can carry several changes. Closing comes last, so the labels, timer and options are
// settled before the dialog ends.
void TForm_ICCard::Apply(const CardDetection::Step& step) {
  if (step.secondsLeft) ShowSecondsLeft(*step.secondsLeft);
  if (!step.explanation.empty()) {
    const QString text = CatalogueText(step.explanation);
    // Ticks can bring the same explanation again; announcing just a changed text spares a screen
    // reader the repeats.
    if (text != explanation_->text()) {
      explanation_->setText(text);
      AnnounceChange(explanation_);
    }
  }
  if (step.stopped) {
    timer_->stop();
    timeLeft_->hide();
  }
  if (step.cardReady) {
    SetOptionsEnabled(true);
    UpdateOKButton();
  }
  if (step.close) CloseWith(*step.close);
}

// The state is checked again here, since the session or the card may have gone after OK was
// enabled.
void TForm_ICCard::OnOk() {
  if (context_.session == nullptr || !Ready()) {
    CloseWith(ModalResult::No);
    return;
  }
  // The registration ends the detection on the drive itself.
  const RegistrationArguments arguments = DeriveRegistration(context_, Choice());
  if (!RegistrationAgreed(arguments)) return;
  CardDetection& detection = *detection_;
  const int slot = context_.slot;
  // The lambda borrows locals of OnOk, so it must run before OnOk returns. Any answer other than
  // Ok counts as kResultFailed.
  FinishRegistration(
      [&] { return detection.Register(slot, arguments) == ModalResult::Ok ? kResultSuccess : kResultFailed; });
}

void TForm_ICCard::OnCancel() {
  if (context_.session == nullptr || !detection_) return;
  // While the drive still looks, it is asked to cancel; a later tick closes on its answer.
  Apply(detection_->Cancel());
}

void TForm_ICCard::Closing() { timer_->stop(); }

}  // namespace rle::gui
