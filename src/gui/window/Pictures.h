#pragma once
#include <QIcon>

namespace rle::gui {

// One of the window's pictures by name ("redetect", "drive-usb", ...): drawn from its SVG where the
// build has Qt's SVG module, otherwise from the PNGs rendered from that SVG at build time.
QIcon GuiPicture(const QString& name);

}  // namespace rle::gui
