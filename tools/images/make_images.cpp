// Draws the launcher's pictures into resources/<community>/images:
//   back.png           the default background, 1000 x 666
//   loader.zip         the loading animation, 18 frames of 64 x 64, stored
//   achtung40x38.png   the attention icon, 40 x 38
// Build and run (from the checkout's top directory):
//   g++ -std=c++20 -fPIC tools/images/make_images.cpp -o /tmp/make_images \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_images resources/Zorvane/images
// The frames are zipped by tools/images/make_images.sh.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>

namespace {

// The one colour behind the glow, the contour lines, the ridge rims, the loader ring and the haze,
// so changing it recolours all of them together.
const QColor accent(0x2F, 0xA7, 0xD4);

// A smooth ridge line: sum of a few sines with fixed phases.
double ridge(double x, double base, double amp, int seed) {
    // Five sine harmonics are subtracted from base with weight amp/k, so higher ones are smaller;
    // subtracting raises the line because Qt's y grows downward, and the ridge stays within about
    // base ± 2.28 × amp.
    double y = base;
    for (int k = 1; k <= 5; ++k) {
        y -= amp / k * std::sin(x * 0.004 * k * (1.0 + 0.37 * seed) + seed * 1.7 + k * 0.9);
    }
    return y;
}

// Layers are painted in order on one painter, each blending over the last: sky, glow, stars,
// contours, ranges, haze, vignette, so reordering changes what covers what.
QImage background() {
    QImage img(1000, 666, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 666);
    sky.setColorAt(0, QColor(0x0c, 0x1a, 0x26));
    sky.setColorAt(0.55, QColor(0x0a, 0x12, 0x1b));
    sky.setColorAt(1, QColor(0x04, 0x07, 0x0b));
    p.fillRect(img.rect(), sky);

    // The glow is centred at (690, 250) and fades over 420 px from accent at alpha 0.33 to fully
    // transparent.
    QRadialGradient glow(QPointF(690, 250), 420);
    QColor g = accent;
    g.setAlphaF(0.33);
    glow.setColorAt(0, g);
    g.setAlphaF(0.0);
    glow.setColorAt(1, g);
    p.fillRect(img.rect(), glow);

    // Stars.
    QRandomGenerator rng(1927);
    // The fixed seed above gives the same star field on every run. Stars fall in the top 420 rows,
    // with radius 0.4 to under 1.4 and alpha 40 to 179.
    for (int i = 0; i < 260; ++i) {
        const double x = rng.bounded(1000);
        const double y = rng.bounded(420);
        const double r = 0.4 + rng.bounded(1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 236, 255, 40 + rng.bounded(140)));
        p.drawEllipse(QPointF(x, y), r, r);
    }

    // Topographic contour lines across the sky.
    for (int i = 0; i < 14; ++i) {
        // Line i starts near y = 120 + 22 i, from 120 to 406, wobbling by up to 27 px. It is
        // sampled every 8 px, giving 126 points from x = 0 to 1000.
        QPainterPath path;
        for (int x = 0; x <= 1000; x += 8) {
            const double y = 120 + i * 22 + 18 * std::sin(x * 0.006 + i * 0.55) +
                             9 * std::sin(x * 0.017 + i);
            if (x == 0) {
                path.moveTo(x, y);
            } else {
                path.lineTo(x, y);
            }
        }
        QColor c = accent;
        // The alpha cycles through 0.035, 0.045 and 0.055 as i % 3 goes 0, 1, 2.
        c.setAlphaF(0.035 + 0.01 * (i % 3));
        p.setPen(QPen(c, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }

    // Three mountain ranges, far to near.
    const struct {
        double base, amp;
        QColor top, bottom;
        double rim;
    } ranges[] = {
        {430, 70, QColor(0x17, 0x2c, 0x3b), QColor(0x0d, 0x18, 0x22), 0.35},
        {500, 60, QColor(0x10, 0x1f, 0x2a), QColor(0x08, 0x10, 0x17), 0.5},
        {585, 45, QColor(0x08, 0x0f, 0x15), QColor(0x03, 0x05, 0x08), 0.8},
    };
    // Each range gets its own seed, 1 to 3. The rim path below recomputes ridge with the same
    // seed, so it lies exactly on the filled edge.
    int seed = 1;
    for (const auto& r : ranges) {
        QPainterPath m;
        // The path runs from the bottom-left corner along the ridge to the bottom-right, so the
        // fill covers everything below the ridge.
        m.moveTo(0, 666);
        for (int x = 0; x <= 1000; x += 4) {
            m.lineTo(x, ridge(x, r.base, r.amp, seed));
        }
        m.lineTo(1000, 666);
        m.closeSubpath();
        // The gradient begins at base − amp. Ridge peaks above that keep the top colour, since Qt
        // pads beyond the gradient's ends.
        QLinearGradient fill(0, r.base - r.amp, 0, 666);
        fill.setColorAt(0, r.top);
        fill.setColorAt(1, r.bottom);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(m);
        QColor rim = accent;
        // Rim alpha grows from far to near: 0.063, 0.09 and 0.144.
        rim.setAlphaF(0.18 * r.rim);
        p.setPen(QPen(rim, 1.5));
        p.setBrush(Qt::NoBrush);
        QPainterPath edge;
        for (int x = 0; x <= 1000; x += 4) {
            const double y = ridge(x, r.base, r.amp, seed);
            if (x == 0) {
                edge.moveTo(x, y);
            } else {
                edge.lineTo(x, y);
            }
        }
        p.drawPath(edge);
        ++seed;
    }

    // Low haze and a vignette.
    QLinearGradient haze(0, 520, 0, 666);
    haze.setColorAt(0, QColor(47, 167, 212, 0));
    haze.setColorAt(1, QColor(47, 167, 212, 22));
    p.fillRect(img.rect(), haze);
    QRadialGradient vignette(QPointF(500, 333), 640);
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(1, QColor(0, 0, 0, 170));
    p.fillRect(img.rect(), vignette);
    p.end();
    // Conversion to RGB32 drops the alpha channel, so the saved background is opaque.
    return img.convertToFormat(QImage::Format_RGB32);
}

QImage loader_frame(int frame, int frames) {
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(32, 32);
    // Each frame turns by 360 / frames degrees, 20° for 18 frames, so frame 18 would repeat frame
    // 0 and the loop plays without a jump.
    p.rotate(360.0 * frame / frames);
    // Faint full ring, then a bright arc that fades along its tail.
    QColor ring = accent;
    ring.setAlphaF(0.18);
    p.setPen(QPen(ring, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QPointF(0, 0), 24, 24);
    const int segments = 24;
    for (int i = 0; i < segments; ++i) {
        QColor c = accent.lighter(110 + i * 2);
        c.setAlphaF(0.1 + 0.9 * i / (segments - 1));
        p.setPen(QPen(c, 5, Qt::SolidLine, i == segments - 1 ? Qt::RoundCap : Qt::FlatCap));
        // Angles are in sixteenths of a degree. Segment i starts at 90 − 10 i degrees and sweeps
        // 11° clockwise, overlapping its neighbour by 1°. The 24 segments span 90° down to −151°,
        // and the last, most opaque one carries the round cap as the head.
        const int start = (90 - i * 10) * 16;
        p.drawArc(QRectF(-24, -24, 48, 48), start, -11 * 16);
    }
    return img;
}

QImage attention() {
    QImage img(40, 38, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tri;
    // The triangle keeps about 2 px of margin inside 40 × 38. The rounded bar and the dot below
    // form the exclamation mark.
    tri.moveTo(20, 2.5);
    tri.lineTo(38, 35);
    tri.lineTo(2, 35);
    tri.closeSubpath();
    QLinearGradient fill(0, 2, 0, 36);
    fill.setColorAt(0, QColor(0xff, 0xc2, 0x3d));
    fill.setColorAt(1, QColor(0xf0, 0x8a, 0x12));
    p.setPen(QPen(QColor(0x5a, 0x2e, 0x00, 200), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(tri);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x26, 0x14, 0x00));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(18, 12, 4, 14), 2, 2);
    p.drawPath(bar);
    p.drawEllipse(QPointF(20, 30.2), 2.3, 2.3);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: make_images OUTPUT_DIR\n", stderr);
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("loader"));
    // Each later save is evaluated before the `&& ok`, so every file is still written after a
    // failure.
    bool ok = background().save(out.filePath(QStringLiteral("back.png")));
    ok = attention().save(out.filePath(QStringLiteral("achtung40x38.png"))) && ok;
    for (int i = 0; i < 18; ++i) {
        // The number is zero-padded to two digits, frame_00 to frame_17, so the names sort in
        // frame order.
        ok = loader_frame(i, 18).save(
                 out.filePath(QStringLiteral("loader/frame_%1.png").arg(i, 2, 10, QLatin1Char('0')))) &&
             ok;
    }
    // The exit code is 0 when all 20 files were saved, 1 when any save failed, and 2 for a missing
    // argument.
    return ok ? 0 : 1;
}
