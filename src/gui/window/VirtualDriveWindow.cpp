/*
 * Offers controls for the surroundings of a virtual drive: its card reader, cable, lock, clock and
 * a second disk. The buttons act on the drive or on the bus, and Refresh() rewrites the state
 * labels from a snapshot of the drive. Changes made elsewhere arrive through ChangeRelay, which
 * queues a Refresh() on the window's own thread. The window itself remembers only what is plugged
 * in; lock, keys, card and clock are read from the drive. PlaceBeside() finds a position through
 * PlaceToolWindow(), which accepts an overlap with the main window only when nothing else fits.
 */
#include "gui/window/VirtualDriveWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/virtual/VirtualBus.h"
#include "support/SecureRandom.h"
#include "virtualdrive/VirtualDrive.h"

namespace rle::gui {
namespace {

constexpr int kGap = 8;

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

// Rectangles as QRect keeps them: right() and bottom() are the last pixel inside.
long long Overlap(const QRect& a, const QRect& b) {
  const QRect both = a.intersected(b);
  // The shared area in pixels: a strip of 10 by 300 counts 3000. The width is widened before the
  // multiplication, so a large area cannot overflow an int.
  return both.isEmpty() ? 0 : static_cast<long long>(both.width()) * both.height();
}

// std::clamp() must not be called with high below low, which happens when the tool is larger than
// the area. A tool 900 wide in an area from 0 to 800 gives high = -100, and the result is 0, the
// left edge.
int Clamp(int value, int low, int high) { return high < low ? low : std::clamp(value, low, high); }

// The least covering spot: the overlaps change only where an edge of the tool meets an edge of the
// main window, of a control or of the area, so those positions are enough to try.
QRect LeastCovering(const QRect& area, const QRect& main, const QSize& tool, const std::vector<QRect>& keepFree) {
  // The + 1 turns QRect's last pixel into the edge behind it: in an area from 0 to 1919, a tool
  // 300 wide ends flush right at x = 1920 - 300 = 1620.
  std::vector<int> xs = {area.left(), area.right() + 1 - tool.width(), main.left() - kGap - tool.width(),
                         main.right() + 1 + kGap};
  std::vector<int> ys = {area.top(), area.bottom() + 1 - tool.height(), main.top() - kGap - tool.height(),
                         main.bottom() + 1 + kGap, main.top()};
  for (const QRect& control : keepFree) {
    xs.push_back(control.left() - kGap - tool.width());
    xs.push_back(control.right() + 1 + kGap);
    ys.push_back(control.top() - kGap - tool.height());
    ys.push_back(control.bottom() + 1 + kGap);
  }
  // Right of the main window with the tops level. It serves as a tie-break: among spots that cover
  // equally much, the nearest to this one wins.
  const QPoint preferred(main.right() + 1 + kGap, main.top());
  std::optional<QRect> best;
  long long bestControls = 0;
  long long bestMain = 0;
  long long bestDistance = 0;
  // Every x is paired with every y. Ten controls give 24 x positions and 25 y positions, so 600
  // spots, each checked against the ten controls.
  for (int x : xs) {
    for (int y : ys) {
      // Candidates beyond the area are pulled back inside, so the tool stays fully on the screen
      // whenever it fits there at all.
      const QRect spot(Clamp(x, area.left(), area.right() + 1 - tool.width()),
                       Clamp(y, area.top(), area.bottom() + 1 - tool.height()), tool.width(), tool.height());
      long long controls = 0;
      for (const QRect& control : keepFree) controls += Overlap(spot, control);
      const long long covered = Overlap(spot, main);
      const QPoint away = spot.topLeft() - preferred;
      const long long distance =
          static_cast<long long>(away.x()) * away.x() + static_cast<long long>(away.y()) * away.y();
      // Compared in order of importance: covered controls first, then the covered main window,
      // then the distance. A spot with (0, 5000, 90) beats one with (1, 0, 0), since a single
      // covered control pixel outweighs the rest.
      if (!best || std::tie(controls, covered, distance) < std::tie(bestControls, bestMain, bestDistance)) {
        best = spot;
        bestControls = controls;
        bestMain = covered;
        bestDistance = distance;
      }
    }
  }
  // Always set: both lists start with fixed entries, and the first spot tried is taken without a
  // comparison.
  return *best;
}

QString CardTypeName(std::uint8_t type) {
  switch (type) {
    case 1: return QStringLiteral("Tessra");
    case 2: return QStringLiteral("Mifare (UID 4B)");
    case 3: return QStringLiteral("Mifare (UID 7B)");
    case 6: return QStringLiteral("Tessra Lite-S");
    default: return QStringLiteral("unsupported card (type %1)").arg(type);
  }
}

template <typename Keys>
QString Registered(const Keys& keys, const char* one, const char* many) {
  // Counts only the entries that are registered, and uses the singular for exactly one: "0 cards",
  // "1 card", "2 cards".
  const auto n = std::count_if(keys.begin(), keys.end(), [](const auto& key) { return key.Registered(); });
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

// Takes the first place that covers nothing: right, left, below, then above. Failing that it moves
// the main window, and as a last resort it overlaps. The returned main rectangle equals the one
// passed in except in the case that moves it.
ToolWindowPlacement PlaceToolWindow(const QRect& area, const QRect& main, const QSize& tool,
                                    const std::vector<QRect>& keepFree) {
  const int areaRight = area.right() + 1;
  const int areaBottom = area.bottom() + 1;
  const int besideY = Clamp(main.top(), area.top(), areaBottom - tool.height());
  const int alignedX = Clamp(main.left(), area.left(), areaRight - tool.width());
  // With the main window from x 100 to 999 and a tool 300 wide, the tool would end at 1000 + 8 +
  // 300 = 1308; an area 1920 wide has room, so it goes to x 1008.
  if (main.right() + 1 + kGap + tool.width() <= areaRight)
    return {QRect(QPoint(main.right() + 1 + kGap, besideY), tool), main};
  if (main.left() - kGap - tool.width() >= area.left())
    return {QRect(QPoint(main.left() - kGap - tool.width(), besideY), tool), main};
  if (main.bottom() + 1 + kGap + tool.height() <= areaBottom)
    return {QRect(QPoint(alignedX, main.bottom() + 1 + kGap), tool), main};
  if (main.top() - kGap - tool.height() >= area.top())
    return {QRect(QPoint(alignedX, main.top() - kGap - tool.height()), tool), main};
  // Room for both side by side once the main window moves: the pair is centred.
  const int pairWidth = main.width() + kGap + tool.width();
  if (pairWidth <= area.width()) {
    QRect moved = main;
    // In an area 1200 wide, a main window of 884 and a tool of 300 need 884 + 8 + 300 = 1192. The
    // remaining 8 pixels are halved, so the main window goes to x 4 and the tool to 896.
    moved.moveTopLeft(QPoint(area.left() + (area.width() - pairWidth) / 2,
                             Clamp(main.top(), area.top(), areaBottom - main.height())));
    const int y = Clamp(moved.top(), area.top(), areaBottom - tool.height());
    return {QRect(QPoint(moved.right() + 1 + kGap, y), tool), moved};
  }
  return {LeastCovering(area, main, tool, keepFree), main};
}

// Carries the drive's change notices, from whatever thread made the change, to the window while
// it lives; notices that come before the refresh has run are taken together.
struct VirtualDriveWindow::ChangeRelay {
  // Guards both fields below. The relay is shared with the drive's change handler, so a handler
  // that outlives the window still finds it and sees the null pointer.
  std::mutex mutex;
  VirtualDriveWindow* window = nullptr;
  bool pending = false;

  void Notice() {
    std::lock_guard lock(mutex);
    if (window == nullptr || pending) return;
    pending = true;
    // Queued with the window as its context: the call runs on the window's thread, and Qt drops it
    // if the window is destroyed first.
    QMetaObject::invokeMethod(
        window,
        [this] {
          {
            std::lock_guard inner(mutex);
            // Cleared before the refresh, so a change that comes while the labels are being
            // written queues another one. The lock is given up before Refresh() as well, so other
            // threads need not wait for it.
            pending = false;
          }
          window->Refresh();
        },
        Qt::QueuedConnection);
  }
};

VirtualDriveWindow::VirtualDriveWindow(std::shared_ptr<virt::VirtualBus> bus,
                                       std::shared_ptr<vdrive::VirtualDrive> drive, std::string path, QWidget* parent)
    : QWidget(parent, Qt::Tool),
      bus_(std::move(bus)),
      drive_(std::move(drive)),
      path_(std::move(path)),
      relay_(std::make_shared<ChangeRelay>()) {
  setObjectName(QStringLiteral("VirtualDriveWindow"));
  setWindowTitle(QStringLiteral("Virtual drive"));
  // An open tool window does not keep the program running once the main window is closed.
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);

  auto* card = new QGroupBox(QStringLiteral("NFC card"), this);
  auto* cardRow = new QHBoxLayout(card);
  cardType_ = new QComboBox(card);
  cardType_->setObjectName(QStringLiteral("CardType"));
  for (int type : {1, 2, 3, 6, 9}) cardType_->addItem(CardTypeName(static_cast<std::uint8_t>(type)), type);
  // Type 9 has no name of its own, so CardTypeName() would show its number here. This replaces the
  // text of the last item, which must stay the unsupported one.
  cardType_->setItemText(cardType_->count() - 1, QStringLiteral("Unsupported card"));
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
  unlockWith_ = Button(driveBox, "UnlockWith", QStringLiteral("Unlock with..."));
  auto* unlockMenu = new QMenu(unlockWith_);
  unlockMenu->setObjectName(QStringLiteral("UnlockWithMenu"));
  for (const auto& [name, text, event] :
       {std::tuple{"UnlockWithCard", "NFC card", vdrive::LogCode::NfcUnlock},
        std::tuple{"UnlockWithPassword", "User password", vdrive::LogCode::UserUnlock},
        std::tuple{"UnlockWithAccessPoint", "Access point", vdrive::LogCode::WifiApUnlock}}) {
    QAction* action = unlockMenu->addAction(QString::fromLatin1(text));
    action->setObjectName(QString::fromLatin1(name));
    // The event is copied into a variable of the lambda, because a structured binding cannot be
    // captured directly before C++20.
    connect(action, &QAction::triggered, this, [this, code = event] { UnlockWith(code); });
  }
  unlockWith_->setMenu(unlockMenu);
  auto* other = Button(driveBox, "OtherToolMasterPassword", QStringLiteral("Other tool's master password"));
  connect(plug_, &QPushButton::clicked, this, [this] { SetPlugged(!plugged_); });
  // The lock state is read at the moment of the click, as the drive can be locked or unlocked by
  // others while this window is open.
  connect(lock_, &QPushButton::clicked, this, [this] { SetLocked(!drive_->Snapshot().security.locked); });
  connect(other, &QPushButton::clicked, this, &VirtualDriveWindow::SetOtherToolsMasterPassword);
  driveRow->addWidget(plug_);
  driveRow->addWidget(lock_);
  driveRow->addWidget(unlockWith_);
  driveRow->addWidget(other);
  layout->addWidget(driveBox);

  auto* stickBox = new QGroupBox(QStringLiteral("Another disk"), this);
  auto* stickRow = new QHBoxLayout(stickBox);
  stickButton_ = Button(stickBox, "PlugStick", QStringLiteral("Plug in a USB stick"));
  connect(stickButton_, &QPushButton::clicked, this, [this] { SetStickPlugged(!stickPlugged_); });
  stickRow->addWidget(stickButton_);
  stickRow->addStretch(1);
  layout->addWidget(stickBox);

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

  auto* stateBox = new QGroupBox(QStringLiteral("State"), this);
  stateBox->setObjectName(QStringLiteral("DriveState"));
  auto* form = new QFormLayout(stateBox);
  connection_ = StateRow(*form, "StateConnection", QStringLiteral("Cable"));
  security_ = StateRow(*form, "StateSecurity", QStringLiteral("Lock"));
  master_ = StateRow(*form, "StateMasterPassword", QStringLiteral("Master password"));
  keys_ = StateRow(*form, "StateKeys", QStringLiteral("Keys"));
  card_ = StateRow(*form, "StateCard", QStringLiteral("On the reader"));
  clock_ = StateRow(*form, "StateClock", QStringLiteral("Clock"));
  layout->addWidget(stateBox);

  // Set before the handler is installed, since Notice() ignores changes while the pointer is null.
  // The Refresh() at the end takes in whatever happened earlier.
  relay_->window = this;
  drive_->SetChangeHandler([relay = relay_] { relay->Notice(); });
  Refresh();
}

VirtualDriveWindow::~VirtualDriveWindow() {
  drive_->SetChangeHandler(nullptr);
  // A notice under way on another thread finishes before the window goes.
  std::lock_guard lock(relay_->mutex);
  relay_->window = nullptr;
}

QLabel* VirtualDriveWindow::StateRow(QFormLayout& form, const char* name, const QString& caption) {
  auto* label = new QLabel(form.parentWidget());
  label->setObjectName(QString::fromLatin1(name));
  form.addRow(caption, label);
  return label;
}

void VirtualDriveWindow::PlaceBeside(QWidget& main) {
  // Lays out the window first, so that size() below is the size it will be shown with.
  adjustSize();
  const QScreen* screen = main.screen();
  if (screen == nullptr) return;
  // Not shown yet, this window has no frame: it will have one like the main window's.
  const QSize frame = main.frameGeometry().size() - main.size();
  std::vector<QRect> controls;
  for (QWidget* control : main.findChildren<QWidget*>()) {
    // Controls on pages that are not on show are skipped, as covering their place hides nothing.
    if (!control->isVisible()) continue;
    if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control) || qobject_cast<QTabBar*>(control))
      controls.emplace_back(control->mapToGlobal(QPoint(0, 0)), control->size());
  }
  const ToolWindowPlacement placement =
      PlaceToolWindow(screen->availableGeometry(), main.frameGeometry(), size() + frame, controls);
  // move() places a top-level window by its frame, which matches the frame rectangles used in the
  // calculation.
  if (placement.main != main.frameGeometry()) main.move(placement.main.topLeft());
  move(placement.tool.topLeft());
}

void VirtualDriveWindow::LayCard() {
  vdrive::WorldCard card;
  card.type = static_cast<std::uint8_t>(cardType_->currentData().toInt());
  // Each laying draws a new random id, so laying the same type twice puts two different cards on
  // the reader.
  SecureRandomBytes(card.id);
  drive_->PlaceCard(card);
  Refresh();
}

void VirtualDriveWindow::TakeCardOff() {
  drive_->TakeCardOff();
  Refresh();
}

void VirtualDriveWindow::SetPlugged(bool plugged) {
  // A repeated request is ignored, so the path is not attached or detached twice in a row.
  if (plugged == plugged_) return;
  plugged_ = plugged;
  if (plugged)
    bus_->Attach(path_, drive_, drive_->EnumerationRecord());
  else
    bus_->Detach(path_);
  Refresh();
}

void VirtualDriveWindow::SetStickPlugged(bool plugged) {
  static const std::string kPath = "virtual:usb-stick";
  if (plugged == stickPlugged_) return;
  stickPlugged_ = plugged;
  if (plugged) {
    // Created on first use and then kept, so pulling the stick and plugging it in again brings
    // back the same disk.
    if (!stick_) {
      // A maker and model of no drive the window serves, at a disk number and letter of its own.
      vdrive::DriveState state;
      state.presentation.vendor = "Generic";
      state.presentation.product = "Flash Disk";
      state.presentation.model = "Flash Disk";
      state.presentation.serial = "FD0000000001";
      state.presentation.usbVendorId = 0x1B2C;
      state.presentation.usbProductId = 0x0100;
      state.presentation.diskNumber = 9;
      state.presentation.driveLetters.assign(1, 'K');
      stick_ = std::make_shared<vdrive::VirtualDrive>(std::move(state));
    }
    bus_->Attach(kPath, stick_, stick_->EnumerationRecord());
  } else {
    bus_->Detach(kPath);
  }
  stickButton_->setText(plugged ? QStringLiteral("Pull the USB stick") : QStringLiteral("Plug in a USB stick"));
}

void VirtualDriveWindow::Replug() {
  // A real drive changes its lock state across a power cycle; the host sees it leave and come back.
  if (!plugged_) return;
  bus_->Detach(path_);
  bus_->Attach(path_, drive_, drive_->EnumerationRecord());
}

void VirtualDriveWindow::SetLocked(bool locked) {
  // With security enabled, unlocking is carried out as a user password unlock through
  // UnlockWith(); the lock state is set directly only for locking or when security is off.
  if (!locked && drive_->Snapshot().security.enabled) {
    UnlockWith(vdrive::LogCode::UserUnlock);
    return;
  }
  drive_->SetLockState(locked, locked ? 0 : 7);
  // Runs before Replug(), so the record for attaching is taken after the power-on.
  if (locked) drive_->PowerOn();
  Replug();
  Refresh();
}

void VirtualDriveWindow::UnlockWith(vdrive::LogCode event) {
  drive_->UnlockWith(event, 7);
  Replug();
  Refresh();
}

void VirtualDriveWindow::SetOtherToolsMasterPassword() {
  std::array<std::uint8_t, 12> random{};
  SecureRandomBytes(random);
  std::string password;
  // Maps each byte to a small letter: 30 % 26 = 4 gives 'e'. The twelve letters go to the drive
  // and are not kept in this window.
  for (std::uint8_t b : random) password += static_cast<char>('a' + b % 26);
  drive_->SetMasterPasswordByOtherTool(password);
  Replug();
  Refresh();
}

void VirtualDriveWindow::MoveClock(int days) {
  // The number in the box is the whole offset, not a step added to an earlier one: 2 days are
  // passed as 172800 seconds, and 0 takes the offset back.
  drive_->SetClockOffset(static_cast<std::int64_t>(days) * 86400);
  Refresh();
}

void VirtualDriveWindow::Refresh() {
  // One snapshot serves the lock, key and offset texts, so they agree with each other even if the
  // drive changes meanwhile. Card and clock time are asked for separately below.
  const vdrive::DriveState state = drive_->Snapshot();
  const vdrive::SecurityState& security = state.security;
  plug_->setText(plugged_ ? QStringLiteral("Unplug") : QStringLiteral("Plug in"));
  lock_->setText(security.locked ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
  lock_->setEnabled(plugged_);
  // Offered only while there is something to unlock and the drive is connected.
  unlockWith_->setEnabled(plugged_ && security.locked);

  connection_->setText(plugged_ ? QStringLiteral("plugged in") : QStringLiteral("unplugged"));
  // Enabled and unlocked at level 7 reads "on, unlocked (level 7)"; enabled and locked reads "on,
  // locked"; with neither, plain "off".
  QString lock = security.enabled ? QStringLiteral("on") : QStringLiteral("off");
  if (security.locked)
    lock += QStringLiteral(", locked");
  else if (security.enabled)
    lock += QStringLiteral(", unlocked (level %1)").arg(security.unlockLevel);
  security_->setText(lock);
  master_->setText(!security.masterSet             ? QStringLiteral("none")
                   : security.masterSetByOtherTool ? QStringLiteral("another tool's")
                                                   : QStringLiteral("this tool's"));
  keys_->setText(Registered(state.cards, "card", "cards") + QStringLiteral(" · ") +
                 Registered(state.userPasswords, "user password", "user passwords") + QStringLiteral(" · ") +
                 Registered(state.accessPoints, "access point", "access points"));
  const std::optional<vdrive::WorldCard> card = drive_->CardOnReader();
  card_->setText(card ? CardTypeName(card->type) : QStringLiteral("no card"));
  // The date only: it stays true between changes, which are what refresh this window.
  QString clock =
      QDateTime::fromSecsSinceEpoch(drive_->ClockSeconds()).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
  // Whole days, rounded towards zero, so an offset under a day shows no note. Three days forward
  // reads "moved +3 days"; backward, the minus sign comes with the number.
  const auto days = static_cast<int>(state.clockOffsetSeconds / 86400);
  if (days != 0)
    clock += QStringLiteral(" (moved %1%2 days)").arg(days > 0 ? QStringLiteral("+") : QString()).arg(days);
  clock_->setText(clock);
}

}  // namespace rle::gui
