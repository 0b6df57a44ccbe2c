#include "gui/Pictures.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

// The SVGs are compiled into this static library; a program that links it does not run the
// library's resource initialiser by itself.
static void InitGuiResources()
{
    Q_INIT_RESOURCE(gui);
}

namespace parlavox {

namespace {

const QColor kUserColour(0x35, 0x84, 0xe4);
const QColor kUserOutline(0x1a, 0x5f, 0xb4);
const QColor kCrossColour(0xe0, 0x1b, 0x24);
// Away: the person in grey, with a moon beside the head.
const QColor kAwayUserColour(0xc0, 0xbf, 0xbc);
const QColor kAwayUserOutline(0x77, 0x76, 0x7b);
const QColor kMoonColour(0xe5, 0xa5, 0x0a);
const QColor kWaveColour(0x26, 0xa2, 0x69);
const QColor kFolderBack(0xd9, 0x9a, 0x1e);
const QColor kFolderFront(0xf6, 0xc3, 0x4a);
const QColor kFolderOutline(0x9c, 0x6a, 0x0c);
const QColor kMonitorFrame(0x5e, 0x5c, 0x64);
const QColor kMonitorScreen(0x62, 0xa0, 0xea);

// A pixmap of `size` at `dpr` whose painter draws on a 16 x 16 grid.
struct Canvas {
    Canvas(QSize size, qreal dpr) : pixmap(size * dpr)
    {
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
    }
    QPixmap pixmap;
};

void BeginGrid(QPainter& painter, QSize size)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size.width() / 16.0, size.height() / 16.0);
}

// A head and shoulders seen from the side, facing right, left of x = 11; in grey when away.
void DrawHead(QPainter& painter, bool away)
{
    QPainterPath body;
    body.moveTo(0.8, 15.5);
    body.cubicTo(0.8, 11.0, 3.0, 9.6, 6.0, 9.6);
    body.cubicTo(9.0, 9.6, 11.2, 11.0, 11.2, 15.5);
    body.closeSubpath();
    QPainterPath head;
    head.addEllipse(QPointF(6.0, 5.2), 3.4, 3.7);
    head.moveTo(9.0, 4.2); // the nose
    head.lineTo(10.5, 5.9);
    head.lineTo(9.2, 6.3);
    head.closeSubpath();
    painter.setPen(QPen(away ? kAwayUserOutline : kUserOutline, 0.8));
    painter.setBrush(away ? kAwayUserColour : kUserColour);
    painter.drawPath(body.simplified());
    painter.drawPath(head.simplified());
}

// The moon of an away user, in the upper right corner where the talking waves go (an away
// user who talks shows the waves instead; the grey person still says away).
void DrawMoon(QPainter& painter)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(12.6, 3.6), 3.0, 3.0);
    QPainterPath bite;
    bite.addEllipse(QPointF(14.2, 2.4), 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kMoonColour);
    painter.drawPath(disc.subtracted(bite));
}

void DrawWaves(QPainter& painter)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kWaveColour, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(8.2, 3.0, 4.4, 5.6), -55 * 16, 110 * 16);
    painter.drawArc(QRectF(7.6, 0.6, 8.0, 10.4), -55 * 16, 110 * 16);
}

void DrawFolder(QPainter& painter, bool open)
{
    painter.setPen(QPen(kFolderOutline, 0.8));
    painter.setBrush(kFolderBack);
    painter.drawPolygon(
        QPolygonF({{1.0, 3.0}, {6.0, 3.0}, {7.5, 4.6}, {15.0, 4.6}, {15.0, 13.5}, {1.0, 13.5}}));
    painter.setBrush(kFolderFront);
    if (open) {
        painter.drawPolygon(QPolygonF({{3.4, 7.2}, {15.6, 7.2}, {13.4, 13.5}, {1.0, 13.5}}));
    } else {
        painter.drawRoundedRect(QRectF(1.0, 6.0, 14.0, 7.5), 0.8, 0.8);
    }
}

void DrawComputer(QPainter& painter)
{
    painter.setPen(QPen(kMonitorFrame, 0.8));
    painter.setBrush(kMonitorFrame);
    painter.drawRoundedRect(QRectF(1.0, 1.0, 14.0, 9.5), 1.2, 1.2);
    painter.setBrush(kMonitorScreen);
    painter.setPen(Qt::NoPen);
    painter.drawRect(QRectF(2.4, 2.4, 11.2, 6.7));
    painter.setBrush(kMonitorFrame);
    painter.drawRect(QRectF(6.6, 10.5, 2.8, 1.6)); // the stand
    painter.setPen(QPen(kMonitorFrame, 0.8));
    painter.setBrush(QColor(0xde, 0xdd, 0xda));
    painter.drawRoundedRect(QRectF(0.8, 12.4, 14.4, 3.0), 0.8, 0.8); // the keyboard
    painter.setPen(QPen(kMonitorFrame, 0.7));
    for (double x = 2.6; x < 14.0; x += 2.2) {
        painter.drawLine(QPointF(x, 13.9), QPointF(x + 1.0, 13.9));
    }
}

QPixmap DrawConnectPicture(QSize size, qreal dpr, bool hosting)
{
    Canvas canvas(size, dpr);
    QPainter painter(&canvas.pixmap);
    BeginGrid(painter, size);
    if (hosting) {
        DrawComputer(painter);
    } else {
        painter.setPen(QPen(kUserOutline, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(2.0, 8.0), QPointF(14.0, 8.0));
        painter.setBrush(kUserColour);
        painter.drawEllipse(QPointF(3.0, 8.0), 2.2, 2.2);
        painter.drawEllipse(QPointF(13.0, 8.0), 2.2, 2.2);
    }
    return canvas.pixmap;
}

QIcon IconFromSvg(const char* resource);

// A loudspeaker struck out, as our SVG draws it, in the square `box` (a 24 x 24 grid).
void DrawMutedSpeaker(QPainter& painter, const QRectF& box)
{
    painter.save();
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3d, 0x38, 0x46));
    painter.drawPolygon(
        QPolygonF({{3.0, 9.0}, {7.0, 9.0}, {12.0, 4.5}, {12.0, 19.5}, {7.0, 15.0}, {3.0, 15.0}}));
    painter.setPen(QPen(kCrossColour, 2.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(15.0, 9.0), QPointF(20.5, 15.0));
    painter.drawLine(QPointF(20.5, 9.0), QPointF(15.0, 15.0));
    painter.restore();
}

// The icon in `box` of a 16-unit grid drawn at `size`, taken at the device pixels of the box so
// that it is sharp at 2x too.
void DrawIconInBox(QPainter& painter, const QIcon& icon, const QRectF& box, QSize size, qreal dpr)
{
    const QSizeF pixels(box.width() * size.width() / 16.0, box.height() * size.height() / 16.0);
    QPixmap picture = icon.pixmap(pixels.toSize(), dpr);
    picture.setDevicePixelRatio(1.0);
    painter.drawPixmap(box, picture, QRectF(QPointF(0, 0), QSizeF(picture.size())));
}

// The muted mark over a user's picture: a light disc in the lower right corner with the
// loudspeaker in it, large enough to read at 16 px.
void DrawMutedMark(QPainter& painter, QSize size, qreal dpr)
{
    const QPointF centre(11.3, 11.3);
    painter.setPen(QPen(QColor(0x5e, 0x5c, 0x64), 0.5));
    painter.setBrush(QColor(0xff, 0xff, 0xff));
    painter.drawEllipse(centre, 4.6, 4.6);
    // The loudspeaker's drawing fills about 17 of the 24 units of its square.
    const double side = 9.6;
    const QRectF box(centre.x() - side / 2, centre.y() - side / 2, side, side);
    QIcon source = QIcon::fromTheme(QStringLiteral("audio-volume-muted"));
    if (source.isNull()) {
        source = IconFromSvg(":/parlavox/icons/mute-all.svg");
    }
    if (source.isNull()) {
        DrawMutedSpeaker(painter, box);
        return;
    }
    DrawIconInBox(painter, source, box, size, dpr);
}

// A padlock in the square `box`, drawn when neither the theme nor our SVG gives one.
void DrawPadlock(QPainter& painter, const QRectF& box)
{
    painter.save();
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x3d, 0x38, 0x46), 2.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(7.5, 3.0, 9.0, 9.0), 0, 180 * 16);
    painter.drawLine(QPointF(7.5, 7.5), QPointF(7.5, 10.5));
    painter.drawLine(QPointF(16.5, 7.5), QPointF(16.5, 10.5));
    painter.setPen(QPen(QColor(0x3d, 0x38, 0x46), 1.2));
    painter.setBrush(QColor(0xe5, 0xa5, 0x0a));
    painter.drawRoundedRect(QRectF(4.5, 10.0, 15.0, 11.0), 2.0, 2.0);
    painter.restore();
}

// The encrypted mark over a user's picture: a padlock in the upper right corner.
void DrawLockMark(QPainter& painter, QSize size, qreal dpr)
{
    const double side = 8.0;
    const QRectF box(16.0 - side, 0.0, side, side);
    const QIcon source = LockIcon();
    if (source.isNull()) {
        DrawPadlock(painter, box);
        return;
    }
    DrawIconInBox(painter, source, box, size, dpr);
}

// The loss mark: a small warning triangle in the upper left corner (the padlock has the right).
void DrawLossMark(QPainter& painter, QSize size, qreal dpr)
{
    const QRectF box(0.0, 0.0, 7.5, 7.5);
    QIcon source = QIcon::fromTheme(QStringLiteral("dialog-warning"));
    if (source.isNull()) {
        source = IconFromSvg(":/parlavox/icons/loss.svg");
    }
    if (source.isNull()) {
        painter.setPen(QPen(QColor(0x7a, 0x5a, 0x00), 0.6));
        painter.setBrush(QColor(0xf0, 0xb4, 0x00));
        painter.drawPolygon(QPolygonF({{3.75, 0.5}, {7.3, 7.0}, {0.2, 7.0}}));
        return;
    }
    DrawIconInBox(painter, source, box, size, dpr);
}

} // namespace

QIcon LockIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("changes-prevent"));
    return !themed.isNull() ? themed : IconFromSvg(":/parlavox/icons/lock.svg");
}

QPixmap DrawTreePicture(int image, QSize size, qreal devicePixelRatio, bool muted, bool locked, bool lossy)
{
    Canvas canvas(size, devicePixelRatio);
    QPainter painter(&canvas.pixmap);
    BeginGrid(painter, size);
    switch (image) {
    case kImageUserOnline:
        DrawHead(painter, false);
        break;
    case kImageUserAway:
        DrawHead(painter, true);
        DrawMoon(painter);
        break;
    case kImageUserOnlineTalking:
        DrawHead(painter, false);
        DrawWaves(painter);
        break;
    case kImageUserAwayTalking:
        DrawHead(painter, true);
        DrawWaves(painter);
        break;
    case kImageChannel:
        DrawFolder(painter, false);
        break;
    case kImageChannelOpen:
        DrawFolder(painter, true);
        break;
    case kImageServer:
        DrawComputer(painter);
        break;
    default:
        break;
    }
    if (muted && IsUserImage(image)) {
        DrawMutedMark(painter, size, devicePixelRatio);
    }
    if (locked && IsUserImage(image)) {
        DrawLockMark(painter, size, devicePixelRatio);
    }
    if (lossy && IsUserImage(image)) {
        DrawLossMark(painter, size, devicePixelRatio);
    }
    return canvas.pixmap;
}

QIcon TreeIcon(int image, bool muted, bool locked, bool lossy)
{
    QIcon icon;
    for (const qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(DrawTreePicture(image, QSize(16, 16), dpr, muted, locked, lossy));
    }
    return icon;
}

namespace {

// A line picture in the palette's text colour: `fill` paints the solid parts, then `stroke`
// draws the lines with a round pen.
template <typename Fill, typename Stroke>
QPixmap DrawInkPicture(QSize size, const QPalette& palette, qreal devicePixelRatio, Fill fill, Stroke stroke)
{
    Canvas canvas(size, devicePixelRatio);
    QPainter painter(&canvas.pixmap);
    BeginGrid(painter, size);
    const QColor ink = palette.color(QPalette::WindowText);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    fill(painter);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap));
    stroke(painter);
    return canvas.pixmap;
}

} // namespace

QPixmap DrawVolumePicture(QSize size, const QPalette& palette, qreal devicePixelRatio)
{
    return DrawInkPicture(
        size, palette, devicePixelRatio,
        [](QPainter& painter) {
            painter.drawPolygon(
                QPolygonF({{1.5, 6.0}, {4.5, 6.0}, {8.5, 2.5}, {8.5, 13.5}, {4.5, 10.0}, {1.5, 10.0}}));
        },
        [](QPainter& painter) {
            painter.drawArc(QRectF(7.0, 5.0, 5.0, 6.0), -55 * 16, 110 * 16);
            painter.drawArc(QRectF(7.0, 2.5, 8.0, 11.0), -55 * 16, 110 * 16);
        });
}

QPixmap DrawVoicePicture(QSize size, const QPalette& palette, qreal devicePixelRatio)
{
    return DrawInkPicture(
        size, palette, devicePixelRatio,
        [](QPainter& painter) { painter.drawRoundedRect(QRectF(5.5, 1.0, 5.0, 8.5), 2.5, 2.5); },
        [](QPainter& painter) {
            painter.drawArc(QRectF(3.5, 3.0, 9.0, 9.0), 180 * 16, 180 * 16);
            painter.drawLine(QPointF(8.0, 12.0), QPointF(8.0, 14.5));
            painter.drawLine(QPointF(5.5, 14.8), QPointF(10.5, 14.8));
        });
}

namespace {

bool SvgSupported()
{
    static const bool supported = QImageReader::supportedImageFormats().contains("svg");
    return supported;
}

QIcon IconFromSvg(const char* resource)
{
    static const bool initialised = [] {
        InitGuiResources();
        return true;
    }();
    (void)initialised;
    if (resource == nullptr || !SvgSupported() || !QFile::exists(QString::fromLatin1(resource))) {
        return {};
    }
    return QIcon(QString::fromLatin1(resource));
}

} // namespace

QIcon ProgramIcon()
{
    QIcon icon = IconFromSvg(":/parlavox/icons/parlavox.svg");
    if (!icon.isNull()) {
        return icon;
    }
    for (const int side : {16, 32, 48, 64}) {
        Canvas canvas(QSize(side, side), 1.0);
        QPainter painter(&canvas.pixmap);
        BeginGrid(painter, QSize(side, side));
        painter.setPen(Qt::NoPen);
        painter.setBrush(kUserColour);
        painter.drawRoundedRect(QRectF(0.5, 0.5, 15.0, 15.0), 3.5, 3.5);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(3.0, 3.5, 10.0, 7.0), 2.0, 2.0);
        painter.drawPolygon(QPolygonF({{5.0, 10.0}, {4.0, 13.0}, {8.0, 10.0}}));
        painter.end();
        icon.addPixmap(canvas.pixmap);
    }
    return icon;
}

QIcon CommandIcon(const CommandIconName& name)
{
    if (name.theme != nullptr) {
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(name.theme));
        if (!themed.isNull()) {
            return themed;
        }
    }
    QIcon icon = name.svg != nullptr ? IconFromSvg(name.svg) : QIcon();
    if (!icon.isNull()) {
        return icon;
    }
    for (const qreal dpr : {1.0, 2.0}) {
        switch (name.drawn) {
        case CommandPicture::Connect:
            icon.addPixmap(DrawConnectPicture(QSize(22, 22), dpr, false));
            break;
        case CommandPicture::Hosting:
            icon.addPixmap(DrawConnectPicture(QSize(22, 22), dpr, true));
            break;
        case CommandPicture::Speaker:
            icon.addPixmap(DrawVolumePicture(QSize(22, 22), QPalette(), dpr));
            break;
        case CommandPicture::Microphone:
            icon.addPixmap(DrawVoicePicture(QSize(22, 22), QPalette(), dpr));
            break;
        case CommandPicture::None:
            break;
        }
    }
    return icon;
}

} // namespace parlavox
