// velkor-make-assets: draws the splash picture and the window icons into a
// folder, so that the binaries in assets/ can always be made again from source.
// Everything is painted here; no picture or font file is read besides the
// system's CJK font.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kSplashWidth = 800;
constexpr int kSplashHeight = 641;
// The splash sits right above a frame in the window: nothing but background
// may reach into its bottom rows.
constexpr int kCalmBottom = 20;
// Near 250 KB the long gradients keep their grain without the file getting
// heavy to ship.
constexpr qint64 kSplashTargetBytes = 250 * 1024;
// The 2x picture has four times the pixels; its grain is finer than the eye
// resolves at that density, so it keeps its look at a lower quality.
constexpr qint64 kSplash2xTargetBytes = 600 * 1024;
// Fixed, so that running the generator twice gives the same bytes.
constexpr std::uint32_t kGrainSeed = 0x5e1c0a;
constexpr int kGrainAmplitude = 9;
// Where the rail's cut end shows left of the module; the title stays clear of it.
constexpr qreal kRailLeft = 416;
constexpr qreal kBodyTop = 104;
constexpr qreal kBodyHeight = 412;
// The shadow and the rail clip reach about 40 px below the housing.
static_assert(kBodyTop + kBodyHeight + 40 < kSplashHeight - kCalmBottom);

const QString kCjkFamily = QStringLiteral("Noto Sans CJK SC");

QFont textFont(qreal pixelSize, bool bold) {
    QFont font(kCjkFamily);
    font.setPixelSize(qRound(pixelSize));
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Shrinks the font until the text fits, so that a fallback font with wider
// glyphs still stays inside its area.
QFont fittedFont(qreal pixelSize, bool bold, const QString& text, qreal maxWidth) {
    QFont font = textFont(pixelSize, bold);
    while (font.pixelSize() > 8 && QFontMetricsF(font).horizontalAdvance(text) > maxWidth)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

// ---- soft shadows -------------------------------------------------------

void blurRun(QRgb* first, int count, qsizetype stride, int radius, std::vector<QRgb>& line) {
    line.resize(std::size_t(count));
    for (int i = 0; i < count; ++i)
        line[std::size_t(i)] = first[i * stride];
    const auto at = [&](int i) { return line[std::size_t(std::clamp(i, 0, count - 1))]; };
    const int window = 2 * radius + 1;
    int a = 0, r = 0, g = 0, b = 0;
    for (int i = -radius; i <= radius; ++i) {
        const QRgb c = at(i);
        a += qAlpha(c), r += qRed(c), g += qGreen(c), b += qBlue(c);
    }
    for (int i = 0; i < count; ++i) {
        first[i * stride] = qRgba(r / window, g / window, b / window, a / window);
        const QRgb in = at(i + radius + 1);
        const QRgb out = at(i - radius);
        a += qAlpha(in) - qAlpha(out), r += qRed(in) - qRed(out);
        g += qGreen(in) - qGreen(out), b += qBlue(in) - qBlue(out);
    }
}

// Three box passes come close enough to a Gaussian for a shadow, and need no
// Qt module beyond Gui. Works on premultiplied pixels, where channels blend
// linearly.
void blur(QImage& image, int radius) {
    std::vector<QRgb> line;
    const int width = image.width();
    const int height = image.height();
    auto* pixels = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y)
            blurRun(pixels + y * stride, width, 1, radius, line);
        for (int x = 0; x < width; ++x)
            blurRun(pixels + x, height, stride, radius, line);
    }
}

void dropShadow(QPainter& p, const QPainterPath& shape, QPointF offset, int radius, int alpha) {
    // In device pixels, which the painter's picture may have more of than
    // logical ones (the 2x splash): the blur is as soft at either size.
    const auto* picture = static_cast<const QImage*>(p.device());
    const qreal dpr = picture->devicePixelRatio();
    QImage shadow(picture->size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    radius = qRound(radius * dpr);
    shadow.fill(Qt::transparent);
    {
        QPainter sp(&shadow);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.translate(offset);
        sp.fillPath(shape, QColor(4, 8, 14, alpha));
    }
    blur(shadow, radius);
    p.drawImage(0, 0, shadow);
}

// ---- splash -------------------------------------------------------------

void paintBackdrop(QPainter& p) {
    const QRectF all(0, 0, kSplashWidth, kSplashHeight);
    QLinearGradient base(0, 0, 0, kSplashHeight);
    base.setColorAt(0.0, QColor(0x27, 0x33, 0x43));
    base.setColorAt(0.6, QColor(0x19, 0x22, 0x2e));
    base.setColorAt(1.0, QColor(0x10, 0x16, 0x1f));
    p.fillRect(all, base);

    // The key light falls on the wall behind the module.
    QRadialGradient key(QPointF(600, 270), 430);
    key.setColorAt(0.0, QColor(104, 138, 184, 120));
    key.setColorAt(0.45, QColor(70, 100, 142, 55));
    key.setColorAt(1.0, QColor(40, 60, 90, 0));
    p.fillRect(all, key);

    // A weaker, cooler fill keeps the text side from going flat black.
    QRadialGradient fill(QPointF(170, 300), 380);
    fill.setColorAt(0.0, QColor(52, 86, 128, 70));
    fill.setColorAt(1.0, QColor(52, 86, 128, 0));
    p.fillRect(all, fill);

    QRadialGradient vignette(QPointF(kSplashWidth / 2.0, kSplashHeight * 0.45), 600);
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(1.0, QColor(0, 0, 0, 150));
    p.fillRect(all, vignette);
}

void paintDinRail(QPainter& p, qreal centreY) {
    // A 35 mm top-hat rail: flanges in front, the web set back with its slots.
    const qreal left = kRailLeft;
    const qreal right = kSplashWidth + 4;
    const qreal flange = 20;
    const qreal web = 96;
    const QRectF rail(left, centreY - web / 2 - flange, right - left, web + 2 * flange);

    QPainterPath railShape;
    railShape.addRect(rail);
    dropShadow(p, railShape, QPointF(6, 12), 10, 150);

    QLinearGradient webShade(0, rail.top() + flange, 0, rail.bottom() - flange);
    webShade.setColorAt(0.0, QColor(0x4b, 0x54, 0x5f));
    webShade.setColorAt(0.15, QColor(0x6c, 0x76, 0x82));
    webShade.setColorAt(1.0, QColor(0x59, 0x62, 0x6d));
    p.fillRect(QRectF(left, rail.top() + flange, rail.width(), web), webShade);

    for (qreal x = left + 34; x < right; x += 92) {
        const QRectF slot(x, centreY - 9, 58, 18);
        QLinearGradient hole(0, slot.top(), 0, slot.bottom());
        hole.setColorAt(0.0, QColor(0x0c, 0x10, 0x15));
        hole.setColorAt(1.0, QColor(0x22, 0x29, 0x31));
        p.setPen(QPen(QColor(0x8c, 0x96, 0xa2), 1));
        p.setBrush(hole);
        p.drawRoundedRect(slot, 9, 9);
    }

    const auto flangeAt = [&](qreal top, bool upper) {
        const QRectF band(left, top, rail.width(), flange);
        QLinearGradient metal(0, band.top(), 0, band.bottom());
        metal.setColorAt(0.0, upper ? QColor(0xc4, 0xcc, 0xd5) : QColor(0xa3, 0xac, 0xb6));
        metal.setColorAt(0.5, upper ? QColor(0x9c, 0xa6, 0xb1) : QColor(0x8a, 0x94, 0x9f));
        metal.setColorAt(1.0, upper ? QColor(0x7b, 0x85, 0x90) : QColor(0x63, 0x6c, 0x77));
        p.fillRect(band, metal);
        // The fold towards the web catches a thin line of light or shadow.
        const qreal edge = upper ? band.bottom() : band.top();
        p.fillRect(QRectF(left, edge - (upper ? 0 : 2), rail.width(), 2),
                   upper ? QColor(0x2a, 0x30, 0x37) : QColor(0xb8, 0xc0, 0xc8));
    };
    flangeAt(rail.top(), true);
    flangeAt(rail.bottom() - flange, false);

    // The cut end of the rail.
    p.fillRect(QRectF(left, rail.top(), 2, rail.height()), QColor(0xd8, 0xde, 0xe4, 160));
}

void paintScrew(QPainter& p, QPointF centre, qreal radius, qreal slotAngle) {
    // Recess in the terminal block.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1b, 0x20, 0x26));
    p.drawEllipse(centre, radius + 2.5, radius + 2.5);

    QRadialGradient head(centre + QPointF(-radius * 0.35, -radius * 0.4), radius * 1.5);
    head.setColorAt(0.0, QColor(0xf4, 0xf6, 0xf8));
    head.setColorAt(0.45, QColor(0xc2, 0xc9, 0xd0));
    head.setColorAt(1.0, QColor(0x6e, 0x77, 0x81));
    p.setBrush(head);
    p.setPen(QPen(QColor(0x55, 0x5d, 0x66), 1));
    p.drawEllipse(centre, radius, radius);

    p.save();
    p.translate(centre);
    p.rotate(slotAngle);
    const qreal length = radius * 1.45;
    const qreal width = radius * 0.32;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x31, 0x38));
    p.drawRoundedRect(QRectF(-length / 2, -width / 2, length, width), 1.2, 1.2);
    p.drawRoundedRect(QRectF(-width / 2, -length / 2, width, length), 1.2, 1.2);
    p.restore();
}

// One row of screw terminals in a dark moulded block; wireSide is -1 when the
// wire entries face up, +1 when they face down.
void paintTerminalBlock(QPainter& p, qreal firstX, int count, qreal pitch, qreal screwY,
                        int wireSide, int angleSeed) {
    const QRectF block(firstX - pitch / 2 + 3, screwY - 27, pitch * count - 6, 54);
    QLinearGradient moulding(0, block.top(), 0, block.bottom());
    moulding.setColorAt(0.0, QColor(0x5a, 0x63, 0x6e));
    moulding.setColorAt(1.0, QColor(0x3b, 0x42, 0x4b));
    p.setPen(QPen(QColor(0x2a, 0x30, 0x37), 1));
    p.setBrush(moulding);
    p.drawRoundedRect(block, 5, 5);
    p.setPen(QPen(QColor(255, 255, 255, 45), 1));
    p.drawLine(QPointF(block.left() + 5, block.top() + 1.5),
               QPointF(block.right() - 5, block.top() + 1.5));

    for (int i = 0; i < count; ++i) {
        const qreal x = firstX + pitch * i;
        if (i > 0) {
            p.setPen(QPen(QColor(0x2a, 0x30, 0x37), 1));
            p.drawLine(QPointF(x - pitch / 2, block.top() + 4),
                       QPointF(x - pitch / 2, block.bottom() - 4));
        }
        const QRectF entry(x - 9, wireSide < 0 ? block.top() + 4 : block.bottom() - 14, 18, 10);
        QLinearGradient hole(0, entry.top(), 0, entry.bottom());
        hole.setColorAt(0.0, QColor(0x0a, 0x0d, 0x11));
        hole.setColorAt(1.0, QColor(0x1f, 0x25, 0x2c));
        p.setPen(Qt::NoPen);
        p.setBrush(hole);
        p.drawRoundedRect(entry, 2, 2);
        // A little scatter in the slot angles, as screws are never all alike.
        const qreal angle = 8 + ((angleSeed + i * 37) % 50);
        paintScrew(p, QPointF(x, screwY + (wireSide < 0 ? 6 : -6)), 10, angle);
    }
}

void paintLed(QPainter& p, QPointF centre, QColor colour, const QString& label) {
    QRadialGradient glow(centre, 15);
    glow.setColorAt(0.0, QColor(colour.red(), colour.green(), colour.blue(), 110));
    glow.setColorAt(1.0, QColor(colour.red(), colour.green(), colour.blue(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, 15, 15);

    p.setBrush(QColor(0x3a, 0x40, 0x48));
    p.drawEllipse(centre, 5.5, 5.5);
    QRadialGradient lens(centre + QPointF(-1.2, -1.5), 5);
    lens.setColorAt(0.0, colour.lighter(170));
    lens.setColorAt(0.6, colour);
    lens.setColorAt(1.0, colour.darker(140));
    p.setBrush(lens);
    p.drawEllipse(centre, 4.3, 4.3);

    p.setFont(textFont(11, true));
    p.setPen(QColor(0x4a, 0x53, 0x5e));
    p.drawText(QPointF(centre.x() + 10, centre.y() + 4), label);
}

// The CJK font's middle dot is full width and leaves wide holes in a Latin
// line, so the separators are drawn as small dots instead.
void drawDottedLine(QPainter& p, QPointF baseline, qreal maxWidth, const QStringList& pieces) {
    const qreal gap = 14;
    QFont font = textFont(12, false);
    const auto widthOf = [&] {
        const QFontMetricsF metrics(font);
        qreal width = gap * qreal(pieces.size() - 1);
        for (const QString& piece : pieces)
            width += metrics.horizontalAdvance(piece);
        return width;
    };
    while (font.pixelSize() > 8 && widthOf() > maxWidth)
        font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const qreal dotY = baseline.y() - metrics.xHeight() / 2;
    qreal x = baseline.x();
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            p.save();
            p.setBrush(p.pen().color());
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(x + gap / 2, dotY), 1.4, 1.4);
            p.restore();
            x += gap;
        }
        p.drawText(QPointF(x, baseline.y()), pieces.at(i));
        x += metrics.horizontalAdvance(pieces.at(i));
    }
}

void paintModule(QPainter& p, const QRectF& body) {
    QPainterPath outline;
    outline.addRoundedRect(body, 16, 16);
    dropShadow(p, outline, QPointF(10, 16), 16, 190);

    QLinearGradient plastic(body.topLeft(), body.bottomRight());
    plastic.setColorAt(0.0, QColor(0xe6, 0xe9, 0xed));
    plastic.setColorAt(0.6, QColor(0xcc, 0xd1, 0xd7));
    plastic.setColorAt(1.0, QColor(0xae, 0xb5, 0xbd));
    p.setPen(QPen(QColor(0x5c, 0x64, 0x6e), 1.2));
    p.setBrush(plastic);
    p.drawPath(outline);

    // The terminal shoulders sit lower than the front; the step between them
    // shows as a lit upper edge and a shaded lower one.
    const qreal shoulder = 104;
    const QRectF front(body.left() + 1, body.top() + shoulder, body.width() - 2,
                       body.height() - 2 * shoulder);
    QLinearGradient raised(front.topLeft(), front.bottomRight());
    raised.setColorAt(0.0, QColor(0xee, 0xf0, 0xf3));
    raised.setColorAt(1.0, QColor(0xc4, 0xca, 0xd1));
    p.fillRect(front, raised);
    p.fillRect(QRectF(front.left(), front.top() - 3, front.width(), 3), QColor(0xf8, 0xf9, 0xfb));
    p.fillRect(QRectF(front.left(), front.top(), front.width(), 1), QColor(0x8e, 0x96, 0xa0));
    QLinearGradient stepShade(0, front.bottom(), 0, front.bottom() + 10);
    stepShade.setColorAt(0.0, QColor(0x30, 0x38, 0x42, 120));
    stepShade.setColorAt(1.0, QColor(0x30, 0x38, 0x42, 0));
    p.fillRect(QRectF(front.left(), front.bottom(), front.width(), 10), stepShade);

    const qreal pitch = (body.width() - 32) / 8;
    const qreal firstX = body.left() + 16 + pitch / 2;

    // Inputs along the top.
    paintTerminalBlock(p, firstX, 8, pitch, body.top() + 42, -1, 11);
    p.setFont(textFont(11, true));
    p.setPen(QColor(0x3b, 0x43, 0x4d));
    for (int i = 0; i < 8; ++i) {
        const QRectF cell(firstX + pitch * i - pitch / 2, body.top() + 74, pitch, 20);
        p.drawText(cell, Qt::AlignCenter, QStringLiteral("CH%1").arg(i + 1));
    }

    // Supply and bus along the bottom, with the vents between them.
    const qreal bottomScrews = body.bottom() - 42;
    paintTerminalBlock(p, firstX, 2, pitch, bottomScrews, +1, 3);
    paintTerminalBlock(p, firstX + pitch * 6, 2, pitch, bottomScrews, +1, 29);
    const QStringList bottomLabels = {QStringLiteral("V+"), QStringLiteral("V−"),
                                      QStringLiteral("A"), QStringLiteral("B")};
    const int bottomSlots[] = {0, 1, 6, 7};
    for (int k = 0; k < 4; ++k) {
        const QRectF cell(firstX + pitch * bottomSlots[k] - pitch / 2, body.bottom() - 94, pitch,
                          20);
        p.drawText(cell, Qt::AlignCenter, bottomLabels[k]);
    }
    p.setFont(textFont(9, false));
    p.setPen(QColor(0x5a, 0x63, 0x6e));
    p.drawText(QRectF(firstX - pitch / 2, body.bottom() - 12, pitch * 2, 10), Qt::AlignCenter,
               QStringLiteral("24V DC"));
    p.drawText(QRectF(firstX + pitch * 5.5, body.bottom() - 12, pitch * 2, 10), Qt::AlignCenter,
               QStringLiteral("RS-485"));
    const int vents = 7;
    const qreal ventPitch = 17;
    const qreal ventsLeft = firstX + pitch * 3.5 - (ventPitch * (vents - 1) + 7) / 2;
    for (int v = 0; v < vents; ++v) {
        const QRectF vent(ventsLeft + v * ventPitch, bottomScrews - 18, 7, 38);
        QLinearGradient slot(vent.topLeft(), vent.topRight());
        slot.setColorAt(0.0, QColor(0x2a, 0x30, 0x37));
        slot.setColorAt(1.0, QColor(0x5d, 0x65, 0x6f));
        p.setPen(Qt::NoPen);
        p.setBrush(slot);
        p.drawRoundedRect(vent, 3.5, 3.5);
    }

    // The printed front label.
    const QRectF label = front.adjusted(20, 18, -20, -18);
    p.setPen(QPen(QColor(0xa9, 0xb1, 0xba), 1));
    QLinearGradient paper(label.topLeft(), label.bottomLeft());
    paper.setColorAt(0.0, QColor(0xfa, 0xfb, 0xfc));
    paper.setColorAt(1.0, QColor(0xe7, 0xeb, 0xef));
    p.setBrush(paper);
    p.drawRoundedRect(label, 8, 8);
    QPainterPath accent;
    accent.addRoundedRect(QRectF(label.left(), label.top(), 7, label.height()), 3.5, 3.5);
    p.fillPath(accent, QColor(0x1f, 0x5f, 0xbf));

    const qreal textLeft = label.left() + 22;
    const qreal textWidth = label.right() - 16 - textLeft;
    p.setPen(QColor(0x17, 0x2c, 0x4d));
    p.setFont(fittedFont(42, true, QStringLiteral("Velkor"), textWidth));
    p.drawText(QPointF(textLeft - 2, label.top() + 52), QStringLiteral("Velkor"));
    p.fillRect(QRectF(textLeft, label.top() + 66, 40, 3), QColor(0x1f, 0x5f, 0xbf));
    p.setPen(QColor(0x26, 0x30, 0x3c));
    p.setFont(fittedFont(21, true, QStringLiteral("8路温度变送器"), textWidth));
    p.drawText(QPointF(textLeft, label.top() + 98), QStringLiteral("8路温度变送器"));
    p.setPen(QColor(0x55, 0x5f, 0x6b));
    drawDottedLine(
        p, QPointF(textLeft, label.top() + 122), textWidth,
        {QStringLiteral("PT100 / PT1000"), QStringLiteral("Modbus RTU"), QStringLiteral("RS-485")});

    p.fillRect(QRectF(textLeft, label.bottom() - 36, textWidth, 1), QColor(0xc6, 0xcc, 0xd3));
    paintLed(p, QPointF(textLeft + 6, label.bottom() - 18), QColor(0x2e, 0xd1, 0x5a),
             QStringLiteral("PWR"));
    paintLed(p, QPointF(textLeft + 74, label.bottom() - 18), QColor(0xff, 0xaa, 0x1e),
             QStringLiteral("RX/TX"));

    // The rail clip peeks out below the housing.
    const QRectF clip(body.center().x() - 18, body.bottom() - 2, 36, 12);
    p.setPen(QPen(QColor(0x4a, 0x52, 0x5c), 1));
    p.setBrush(QColor(0x8d, 0x95, 0x9f));
    p.drawRoundedRect(clip, 3, 3);
    p.setBrush(QColor(0x3a, 0x41, 0x4a));
    p.drawRoundedRect(QRectF(clip.center().x() - 7, clip.top() + 5, 14, 4), 2, 2);

    // A soft sheen from the upper left over the whole housing.
    QLinearGradient sheen(body.topLeft(), body.center());
    sheen.setColorAt(0.0, QColor(255, 255, 255, 60));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillPath(outline, sheen);
}

void paintProductText(QPainter& p, qreal left, qreal maxWidth) {
    p.fillRect(QRectF(left, 236, 46, 4), QColor(0x4c, 0xa6, 0xff));

    const QString title = QStringLiteral("Velkor 温度变送器");
    p.setFont(fittedFont(42, true, title, maxWidth));
    p.setPen(Qt::white);
    p.drawText(QPointF(left - 2, 300), title);

    p.setFont(fittedFont(30, false, QStringLiteral("调试软件"), maxWidth));
    p.setPen(QColor(0xcd, 0xd9, 0xe8));
    p.drawText(QPointF(left, 352), QStringLiteral("调试软件"));
}

// Luma grain from a fixed seed: it hides banding in the long gradients and
// gives the JPEG encoder real detail to keep.
void addGrain(QImage& image) {
    std::mt19937 random(kGrainSeed);
    const int span = 2 * kGrainAmplitude + 1;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Two draws make a triangular spread: fewer harsh outliers.
            const int n = int(random() % unsigned(span)) + int(random() % unsigned(span)) -
                          2 * kGrainAmplitude;
            const int shift = n / 2;
            const QRgb c = row[x];
            row[x] =
                qRgb(std::clamp(qRed(c) + shift, 0, 255), std::clamp(qGreen(c) + shift, 0, 255),
                     std::clamp(qBlue(c) + shift, 0, 255));
        }
    }
}

// scale 2 draws the same picture with twice the pixels each way, for
// screens with a device pixel ratio of 2.
QImage makeSplash(int scale) {
    QImage image(kSplashWidth * scale, kSplashHeight * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintBackdrop(p);

    const QRectF body(450, kBodyTop, 320, kBodyHeight);
    paintDinRail(p, body.center().y());
    paintModule(p, body);
    paintProductText(p, 58, kRailLeft - 58 - 18);
    p.end();

    addGrain(image);
    image.setDevicePixelRatio(1);
    return image;
}

QByteArray encodeJpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Picks the quality whose file comes closest to the target size.
QByteArray encodeJpegNear(const QImage& image, qint64 targetBytes, int* chosenQuality) {
    QByteArray best;
    for (int quality = 60; quality <= 100; ++quality) {
        QByteArray bytes = encodeJpeg(image, quality);
        if (best.isEmpty() ||
            std::abs(bytes.size() - targetBytes) < std::abs(best.size() - targetBytes)) {
            best = bytes;
            *chosenQuality = quality;
        }
    }
    return best;
}

// ---- icons --------------------------------------------------------------

// Drawn on a 24-unit grid so that at 24 px the straight edges fall on whole
// pixels; the larger sizes get the same shapes, drawn again rather than scaled.
QImage makeIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = size / 24.0;

    const QRectF tile(u, u, 22 * u, 22 * u);
    QLinearGradient blue(tile.topLeft(), tile.bottomLeft());
    blue.setColorAt(0.0, QColor(0x3f, 0x8e, 0xf2));
    blue.setColorAt(1.0, QColor(0x17, 0x52, 0xb5));
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(tile, 5 * u, 5 * u);
    // A darker rim keeps the tile distinct on light title bars.
    const qreal rim = std::max(1.0, 0.5 * u);
    p.setPen(QPen(QColor(0x0f, 0x3c, 0x88, 200), rim));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(tile.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2), 5 * u - rim / 2,
                      5 * u - rim / 2);

    QPainterPath thermometer;
    thermometer.addRoundedRect(QRectF(6 * u, 3.5 * u, 4 * u, 13 * u), 2 * u, 2 * u);
    thermometer.addEllipse(QPointF(8 * u, 16.5 * u), 4 * u, 4 * u);
    thermometer.setFillRule(Qt::WindingFill);
    thermometer = thermometer.simplified();

    // The "8" of the eight channels, as two stacked rings; the lower ring's
    // sides fall on whole pixels at 24 px.
    QPainterPath eight;
    eight.addEllipse(QPointF(17 * u, 8.5 * u), 2.5 * u, 2.5 * u);
    eight.addEllipse(QPointF(17 * u, 15 * u), 3 * u, 3 * u);
    const QPen ring(Qt::white, 2 * u);

    if (size >= 48) {
        // Depth only where there are pixels enough to show it.
        p.save();
        p.translate(0.35 * u, 0.5 * u);
        p.fillPath(thermometer, QColor(0x0b, 0x2e, 0x6b, 90));
        p.strokePath(eight, QPen(QColor(0x0b, 0x2e, 0x6b, 90), 2 * u));
        p.restore();
    }

    p.fillPath(thermometer, Qt::white);
    QPainterPath mercury;
    mercury.addRect(QRectF(7 * u, 8 * u, 2 * u, 8 * u));
    mercury.addEllipse(QPointF(8 * u, 16.5 * u), 2.4 * u, 2.4 * u);
    mercury.setFillRule(Qt::WindingFill);
    p.fillPath(mercury.simplified(), QColor(0xe8, 0x43, 0x36));
    p.strokePath(eight, ring);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool writePng(const QImage& image, const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return false;
    return writeFile(path, bytes);
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: velkor-make-assets OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(args.at(1));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 1;
    }

    // The 2x picture for high-density screens; only such a screen decodes it.
    int quality = 0;
    for (const int scale : {1, 2}) {
        const QByteArray splash = encodeJpegNear(
            makeSplash(scale), scale == 1 ? kSplashTargetBytes : kSplash2xTargetBytes, &quality);
        const QString name =
            scale == 1 ? QStringLiteral("splash.jpg") : QStringLiteral("splash@2x.jpg");
        if (!writeFile(out.filePath(name), splash))
            return 1;
        std::printf("%s: %d x %d, quality %d, %lld bytes\n", qPrintable(name), kSplashWidth * scale,
                    kSplashHeight * scale, quality, static_cast<long long>(splash.size()));
    }

    // icon.png keeps its name: the console embeds it as a resource.
    const struct {
        int size;
        const char* name;
    } icons[] = {{24, "icon.png"},
                 {48, "icon-48.png"},
                 {64, "icon-64.png"},
                 {128, "icon-128.png"},
                 {256, "icon-256.png"}};
    for (const auto& icon : icons) {
        if (!writePng(makeIcon(icon.size), out.filePath(QLatin1String(icon.name))))
            return 1;
        std::printf("%s: %d x %d\n", icon.name, icon.size, icon.size);
    }
    return 0;
}
