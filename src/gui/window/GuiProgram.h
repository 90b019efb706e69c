#pragma once

namespace rle::gui {

// The whole desktop program: options, the start-up guards, the drives (the machine's or a virtual
// drive with its tool window), the main window and its event loop. Returns the exit code.
int RunRegisterLE(int argc, char** argv);

}  // namespace rle::gui
