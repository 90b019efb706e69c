/*
 * Gives a kind of log event a colour and a shape, and combines the two into icons. LogKindColour
 * picks a hue table by how dark the palette's Base is and lets ReadableOn adjust the hue;
 * PaintLogKindShape draws with whatever colour it is handed; LogKindIcon calls both on pixmaps of
 * its own. Nothing is cached here, so an icon keeps the colours of the palette it was made with
 * and has to be made again for another one.
 */
#include "gui/dialogs/LogKindStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

#include "gui/common/Accessibility.h"

namespace rle::gui {
namespace {

// Hues chosen to read at 4.5:1 on white (light) and on near-black (dark) as they stand; ReadableOn
// only moves them on palettes far from both.
constexpr std::array<QRgb, kLogEventKindCount> kLightHues = {
    0x5f6368,  // power: grey
    0x8a5a00,  // clock: brown
    0x1565c0,  // NFC card: blue
    0x2e7d32,  // user password: green
    0x6a3fa0,  // USB password: purple
    0x00796b,  // access point: teal
    0xc62828,  // lock: red
    0xad1457,  // erase: magenta
    0x6d6d6d,  // unknown: grey
};
// Indexed by IndexOf(kind) like the light table, so both need the same order. An entry left out
// compiles and becomes 0, which is black.
constexpr std::array<QRgb, kLogEventKindCount> kDarkHues = {
    0xbdbdbd, 0xf0b429, 0x64b5f6, 0x81c784, 0xc5a3f0, 0x4db6ac, 0xff8a80, 0xf48fb1, 0x9e9e9e,
};

// Relative luminance is linear, not perceived brightness: by the WCAG formula the middle grey
// 0x808080 comes to about 0.22 and so still counts as dark.
bool IsDark(const QColor& colour) { return RelativeLuminance(colour) < 0.25; }

}  // namespace

QColor LogKindColour(LogEventKind kind, const QPalette& palette) {
  const QColor base = palette.color(QPalette::Base);
  const auto& hues = IsDark(base) ? kDarkHues : kLightHues;
  // The table values carry no alpha; fromRgb ignores that byte and gives an opaque colour.
  return ReadableOn(QColor::fromRgb(hues[IndexOf(kind)]), base, palette.color(QPalette::Text));
}

// Expects a square box: strokes and insets are taken from the width alone. The caller's pen, brush
// and hints are restored at the end.
void PaintLogKindShape(QPainter& painter, LogEventKind kind, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A tenth is kept free on each side: a 16 px box leaves a shape 12.8 px wide.
  const QRectF r = box.adjusted(box.width() * 0.1, box.height() * 0.1, -box.width() * 0.1, -box.height() * 0.1);
  const double w = r.width();
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  switch (kind) {
    case LogEventKind::Power:  // a disc
      painter.drawEllipse(r);
      break;
    case LogEventKind::Clock: {  // a ring with hands
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(colour, w * 0.14));
      // A pen is centred on its path, so the ring moves in by half the 0.14 stroke to keep its
      // outer edge within r.
      const QRectF ring = r.adjusted(w * 0.07, w * 0.07, -w * 0.07, -w * 0.07);
      painter.drawEllipse(ring);
      painter.drawLine(ring.center(), QPointF(ring.center().x(), ring.top() + w * 0.22));
      painter.drawLine(ring.center(), QPointF(ring.right() - w * 0.25, ring.center().y()));
      break;
    }
    case LogEventKind::NfcCard:  // a card
      painter.drawRoundedRect(QRectF(r.left(), r.top() + w * 0.18, w, w * 0.64), w * 0.1, w * 0.1);
      break;
    case LogEventKind::UserPassword: {  // a diamond
      QPainterPath path;
      path.moveTo(r.center().x(), r.top());
      path.lineTo(r.right(), r.center().y());
      path.lineTo(r.center().x(), r.bottom());
      path.lineTo(r.left(), r.center().y());
      path.closeSubpath();
      painter.drawPath(path);
      break;
    }
    case LogEventKind::UsbPassword:  // a square
      painter.drawRect(r.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08));
      break;
    case LogEventKind::AccessPoint: {  // a triangle, the mast of an antenna
      QPainterPath path;
      path.moveTo(r.center().x(), r.top());
      path.lineTo(r.right(), r.bottom());
      path.lineTo(r.left(), r.bottom());
      path.closeSubpath();
      painter.drawPath(path);
      break;
    }
    case LogEventKind::Lock: {  // a padlock
      painter.drawRect(QRectF(r.left() + w * 0.1, r.top() + w * 0.45, w * 0.8, w * 0.55));
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(colour, w * 0.14));
      // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock, so this is
      // the upper half. It ends at 0.4 of the width, and the two lines below carry the shackle on
      // into the body, which starts at 0.45.
      painter.drawArc(QRectF(r.left() + w * 0.25, r.top() + w * 0.05, w * 0.5, w * 0.7), 0, 180 * 16);
      painter.drawLine(QPointF(r.left() + w * 0.25, r.top() + w * 0.4),
                       QPointF(r.left() + w * 0.25, r.top() + w * 0.5));
      painter.drawLine(QPointF(r.right() - w * 0.25, r.top() + w * 0.4),
                       QPointF(r.right() - w * 0.25, r.top() + w * 0.5));
      break;
    }
    case LogEventKind::Erase:  // a cross
      // The round cap adds 0.11 of the width past each end, which the 0.1 inset of the end points
      // roughly makes up for.
      painter.setPen(QPen(colour, w * 0.22, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(r.topLeft() + QPointF(w * 0.1, w * 0.1), r.bottomRight() - QPointF(w * 0.1, w * 0.1));
      painter.drawLine(r.topRight() + QPointF(-w * 0.1, w * 0.1), r.bottomLeft() + QPointF(w * 0.1, -w * 0.1));
      break;
    case LogEventKind::Unknown:  // an empty square
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(colour, w * 0.14));
      painter.drawRect(r.adjusted(w * 0.12, w * 0.12, -w * 0.12, -w * 0.12));
      break;
  }
  painter.restore();
}

QIcon LogKindIcon(LogEventKind kind, const QPalette& palette) {
  QIcon icon;
  for (int size : {16, 32}) {
    QPixmap pixmap(size, size);
    // A new pixmap holds undefined pixels until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    PaintLogKindShape(painter, kind, QRectF(0, 0, size, size), LogKindColour(kind, palette));
    // The painter must let go of the pixmap before the icon takes it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace rle::gui
