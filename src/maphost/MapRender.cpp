#include "maphost/MapRender.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

    // The tiles of 8 x 8 pixels that the sprite's ink covers when its top left
    // lies at (ox, oy) within a tile (0 to 7 each): for each tile with ink,
    // its place from the top left tile and its mask, bit 8r + c for pixel
    // (c, r) of the tile. Made on first use.
    struct TileMask {
        int dx, dy;
        std::uint64_t bits;
    };
    int Tiles() const { return tiles; } // tiles a side covers at most
    const std::vector<TileMask>& Masks(int ox, int oy) const {
        std::vector<TileMask>& m = masks[static_cast<std::size_t>(oy * 8 + ox)];
        if (m.empty()) {
            const int n = Tiles();
            std::vector<std::uint64_t> all(static_cast<std::size_t>(n * n), 0);
            for (int y = 0; y < image.height(); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    if (!qAlpha(line[x])) continue;
                    const int tx = (ox + x) >> 3, ty = (oy + y) >> 3;
                    all[static_cast<std::size_t>(ty * n + tx)] |= std::uint64_t{1} << (((oy + y) & 7) * 8 + ((ox + x) & 7));
                }
            }
            for (int ty = 0; ty < n; ++ty)
                for (int tx = 0; tx < n; ++tx)
                    if (const std::uint64_t bits = all[static_cast<std::size_t>(ty * n + tx)]) m.push_back({tx, ty, bits});
            if (m.empty()) m.push_back({0, 0, 0}); // no ink: one empty mask, so it is made once
        }
        return m;
    }
    mutable std::array<std::vector<TileMask>, 64> masks;
    const QRgb* pixels = nullptr; // the image's, row by row
    int stride = 0;               // pixels per row
    // The image's size, and (side + 14) / 8, kept here: QImage's are calls
    // into the library, paid per event.
    int width = 0, height = 0, tiles = 0;
};

Sprite MakeSprite(const SymbolStyle& style, double dpi) {
    const double r = MarkerRadiusPx(style.size, dpi);
    const int side = static_cast<int>(std::ceil(2 * r + 4));
    Sprite s{QImage(side, side, QImage::Format_ARGB32_Premultiplied), QPointF(-side / 2.0, -side / 2.0), {}};
    s.image.fill(Qt::transparent);
    {
        QPainter p(&s.image);
        DrawMarker(p, style, QPointF(side / 2.0, side / 2.0), r);
    }
    s.pixels = reinterpret_cast<const QRgb*>(s.image.constBits());
    s.stride = static_cast<int>(s.image.bytesPerLine() / 4);
    s.width = s.image.width();
    s.height = s.image.height();
    s.tiles = (side + 14) / 8;
    return s;
}

// The sprites of a layer's symbols, made on first use.
class Sprites {
public:
    Sprites(const TrackingLayer& layer, double dpi)
        : m_layer(layer), m_dpi(dpi), m_sprites(static_cast<std::size_t>(layer.SymbolCount()) + 1) {}
    const Sprite& Of(std::int32_t symbol) {
        // Symbols outside the table draw with the default style: one sprite, the last slot.
        const std::size_t i = symbol >= 0 && symbol < m_layer.SymbolCount() ? static_cast<std::size_t>(symbol)
                                                                             : m_sprites.size() - 1;
        std::unique_ptr<Sprite>& s = m_sprites[i];
        if (!s) s = std::make_unique<Sprite>(MakeSprite(m_layer.StyleOf(symbol), m_dpi));
        return *s;
    }

private:
    const TrackingLayer& m_layer;
    double m_dpi;
    std::vector<std::unique_ptr<Sprite>> m_sprites;
};

// The markers composited from the last event down to the first ("under"
// instead of "over", the same picture): each pixel keeps how much the later
// markers already cover (alpha) and the colour they give it, premultiplied,
// in 16 bits per channel (65535 = 255). Once a pixel's alpha is within
// kHidden of full, whatever lies under it shows less than half a colour level
// (1/510) and it takes nothing more. A bit per pixel records that, 64 to a
// tile of 8 x 8 pixels, so a marker whose pixels are all hidden costs one
// test per tile it lies on. The alpha is rounded down, so cover is never
// overstated.
class UnderComposite {
public:
    static constexpr std::uint32_t kFull = 65535, kHidden = 128;

    UnderComposite(int width, int height)
        : m_w(width), m_h(height), m_tilesX((width + 7) / 8), m_tilesY((height + 7) / 8),
          m_px(Zeroed<Pixel>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))),
          m_hidden(Zeroed<std::uint64_t>(static_cast<std::size_t>(m_tilesX) * static_cast<std::size_t>(m_tilesY))) {
        if (!Ok()) return;
        // Pixels of the edge tiles that lie outside the picture count as hidden.
        const auto outside = [&](int tx, int ty) {
            for (int b = 0; b < 64; ++b)
                if (8 * tx + (b & 7) >= width || 8 * ty + (b >> 3) >= height)
                    m_hidden[static_cast<std::size_t>(ty * m_tilesX + tx)] |= std::uint64_t{1} << b;
        };
        for (int ty = 0; ty < m_tilesY; ++ty) outside(m_tilesX - 1, ty);
        for (int tx = 0; tx < m_tilesX; ++tx) outside(tx, m_tilesY - 1);
    }

    // False when its memory could not be had.
    bool Ok() const { return m_px && m_hidden; }

    // Puts the sprite with its top left at pixel (px, py) under what is there.
    void Add(const Sprite& s, int px, int py) {
        const int bx = px >> 3, by = py >> 3; // floor, also below 0
        const unsigned tilesX = static_cast<unsigned>(m_tilesX), tilesY = static_cast<unsigned>(m_tilesY);
        std::uint64_t* const hiddenTiles = m_hidden.get();
        Pixel* const pixels = m_px.get();
        const std::size_t w = static_cast<std::size_t>(m_w);
        bool touched = false;
        const std::vector<Sprite::TileMask>& masks = s.Masks(px & 7, py & 7);
        // Inside the picture, whether any of its pixels is open is asked of
        // all its tiles at once, without a branch per tile: most markers of a
        // crowded map have none.
        const int n = s.Tiles();
        if (bx >= 0 && by >= 0 && bx + n <= m_tilesX && by + n <= m_tilesY) {
            const std::uint64_t* const corner =
                hiddenTiles + static_cast<std::size_t>(by) * tilesX + static_cast<std::size_t>(bx);
            std::uint64_t open = 0;
            for (const Sprite::TileMask& m : masks)
                open |= m.bits & ~corner[static_cast<std::size_t>(m.dy) * tilesX + static_cast<std::size_t>(m.dx)];
            if (!open) return;
        }
        for (const Sprite::TileMask& m : masks) {
            const int tx = bx + m.dx, ty = by + m.dy;
            if (static_cast<unsigned>(tx) >= tilesX || static_cast<unsigned>(ty) >= tilesY) continue;
            std::uint64_t& hidden = hiddenTiles[static_cast<std::size_t>(ty) * tilesX + static_cast<std::size_t>(tx)];
            std::uint64_t open = m.bits & ~hidden;
            if (!open) continue;
            touched = true;
            for (; open; open &= open - 1) {
                const int b = std::countr_zero(open);
                const int x = 8 * tx + (b & 7), y = 8 * ty + (b >> 3);
                const QRgb c = s.pixels[(y - py) * s.stride + (x - px)];
                Pixel& d = pixels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
                const std::uint32_t t = kFull - d.a; // what still shows through, 65535 = all
                if (t == kFull) { // the first ink on this pixel: its bytes, exactly
                    d = Pixel{static_cast<std::uint16_t>(257 * qAlpha(c)), static_cast<std::uint16_t>(257 * qRed(c)),
                              static_cast<std::uint16_t>(257 * qGreen(c)), static_cast<std::uint16_t>(257 * qBlue(c))};
                } else {
                    d.a = static_cast<std::uint16_t>(d.a + t * qAlpha(c) / 255);
                    d.r = static_cast<std::uint16_t>(std::min<std::uint32_t>(kFull, d.r + (t * qRed(c) + 127) / 255));
                    d.g = static_cast<std::uint16_t>(std::min<std::uint32_t>(kFull, d.g + (t * qGreen(c) + 127) / 255));
                    d.b = static_cast<std::uint16_t>(std::min<std::uint32_t>(kFull, d.b + (t * qBlue(c) + 127) / 255));
                }
                if (d.a >= kFull - kHidden) hidden |= std::uint64_t{1} << b;
            }
        }
        if (touched) { // the box of the sprite's tiles, clipped to the picture
            m_left = std::clamp(std::min(m_left, bx), 0, m_tilesX);
            m_top = std::clamp(std::min(m_top, by), 0, m_tilesY);
            m_right = std::clamp(std::max(m_right, bx + n), 0, m_tilesX);
            m_bottom = std::clamp(std::max(m_bottom, by + n), 0, m_tilesY);
        }
    }

    // Draws the composite over the painter's picture at (0, 0); false when
    // there was not enough memory for its image.
    bool DrawOver(QPainter& painter) const {
        if (m_top >= m_bottom) return true;
        const int x0 = 8 * m_left, x1 = std::min(m_w, 8 * m_right);
        const int y0 = 8 * m_top, y1 = std::min(m_h, 8 * m_bottom);
        QImage image(x1 - x0, y1 - y0, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return false;
        for (int y = y0; y < y1; ++y) {
            const Pixel* p = &m_px[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_w)];
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y - y0));
            for (int x = x0; x < x1; ++x) {
                const Pixel& d = p[x];
                // 65535 / 257 = 255: a lone marker comes back to its sprite's bytes exactly.
                const std::uint32_t a = (d.a + 128u) / 257u;
                const auto channel = [a](std::uint32_t v) { return std::min(a, (v + 128u) / 257u); };
                out[x - x0] = qRgba(static_cast<int>(channel(d.r)), static_cast<int>(channel(d.g)),
                                    static_cast<int>(channel(d.b)), static_cast<int>(a));
            }
        }
        painter.drawImage(QPoint(x0, y0), image);
        return true;
    }

private:
    struct Pixel {
        std::uint16_t a, r, g, b;
    };
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    // Zeroed memory straight from the system: pages that no marker touches
    // cost nothing. Null when there is not enough.
    template <class T>
    static std::unique_ptr<T[], Free> Zeroed(std::size_t n) {
        return std::unique_ptr<T[], Free>(static_cast<T*>(std::calloc(n ? n : 1, sizeof(T))));
    }

    int m_w, m_h, m_tilesX, m_tilesY;
    std::unique_ptr<Pixel[], Free> m_px;
    std::unique_ptr<std::uint64_t[], Free> m_hidden; // per tile, bit 8r + c: pixel (c, r) takes nothing more
    int m_top = INT_MAX, m_bottom = INT_MIN, m_left = INT_MAX, m_right = INT_MIN; // tiles touched
};

// The nearest whole number, halves up; |x| below 2^31 (the caller keeps to
// the device).
int RoundHalfUp(double x) {
    const double t = x + 0.5;
    const int i = static_cast<int>(t);
    return i > t ? i - 1 : i;
}

// Skipping covered events gives the picture of drawing them all only when
// every copy paints over what lies under it in the usual way, on the same
// grid of pixels for every copy.
bool DrawsOpaquely(const QPainter& painter) {
    return painter.opacity() >= 1.0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
           painter.worldTransform().type() <= QTransform::TxScale;
}

} // namespace

void DrawEvents(QPainter& painter, const TrackingLayer& layer, const ViewTransform& view, double dpi,
                bool skipHidden) {
    const auto& events = layer.Events();
    if (events.empty()) return;
    Sprites sprites(layer, dpi);
    const QRectF device(QPointF(0, 0), view.size);
    const double inv = 1.0 / view.unitsPerPixel;
    const double cx = view.size.width() / 2, cy = view.size.height() / 2;
    const double right = device.right() + 1, bottom = device.bottom() + 1;
    // Whole pixels: the sprite is copied, not resampled. False outside the device.
    const auto place = [&](const EventRecord& e, const Sprite& sprite, QPoint& at) {
        const double fx = cx + (e.x - view.center.x()) * inv + sprite.offset.x();
        const double fy = cy - (e.y - view.center.y()) * inv + sprite.offset.y();
        if (!(fx <= right && fy <= bottom && fx + sprite.width >= -1 && fy + sprite.height >= -1))
            return false;
        at = QPoint(RoundHalfUp(fx), RoundHalfUp(fy));
        return true;
    };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QPoint at;
    std::optional<UnderComposite> composite;
    if (skipHidden && DrawsOpaquely(painter)) {
        composite.emplace(static_cast<int>(std::ceil(view.size.width())), static_cast<int>(std::ceil(view.size.height())));
        if (!composite->Ok()) composite.reset(); // not enough memory: the copies need none
    }
    const auto drawEach = [&] {
        for (const EventRecord& e : events) {
            const Sprite& sprite = sprites.Of(e.symbol);
            if (place(e, sprite, at)) painter.drawImage(at, sprite.image);
        }
        painter.restore();
    };
    if (!composite) return drawEach();
    // From the last event down, each marker under the later ones; then the
    // whole over the picture.
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
        const Sprite& sprite = sprites.Of(e->symbol);
        if (place(*e, sprite, at)) composite->Add(sprite, at.x(), at.y());
    }
    if (!composite->DrawOver(painter)) return drawEach();
    painter.restore();
}

} // namespace zz::maphost
