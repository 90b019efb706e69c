#include "gui/window/SystemDrives.h"

namespace rle::gui {

// No drive layer for this system: the window serves virtual drives alone.
void UseSystemDrives(WindowOptions&) {}

}  // namespace rle::gui
