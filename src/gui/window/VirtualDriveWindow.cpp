#include "gui/window/VirtualDriveWindow.h"

#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/virtual/VirtualBus.h"
#include "support/SecureRandom.h"
#include "virtualdrive/VirtualDrive.h"

namespace rle::gui {
namespace {

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

VirtualDriveWindow::VirtualDriveWindow(std::shared_ptr<virt::VirtualBus> bus,
                                       std::shared_ptr<vdrive::VirtualDrive> drive, std::string path, QWidget* parent)
    : QWidget(parent, Qt::Tool), bus_(std::move(bus)), drive_(std::move(drive)), path_(std::move(path)) {
  setObjectName(QStringLiteral("VirtualDriveWindow"));
  setWindowTitle(QStringLiteral("Virtual drive"));
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);

  auto* card = new QGroupBox(QStringLiteral("NFC card"), this);
  auto* cardRow = new QHBoxLayout(card);
  cardType_ = new QComboBox(card);
  cardType_->setObjectName(QStringLiteral("CardType"));
  cardType_->addItem(QStringLiteral("Tessra"), 1);
  cardType_->addItem(QStringLiteral("Mifare (UID 4B)"), 2);
  cardType_->addItem(QStringLiteral("Mifare (UID 7B)"), 3);
  cardType_->addItem(QStringLiteral("Tessra Lite-S"), 6);
  cardType_->addItem(QStringLiteral("Unsupported card"), 9);
  auto* lay = Button(card, "LayCard", QStringLiteral("Lay on drive"));
  auto* takeOff = Button(card, "TakeCardOff", QStringLiteral("Take off"));
  connect(lay, &QPushButton::clicked, this, &VirtualDriveWindow::LayCard);
  connect(takeOff, &QPushButton::clicked, this, &VirtualDriveWindow::TakeCardOff);
  cardRow->addWidget(cardType_, 1);
  cardRow->addWidget(lay);
  cardRow->addWidget(takeOff);
  layout->addWidget(card);

  auto* driveBox = new QGroupBox(QStringLiteral("Drive"), this);
  auto* driveRow = new QHBoxLayout(driveBox);
  plug_ = Button(driveBox, "Plug", QStringLiteral("Unplug"));
  lock_ = Button(driveBox, "Lock", QStringLiteral("Lock"));
  auto* other = Button(driveBox, "OtherToolMasterPassword", QStringLiteral("Other tool's master password"));
  connect(plug_, &QPushButton::clicked, this, [this] { SetPlugged(!plugged_); });
  connect(lock_, &QPushButton::clicked, this, [this] { SetLocked(!drive_->Snapshot().security.locked); });
  connect(other, &QPushButton::clicked, this, &VirtualDriveWindow::SetOtherToolsMasterPassword);
  driveRow->addWidget(plug_);
  driveRow->addWidget(lock_);
  driveRow->addWidget(other);
  layout->addWidget(driveBox);

  auto* clockBox = new QGroupBox(QStringLiteral("Drive clock"), this);
  auto* clockRow = new QHBoxLayout(clockBox);
  clockDays_ = new QSpinBox(clockBox);
  clockDays_->setObjectName(QStringLiteral("ClockDays"));
  clockDays_->setRange(-3650, 3650);
  clockDays_->setSuffix(QStringLiteral(" days"));
  auto* move = Button(clockBox, "MoveClock", QStringLiteral("Move clock"));
  connect(move, &QPushButton::clicked, this, [this] { MoveClock(clockDays_->value()); });
  clockRow->addWidget(clockDays_, 1);
  clockRow->addWidget(move);
  layout->addWidget(clockBox);

  state_ = new QLabel(this);
  state_->setObjectName(QStringLiteral("DriveState"));
  layout->addWidget(state_);
  Refresh();
}

void VirtualDriveWindow::PlaceBeside(const QWidget& main) {
  adjustSize();
  const QRect frame = main.frameGeometry();
  QPoint at(frame.right() + 8, frame.top());
  if (const QScreen* screen = main.screen()) {
    const QRect area = screen->availableGeometry();
    if (at.x() + width() > area.right()) at = QPoint(frame.left(), std::min(frame.bottom() + 8, area.bottom() - height()));
  }
  move(at);
}

void VirtualDriveWindow::LayCard() {
  vdrive::WorldCard card;
  card.type = static_cast<std::uint8_t>(cardType_->currentData().toInt());
  SecureRandomBytes(card.id);
  drive_->PlaceCard(card);
  Refresh();
}

void VirtualDriveWindow::TakeCardOff() {
  drive_->TakeCardOff();
  Refresh();
}

void VirtualDriveWindow::SetPlugged(bool plugged) {
  if (plugged == plugged_) return;
  plugged_ = plugged;
  if (plugged)
    bus_->Attach(path_, drive_, drive_->EnumerationRecord());
  else
    bus_->Detach(path_);
  Refresh();
}

void VirtualDriveWindow::Replug() {
  // A real drive changes its lock state across a power cycle; the host sees it leave and come back.
  if (!plugged_) return;
  bus_->Detach(path_);
  bus_->Attach(path_, drive_, drive_->EnumerationRecord());
}

void VirtualDriveWindow::SetLocked(bool locked) {
  drive_->SetLockState(locked, locked ? 0 : 7);
  Replug();
  Refresh();
}

void VirtualDriveWindow::SetOtherToolsMasterPassword() {
  std::array<std::uint8_t, 12> random{};
  SecureRandomBytes(random);
  std::string password;
  for (std::uint8_t b : random) password += static_cast<char>('a' + b % 26);
  drive_->SetMasterPasswordByOtherTool(password);
  Replug();
  Refresh();
}

void VirtualDriveWindow::MoveClock(int days) {
  drive_->SetClockOffset(static_cast<std::int64_t>(days) * 86400);
  Refresh();
}

void VirtualDriveWindow::Refresh() {
  const vdrive::DriveState state = drive_->Snapshot();
  plug_->setText(plugged_ ? QStringLiteral("Unplug") : QStringLiteral("Plug in"));
  lock_->setText(state.security.locked ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
  lock_->setEnabled(plugged_);
  const QString clock =
      QDateTime::fromSecsSinceEpoch(drive_->ClockSeconds()).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
  state_->setText(QStringLiteral("%1 · %2 · security %3 · clock %4")
                      .arg(plugged_ ? QStringLiteral("plugged in") : QStringLiteral("unplugged"))
                      .arg(state.security.locked ? QStringLiteral("locked") : QStringLiteral("unlocked"))
                      .arg(state.security.enabled ? QStringLiteral("on") : QStringLiteral("off"))
                      .arg(clock));
}

}  // namespace rle::gui
