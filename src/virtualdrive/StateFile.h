#pragma once
#include <string>

#include "virtualdrive/DriveState.h"

namespace rle::vdrive {

// The drive's state as a JSON file. Loading never changes the file; a file that is damaged, of
// another format or of an unknown version gives an error text and leaves `state` untouched.
bool LoadStateFile(const std::string& path, DriveState& state, std::string& error);

// Replaces the file atomically: a temporary file beside it is written, flushed to disk and renamed
// over it, so a crash leaves either the old or the new state.
bool SaveStateFile(const std::string& path, const DriveState& state, std::string& error);

// The JSON text of a state, and the reverse (for tests and tools that keep the state elsewhere).
std::string StateToJsonText(const DriveState& state);
bool StateFromJsonText(const std::string& text, DriveState& state, std::string& error);

}  // namespace rle::vdrive
