#include "maphost/MapRender.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "platform/automation/convert.h"

namespace zz::maphost {

ViewTransform ViewTransform::Fitted(const std::optional<QRectF>& extent, double marginPx) const {
    ViewTransform v = *this;
    if (!extent) return v;
    v.center = extent->center();
    const double w = std::max(1.0, size.width() - 2 * marginPx);
    const double h = std::max(1.0, size.height() - 2 * marginPx);
    const double upp = std::max(extent->width() / w, extent->height() / h);
    if (upp > 0 && std::isfinite(upp)) v.unitsPerPixel = upp;
    return v;
}

double MarkerRadiusPx(std::int16_t size, double dpi) { return std::max(0.5, size * dpi / 72.0); }

void DrawMarker(QPainter& painter, const SymbolStyle& style, QPointF at, double r) {
    const QColor fill = automation::ColorFromBgr(style.color);
    const QColor outline = automation::ColorFromBgr(style.secondColor);
    painter.setRenderHint(QPainter::Antialiasing, true);
    switch (style.style) {
    case marker::CircleOutline:
        painter.setPen(QPen(fill, std::max(1.5, r / 3)));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(at, r, r);
        break;
    case marker::FilledSquare:
        painter.setPen(QPen(outline, 1));
        painter.setBrush(fill);
        painter.drawRect(QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r));
        break;
    case marker::FilledTriangle: {
        QPainterPath p;
        p.moveTo(at.x(), at.y() - r);
        p.lineTo(at.x() + r, at.y() + r * 0.8);
        p.lineTo(at.x() - r, at.y() + r * 0.8);
        p.closeSubpath();
        painter.setPen(QPen(outline, 1));
        painter.setBrush(fill);
        painter.drawPath(p);
        break;
    }
    case marker::Cross:
        painter.setPen(QPen(fill, std::max(1.5, r / 3)));
        painter.drawLine(QPointF(at.x() - r, at.y()), QPointF(at.x() + r, at.y()));
        painter.drawLine(QPointF(at.x(), at.y() - r), QPointF(at.x(), at.y() + r));
        break;
    case marker::FilledCircle:
    default:
        painter.setPen(QPen(outline, 1));
        painter.setBrush(fill);
        painter.drawEllipse(at, r, r);
        break;
    }
}

namespace {

struct Sprite {
    QImage image;
    QPointF offset; // from the event's pixel position to the image's top left
};

Sprite MakeSprite(const SymbolStyle& style, double dpi) {
    const double r = MarkerRadiusPx(style.size, dpi);
    const int side = static_cast<int>(std::ceil(2 * r + 4));
    Sprite s{QImage(side, side, QImage::Format_ARGB32_Premultiplied), QPointF(-side / 2.0, -side / 2.0)};
    s.image.fill(Qt::transparent);
    QPainter p(&s.image);
    DrawMarker(p, style, QPointF(side / 2.0, side / 2.0), r);
    return s;
}

} // namespace

void DrawEvents(QPainter& painter, const TrackingLayer& layer, const ViewTransform& view, double dpi) {
    std::unordered_map<std::int32_t, Sprite> sprites;
    const auto& events = layer.Events();
    if (events.empty()) return;
    const QRectF device(QPointF(0, 0), view.size);
    const double inv = 1.0 / view.unitsPerPixel;
    const double cx = view.size.width() / 2, cy = view.size.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    std::int32_t lastSymbol = INT32_MIN;
    const Sprite* sprite = nullptr;
    for (const EventRecord& e : events) {
        if (e.symbol != lastSymbol) {
            auto it = sprites.find(e.symbol);
            if (it == sprites.end()) it = sprites.emplace(e.symbol, MakeSprite(layer.StyleOf(e.symbol), dpi)).first;
            sprite = &it->second;
            lastSymbol = e.symbol;
        }
        // Whole pixels: the sprite is copied, not resampled.
        const double px = std::round(cx + (e.x - view.center.x()) * inv + sprite->offset.x());
        const double py = std::round(cy - (e.y - view.center.y()) * inv + sprite->offset.y());
        if (px > device.right() || py > device.bottom() || px + sprite->image.width() < 0 ||
            py + sprite->image.height() < 0)
            continue;
        painter.drawImage(QPointF(px, py), sprite->image);
    }
    painter.restore();
}

} // namespace zz::maphost
