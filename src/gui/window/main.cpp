/*
 * Starts the GUI program and returns its result as exit code.
 */
#include "gui/window/GuiProgram.h"

int main(int argc, char** argv) { return rle::gui::RunRegisterLE(argc, argv); }
