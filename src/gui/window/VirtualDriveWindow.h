#pragma once
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QSpinBox;

namespace rle::virt {
class VirtualBus;
}
namespace rle::vdrive {
class VirtualDrive;
enum class LogCode : std::uint8_t;
}  // namespace rle::vdrive

namespace rle::gui {

// Where the tool window goes, as frame rectangles on a screen's available area.
struct ToolWindowPlacement {
  QRect tool;
  QRect main;  // moved only when that makes room for both side by side
};

// Beside the main window without covering it: right of it, else left, else below, else above; else
// the main window moves so that both stand side by side; else the spot that covers the least of the
// main window and none of `keepFree` (its controls), or the least of them when none is free.
ToolWindowPlacement PlaceToolWindow(const QRect& area, const QRect& main, const QSize& tool,
                                    const std::vector<QRect>& keepFree);

// The "Virtual drive" tool window: acts on the virtual drive's world the way a person at a real
// drive would (a card laid on it, the cable pulled, the drive locked or unlocked, another tool's
// master password, the drive clock), and the drive logs them as it would. Plugging goes through the bus, so the main
// window sees the same drive-change path as with real hardware. It shows the drive's state after every change of it,
// whoever made the change (the drive tells it).
class VirtualDriveWindow final : public QWidget {
  Q_OBJECT

 public:
  VirtualDriveWindow(std::shared_ptr<virt::VirtualBus> bus, std::shared_ptr<vdrive::VirtualDrive> drive,
                     std::string path, QWidget* parent = nullptr);
  ~VirtualDriveWindow() override;

  // Places this window by PlaceToolWindow on the main window's screen; may move the main window.
  void PlaceBeside(QWidget& main);

  void LayCard();
  void TakeCardOff();
  void SetPlugged(bool plugged);
  // Another disk, not one the window serves (a USB stick), plugged in or pulled: the window hears
  // it on the same path as the drive.
  void SetStickPlugged(bool plugged);
  // Locking stands for a power cycle (the drive locks when it starts); unlocking for the user's
  // password typed at the drive. Either is logged as the drive logs it.
  void SetLocked(bool locked);
  // An unlock with a key of the kind the event names (NFC card, user password, access point).
  void UnlockWith(vdrive::LogCode event);
  void SetOtherToolsMasterPassword();
  void MoveClock(int days);

 public slots:
  void Refresh();

 private:
  struct ChangeRelay;

  void Replug();
  QLabel* StateRow(QFormLayout& form, const char* name, const QString& caption);

  std::shared_ptr<virt::VirtualBus> bus_;
  std::shared_ptr<vdrive::VirtualDrive> drive_;
  std::string path_;
  std::shared_ptr<ChangeRelay> relay_;
  bool plugged_ = true;
  std::shared_ptr<vdrive::VirtualDrive> stick_;
  bool stickPlugged_ = false;
  QPushButton* stickButton_ = nullptr;
  QComboBox* cardType_ = nullptr;
  QSpinBox* clockDays_ = nullptr;
  QPushButton* plug_ = nullptr;
  QPushButton* lock_ = nullptr;
  QPushButton* unlockWith_ = nullptr;
  QLabel* connection_ = nullptr;
  QLabel* security_ = nullptr;
  QLabel* card_ = nullptr;
  QLabel* master_ = nullptr;
  QLabel* keys_ = nullptr;
  QLabel* clock_ = nullptr;
};

}  // namespace rle::gui
