#pragma once

namespace rle::windows {

// Whether this process runs elevated (as administrator): the drives' pass-through requests need it.
// Windows only (WinElevation.cpp).
bool IsProcessElevated();

}  // namespace rle::windows
