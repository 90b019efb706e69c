// svg-to-png IN.svg OUT_PREFIX SIZE...: writes OUT_PREFIX-SIZE.png, a square of SIZE pixels, for each size.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

// Returns 2 for bad arguments and 1 when the SVG cannot be read or a PNG cannot be written. Sizes
// are handled one by one, so the files written before a bad size stay on disk.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: svg-to-png IN.svg OUT_PREFIX SIZE...\n");
    return 2;
  }
  // Has to be set before QGuiApplication is constructed, which is when Qt picks its platform
  // plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");  // no display on a build machine
  QGuiApplication app(argc, argv);
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "svg-to-png: %s is not a readable SVG\n", argv[1]);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    bool number = false;
    const int size = QString::fromLatin1(argv[i]).toInt(&number);
    if (!number || size <= 0 || size > 1024) {
      std::fprintf(stderr, "svg-to-png: bad size %s\n", argv[i]);
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so whatever the SVG leaves unpainted must be
    // cleared first.
    image.fill(Qt::transparent);
    {
      // The enclosing block ends the painter before the image is saved.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter);
    }
    const QString out =
        QString::fromLocal8Bit(argv[2]) + QLatin1Char('-') + QString::number(size) + QStringLiteral(".png");
    if (!image.save(out, "PNG")) {
      std::fprintf(stderr, "svg-to-png: cannot write %s\n", out.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
