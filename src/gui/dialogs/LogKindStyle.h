#pragma once
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QRectF>

#include "app/log/SecurityLogModel.h"

class QPainter;

namespace rle::gui {

// The colour of a kind of log event on `palette`'s Base: one hue per kind, lighter on dark palettes,
// always readable on Base at WCAG AA, so the timeline's bars and the icons stand out on every theme.
QColor LogKindColour(LogEventKind kind, const QPalette& palette);

// A small picture of a kind in its colour: a shape of its own per kind, so that the kinds differ
// without telling colours apart.
QIcon LogKindIcon(LogEventKind kind, const QPalette& palette);
// Paints that picture into `box` (the timeline's legend draws it, the icon is made from it).
void PaintLogKindShape(QPainter& painter, LogEventKind kind, const QRectF& box, const QColor& colour);

}  // namespace rle::gui
