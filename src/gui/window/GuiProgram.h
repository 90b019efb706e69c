#pragma once

namespace rle::gui {

// The whole desktop program: options, the start shared with the command line (settings, language,
// guards, the drive source), the main window, a virtual drive's tool window and the event loop.
// Returns the exit code.
int RunRegisterLE(int argc, char** argv);

}  // namespace rle::gui
