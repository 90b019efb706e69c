#pragma once
#include <QWidget>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace rle::virt {
class VirtualBus;
}
namespace rle::vdrive {
class VirtualDrive;
}

namespace rle::gui {

// The "Virtual drive" tool window: acts on the virtual drive's world the way a person at a real
// drive would (a card laid on it, the cable pulled, the drive locked or unlocked, another tool's
// master password, the drive clock). Plugging goes through the bus, so the main window sees the
// same drive-change path as with real hardware.
class VirtualDriveWindow final : public QWidget {
  Q_OBJECT

 public:
  VirtualDriveWindow(std::shared_ptr<virt::VirtualBus> bus, std::shared_ptr<vdrive::VirtualDrive> drive,
                     std::string path, QWidget* parent = nullptr);

  // To the right of the main window, or below it when the screen has no room.
  void PlaceBeside(const QWidget& main);

  void LayCard();
  void TakeCardOff();
  void SetPlugged(bool plugged);
  void SetLocked(bool locked);
  void SetOtherToolsMasterPassword();
  void MoveClock(int days);

 public slots:
  void Refresh();

 private:
  void Replug();

  std::shared_ptr<virt::VirtualBus> bus_;
  std::shared_ptr<vdrive::VirtualDrive> drive_;
  std::string path_;
  bool plugged_ = true;
  QComboBox* cardType_ = nullptr;
  QSpinBox* clockDays_ = nullptr;
  QPushButton* plug_ = nullptr;
  QPushButton* lock_ = nullptr;
  QLabel* state_ = nullptr;
};

}  // namespace rle::gui
