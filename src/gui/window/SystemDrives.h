#pragma once
#include "gui/window/TForm_RegisterLE.h"

namespace rle::gui {

// The machine's own drives for the window: the operating system's drive layer (enumeration, device
// tree, raw commands, drive-change notifications on a thread of the layer that reach the window
// through its dispatcher) and what to say when the system refuses the drives. One file per system.
void UseSystemDrives(WindowOptions& window);

}  // namespace rle::gui
