#include "maphost/MapRender.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <climits>
#include <condition_variable>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include <QImage>
#include <QtGlobal>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QThreadPool>

#include "platform/automation/convert.h"
#include "platform/automation/pool.h"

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

namespace {
// The edge of a filled marker. The mapping tool gives each point its fill as
// its outline, and a light class colour (the pale end of a sequential ramp,
// the neutral middle of a diverging one) would then vanish into the map's
// light background (250, 250, 245): a light outline (luma, Rec. 709 weights
// on the sRGB components, above 0.6: pale tints, white, yellow) is drawn
// darker in its own hue, so every drawn point can be seen. Darker outlines
// are kept as they are.
QColor VisibleEdge(const QColor& outline) {
    const double luminance = 0.2126 * outline.redF() + 0.7152 * outline.greenF() + 0.0722 * outline.blueF();
    return luminance > 0.6 ? outline.darker(250) : outline;
}
} // namespace

void DrawMarker(QPainter& painter, const SymbolStyle& style, QPointF at, double r) {
    const QColor fill = automation::ColorFromBgr(style.color);
    const QColor outline = VisibleEdge(automation::ColorFromBgr(style.secondColor));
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

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define ZZ_UPPER_HALVES 1
__attribute__((target("avx"))) void ZeroUpperHalves() { _mm256_zeroupper(); }
#endif

// Code built for AVX (a library's fill or copy) may leave the upper halves
// of the vector registers in use; on some processors every SSE instruction
// after that then also waits on the register's last value: placing the
// events took three times as long so on the benchmark's machine. Clearing
// them costs a few cycles, on each thread that draws, before its loops and
// after anything it called on the way (the sprites' drawing).
void ClearUpperHalves() {
#if defined(ZZ_UPPER_HALVES)
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx) ZeroUpperHalves();
#endif
}

struct Sprite {
    QImage image;

    // The tiles of 8 x 8 pixels that the sprite's ink covers when its top left
    // lies at (ox, oy) within a tile (0 to 7 each): for each tile with ink,
    // its place from the top left tile and its mask, bit 8r + c for pixel
    // (c, r) of the tile. Made on first use.
    struct TileMask {
        std::uint64_t bits;
        std::int32_t at;     // dy * the picture's tiles a row + dx
        std::int16_t dx, dy; // below the sprite's Tiles()
    };
    int Tiles() const { return tiles; } // tiles a side covers at most
    // Safe from several threads at once: each offset's masks are made once.
    // `tilesX` is the picture's tiles a row, the same on every call (a sprite
    // lives for one drawing).
    const std::vector<TileMask>& Masks(int ox, int oy, int tilesX) const {
        if (masksOf != this) return masksOf->Masks(ox, oy, tilesX);
        const std::size_t at = static_cast<std::size_t>(oy * 8 + ox);
        std::vector<TileMask>& m = masks[at];
        if (made[at].load(std::memory_order_acquire)) return m;
        const std::lock_guard lock(making);
        if (made[at].load(std::memory_order_relaxed)) return m;
        {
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
                    if (const std::uint64_t bits = all[static_cast<std::size_t>(ty * n + tx)]) m.push_back({bits, ty * tilesX + tx, static_cast<std::int16_t>(tx), static_cast<std::int16_t>(ty)});
            if (m.empty()) m.push_back({0, 0, 0, 0}); // no ink: one empty mask
        }
        made[at].store(true, std::memory_order_release);
        ClearUpperHalves();
        return m;
    }
    // The sprite whose masks this one uses: an earlier one with ink on the
    // same pixels (symbols that differ in colour only), else this one. The
    // masks then take one place in the cache for all of them.
    const Sprite* masksOf = this;
    mutable std::array<std::vector<TileMask>, 64> masks; // [oy * 8 + ox], complete once made[]
    mutable std::array<std::atomic<bool>, 64> made{};
    mutable std::mutex making;
    const QRgb* pixels = nullptr; // the image's, row by row
    int stride = 0;               // pixels per row
    // The image's pixels again, each as four 16-bit lanes (alpha, red,
    // green, blue, the order of the composite's pixel), each 257 times the
    // image's byte (0 to 65535: the composite's scale), rows of `laneStride`
    // = width + 1: the lane after a row's last pixel is zero, so the
    // composite's blend may load two pixels from any pixel of a row.
    std::vector<std::uint64_t> lanes;
    // The image's size, and (side + 14) / 8, kept here: QImage's are calls
    // into the library, paid per event.
    int width = 0, height = 0, tiles = 0, laneStride = 0;
    // From the event's pixel position to the image's top left (x, y), then the
    // image's width and height: what placing an event reads, side by side.
    std::array<double, 4> place{};
};

// The side in pixels of a symbol's sprite: the marker and its antialiased rim.
int SpriteSide(const SymbolStyle& style, double dpi) {
    return static_cast<int>(std::ceil(2 * MarkerRadiusPx(style.size, dpi) + 4));
}

std::unique_ptr<Sprite> MakeSprite(const SymbolStyle& style, double dpi) {
    const double r = MarkerRadiusPx(style.size, dpi);
    const int side = SpriteSide(style, dpi);
    auto s = std::make_unique<Sprite>();
    s->image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    s->image.fill(Qt::transparent);
    {
        QPainter p(&s->image);
        DrawMarker(p, style, QPointF(side / 2.0, side / 2.0), r);
    }
    s->pixels = reinterpret_cast<const QRgb*>(s->image.constBits());
    s->stride = static_cast<int>(s->image.bytesPerLine() / 4);
    s->width = s->image.width();
    s->height = s->image.height();
    s->tiles = (s->width + 14) / 8; // of the image had: a null one (no memory) has no tiles to test
    s->laneStride = s->width + 1;
    s->place = {-side / 2.0, -side / 2.0, static_cast<double>(s->width), static_cast<double>(s->height)};
    s->lanes.assign(static_cast<std::size_t>(s->laneStride) * static_cast<std::size_t>(s->height), 0);
    for (int y = 0; y < s->height; ++y)
        for (int x = 0; x < s->width; ++x) {
            const QRgb c = s->pixels[y * s->stride + x];
            s->lanes[static_cast<std::size_t>(y * s->laneStride + x)] =
                257 * (std::uint64_t(qAlpha(c)) | std::uint64_t(qRed(c)) << 16 | std::uint64_t(qGreen(c)) << 32 |
                       std::uint64_t(qBlue(c)) << 48);
        }
    return s;
}

// Whether two sprites put ink on the same pixels (their masks are the same).
bool SameInk(const Sprite& a, const Sprite& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if ((qAlpha(a.pixels[y * a.stride + x]) != 0) != (qAlpha(b.pixels[y * b.stride + x]) != 0)) return false;
    return true;
}

// The sprites of a layer's symbols, made on first use, from any number of
// threads at once (while the layer does not change).
class Sprites {
public:
    Sprites(const TrackingLayer& layer, double dpi)
        : m_layer(layer), m_dpi(dpi), m_slots(static_cast<std::size_t>(layer.SymbolCount()) + 1) {}
    // Symbols outside the table draw with the default style: one sprite, the last slot.
    std::uint32_t SlotOf(std::int32_t symbol) const {
        const auto last = static_cast<std::uint32_t>(m_slots.size() - 1); // the table's symbols come first
        return static_cast<std::uint32_t>(symbol) < last ? static_cast<std::uint32_t>(symbol) : last;
    }
    std::size_t Slots() const { return m_slots.size(); } // the table's symbols and the default
    const Sprite& Of(std::uint32_t slot) {
        Slot& s = m_slots[slot];
        if (const Sprite* made = s.sprite.load(std::memory_order_acquire)) return *made;
        const std::lock_guard lock(m_making);
        if (!s.owned) {
            s.owned = MakeSprite(m_layer.StyleOf(slot + 1 < m_slots.size() ? static_cast<std::int32_t>(slot) : -1), m_dpi);
            for (const Slot& other : m_slots)
                if (other.owned && other.owned != s.owned && SameInk(*other.owned, *s.owned)) {
                    s.owned->masksOf = other.owned->masksOf;
                    break;
                }
            s.sprite.store(s.owned.get(), std::memory_order_release);
            ClearUpperHalves();
        }
        return *s.owned;
    }

private:
    struct Slot {
        std::atomic<const Sprite*> sprite{nullptr}; // set once, after `owned`
        std::unique_ptr<Sprite> owned;              // under m_making
    };
    const TrackingLayer& m_layer;
    double m_dpi;
    std::vector<Slot> m_slots;
    std::mutex m_making;
};

// A rectangle of tiles, columns [left, right) and rows [top, bottom).
struct TileBox {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    bool Empty() const { return top >= bottom; }
    void Unite(const TileBox& o) {
        left = std::min(left, o.left);
        top = std::min(top, o.top);
        right = std::max(right, o.right);
        bottom = std::max(bottom, o.bottom);
    }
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

    // Makes it a picture of width x height pixels, its memory kept from the
    // last picture of that size (a drawing thread keeps one: zeroing fresh
    // memory costs more than drawing a small layer); false when the memory
    // could not be had. Every tile row must then be cleared (Clear) before
    // markers are put there.
    bool Reset(int width, int height) {
        if (width == m_w && height == m_h && m_px) return true;
        m_px.reset();
        m_hidden.reset();
        m_w = width;
        m_h = height;
        m_tilesX = (width + 7) / 8;
        m_tilesY = (height + 7) / 8;
        m_pxStride = static_cast<std::size_t>(width) + 1;
        m_dirty = {};
        m_px.reset(static_cast<Pixel*>(
            std::calloc(std::max<std::size_t>(1, static_cast<std::size_t>(height) * m_pxStride), sizeof(Pixel))));
        m_hidden.reset(static_cast<std::uint64_t*>(
            std::malloc(std::max<std::size_t>(1, static_cast<std::size_t>(m_tilesX) * static_cast<std::size_t>(m_tilesY)) *
                        sizeof(std::uint64_t))));
        if (m_px && m_hidden) return true;
        m_px.reset();
        m_hidden.reset();
        m_w = m_h = -1;
        return false;
    }
    std::size_t PixelCount() const { return static_cast<std::size_t>(m_w) * static_cast<std::size_t>(m_h); }

    // Empties the tile rows [top, bottom): of what the last picture left in
    // them (its box, SetDrawn) and of cover. Bands that do not overlap may be
    // cleared by different threads at once.
    void Clear(int top, int bottom) {
        std::memset(&m_hidden[static_cast<std::size_t>(top) * static_cast<std::size_t>(m_tilesX)], 0,
                    static_cast<std::size_t>(bottom - top) * static_cast<std::size_t>(m_tilesX) * sizeof(std::uint64_t));
        // Pixels of the edge tiles that lie outside the picture count as hidden.
        const auto outside = [&](int tx, int ty) {
            for (int b = 0; b < 64; ++b)
                if (8 * tx + (b & 7) >= m_w || 8 * ty + (b >> 3) >= m_h)
                    m_hidden[static_cast<std::size_t>(ty * m_tilesX + tx)] |= std::uint64_t{1} << b;
        };
        for (int ty = top; ty < bottom; ++ty) outside(m_tilesX - 1, ty);
        if (bottom == m_tilesY)
            for (int tx = 0; tx < m_tilesX; ++tx) outside(tx, m_tilesY - 1);
        if (m_dirty.Empty()) return;
        const int x0 = 8 * m_dirty.left, x1 = std::min(m_w, 8 * m_dirty.right);
        const int y0 = 8 * std::max(top, m_dirty.top), y1 = std::min(m_h, 8 * std::min(bottom, m_dirty.bottom));
        for (int y = y0; y < y1; ++y)
            std::memset(&m_px[static_cast<std::size_t>(y) * m_pxStride + static_cast<std::size_t>(x0)], 0,
                        static_cast<std::size_t>(x1 - x0) * sizeof(Pixel));
    }
    // After a picture: the box of every tile any marker put ink on (all of
    // them when that is not known).
    void SetDrawn(const TileBox& box) { m_dirty = box; }
    void SetAllDrawn() { m_dirty = {0, 0, m_tilesX, m_tilesY}; }

    int TileRows() const { return m_tilesY; }

    // Puts the sprite with its top left at pixel (px, py) under what is
    // there, in the band of tile rows [top, bottom) only, and widens `box` by
    // the sprite's tiles in the band when some pixel took ink. Bands that do
    // not overlap may be composited by different threads at once.
    void Add(const Sprite& s, int px, int py, int top, int bottom, TileBox& box) {
        const int bx = px >> 3, by = py >> 3; // floor, also below 0
        const unsigned tilesX = static_cast<unsigned>(m_tilesX);
        std::uint64_t* const hiddenTiles = m_hidden.get();
        const std::vector<Sprite::TileMask>& masks = s.Masks(px & 7, py & 7, m_tilesX);
        const int n = s.Tiles();
        bool touched = false;
        if (bx >= 0 && by >= top && bx + n <= m_tilesX && by + n <= bottom && masks.size() <= kFewMasks) {
            // Wholly in the band: the open pixels of all its tiles at once,
            // without a branch per tile (most markers of a crowded map have
            // none), then the tiles that have some, each once.
            std::uint64_t* const corner = hiddenTiles + static_cast<std::size_t>(by) * tilesX + static_cast<std::size_t>(bx);
            std::array<std::uint64_t, kFewMasks> open;
            std::uint32_t which = 0; // bit j: tile j has open pixels
            for (std::size_t j = 0; j < masks.size(); ++j) {
                const Sprite::TileMask& m = masks[j];
                open[j] = m.bits & ~corner[m.at];
                which |= std::uint32_t{open[j] != 0} << j;
            }
            if (!which) return;
            for (; which; which &= which - 1) {
                const int j = std::countr_zero(which);
                const Sprite::TileMask& m = masks[static_cast<std::size_t>(j)];
                corner[m.at] |= BlendTile(s, px, py, bx + m.dx, by + m.dy, open[static_cast<std::size_t>(j)]);
            }
            box.left = std::min(box.left, bx); // the sprite's tiles, all in the band
            box.top = std::min(box.top, by);
            box.right = std::max(box.right, bx + n);
            box.bottom = std::max(box.bottom, by + n);
            return;
        } else {
            for (const Sprite::TileMask& m : masks) {
                const int tx = bx + m.dx, ty = by + m.dy;
                if (static_cast<unsigned>(tx) >= tilesX || ty < top || ty >= bottom) continue;
                std::uint64_t& hidden = hiddenTiles[static_cast<std::size_t>(ty) * tilesX + static_cast<std::size_t>(tx)];
                const std::uint64_t open = m.bits & ~hidden;
                if (!open) continue;
                touched = true;
                hidden |= BlendTile(s, px, py, tx, ty, open);
            }
        }
        if (touched) { // the box of the sprite's tiles, clipped to the band
            box.left = std::clamp(std::min(box.left, bx), 0, m_tilesX);
            box.top = std::clamp(std::min(box.top, by), top, bottom);
            box.right = std::clamp(std::max(box.right, bx + n), 0, m_tilesX);
            box.bottom = std::clamp(std::max(box.bottom, by + n), top, bottom);
        }
    }

    // The pixels of `box` (not empty), the picture's premultiplied 8-bit
    // image of them; null when there is not enough memory for it.
    QImage Image(const TileBox& box) const {
        const int x0 = 8 * box.left, x1 = std::min(m_w, 8 * box.right);
        const int y0 = 8 * box.top, y1 = std::min(m_h, 8 * box.bottom);
        return QImage(x1 - x0, y1 - y0, QImage::Format_ARGB32_Premultiplied);
    }

    // Writes the tile rows [top, bottom) of `box` into the bits of an image
    // from Image(box), `stride` bytes a line, and empties those pixels on the
    // way (while they are in the cache: the next picture's Clear then has
    // less to empty). Bands that do not overlap may be written by different
    // threads at once (the image's own calls are not safe for that: they
    // count detaches).
    void Convert(const TileBox& box, int top, int bottom, uchar* bits, qsizetype stride) {
        const int x0 = 8 * box.left, x1 = std::min(m_w, 8 * box.right);
        const int y0 = 8 * std::max(top, box.top), y1 = std::min(m_h, 8 * std::min(bottom, box.bottom));
        for (int y = y0; y < y1; ++y) {
            Pixel* const p = &m_px[static_cast<std::size_t>(y) * m_pxStride];
            auto* const out = reinterpret_cast<QRgb*>(bits + static_cast<qsizetype>(y - 8 * box.top) * stride);
            int x = x0;
#if defined(__SSE2__)
            // Two pixels at once, as below: (v + 128) / 257 is (u - (u >> 8))
            // >> 8 for u = v + 128 held at 65535 (exact for every v).
            for (; x + 2 <= x1; x += 2) {
                auto* const at = reinterpret_cast<__m128i*>(p + x);
                const __m128i u = _mm_adds_epu16(_mm_loadu_si128(at), _mm_set1_epi16(128));
                _mm_storeu_si128(at, _mm_setzero_si128());
                const __m128i level = _mm_srli_epi16(_mm_sub_epi16(u, _mm_srli_epi16(u, 8)), 8);
                const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(level, 0), 0);
                // Lanes a, r, g, b to a QRgb's bytes in memory: b, g, r, a.
                const __m128i bgra = _mm_shufflehi_epi16(
                    _mm_shufflelo_epi16(_mm_min_epi16(level, alpha), _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (x - x0)), _mm_packus_epi16(bgra, bgra));
            }
#endif
            for (; x < x1; ++x) {
                const Pixel d = std::exchange(p[x], Pixel{});
                // 65535 / 257 = 255: a lone marker comes back to its sprite's bytes exactly.
                const std::uint32_t a = (d.a + 128u) / 257u;
                const auto channel = [a](std::uint32_t v) { return std::min(a, (v + 128u) / 257u); };
                out[x - x0] = qRgba(static_cast<int>(channel(d.r)), static_cast<int>(channel(d.g)),
                                    static_cast<int>(channel(d.b)), static_cast<int>(a));
            }
        }
    }

private:
    struct Pixel {
        std::uint16_t a, r, g, b;
    };
    // Sprites of up to this many tiles with ink (a side of up to 26 pixels)
    // have their tiles tested at once.
    static constexpr std::size_t kFewMasks = 32;

    // Puts the sprite (its top left at pixel (px, py)) under the pixels of
    // tile (tx, ty) whose bits are set in `open` (bit 8r + c: pixel (c, r) of
    // the tile; each one has ink), and returns the bits of those now hidden.
    std::uint64_t BlendTile(const Sprite& s, int px, int py, int tx, int ty, std::uint64_t open) {
        // The tile's top left in the picture and in the sprite: a pixel of
        // the tile is then a row and a column away from both.
        Pixel* const tileAt = &m_px[static_cast<std::size_t>(8 * ty) * m_pxStride + static_cast<std::size_t>(8 * tx)];
        const std::ptrdiff_t spriteRow = s.laneStride;
        const std::ptrdiff_t spriteAt = (8 * ty - py) * spriteRow + (8 * tx - px); // may lie before the sprite
        const std::uint64_t* const lanes = s.lanes.data();
        const std::size_t w = m_pxStride;
        std::uint64_t covered = 0;
#if defined(__SSE2__)
        // Two pixels of a row at once where both are open; the second of a
        // pair that is not (or lies in the next tile) is loaded and written
        // back as it was: the padding pixel and lane of a row, past its last.
        const std::uint64_t pairs = open & open >> 1 & 0x7F7F7F7F7F7F7F7Full; // bit b: b and b + 1 open, one row
        for (std::uint64_t left = open; left;) {
            const int b = std::countr_zero(left), r = b >> 3, c = b & 7;
            const std::uint64_t two = pairs >> b & 1;
            left &= ~((1 | two << 1) << b);
            Pixel* const d = tileAt + static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c);
            const __m128i was = _mm_castpd_si128(_mm_loadh_pd(
                _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d))), reinterpret_cast<const double*>(d + 1)));
            // The second pixel's lanes are zero unless it takes ink: the blend leaves it as it was.
            const __m128i ink = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + spriteAt + r * spriteRow + c)),
                                              _mm_set_epi64x(-static_cast<long long>(two), -1));
            const __m128i now = BlendTwo(was, ink);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), now);
            _mm_storeh_pd(reinterpret_cast<double*>(d + 1), _mm_castsi128_pd(now));
            // An alpha of kFull - kHidden or more: the saturating add of kHidden reaches kFull.
            const auto full = static_cast<std::uint64_t>(_mm_movemask_epi8(
                _mm_cmpeq_epi16(_mm_adds_epu16(now, _mm_set1_epi16(static_cast<short>(kHidden))), _mm_set1_epi32(-1))));
            covered |= ((full & 1) | (full >> 7 & two << 1)) << b;
        }
#else
        for (; open; open &= open - 1) {
            const int b = std::countr_zero(open), r = b >> 3, c = b & 7;
            Pixel& d = tileAt[static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c)];
            const std::uint64_t lane = lanes[spriteAt + r * spriteRow + c];
            const std::uint32_t ca = (lane & 0xFFFF) / 257, cr = (lane >> 16 & 0xFFFF) / 257, cg = (lane >> 32 & 0xFFFF) / 257,
                                cb = (lane >> 48) / 257;
            const std::uint32_t t = kFull - d.a; // what still shows through, 65535 = all
            if (t == kFull) { // the first ink on this pixel: its bytes, exactly
                d = Pixel{static_cast<std::uint16_t>(257 * ca), static_cast<std::uint16_t>(257 * cr),
                          static_cast<std::uint16_t>(257 * cg), static_cast<std::uint16_t>(257 * cb)};
            } else {
                d.a = static_cast<std::uint16_t>(d.a + t * ca / 255);
                d.r = static_cast<std::uint16_t>(std::min<std::uint32_t>(kFull, d.r + (t * cr + 127) / 255));
                d.g = static_cast<std::uint16_t>(std::min<std::uint32_t>(kFull, d.g + (t * cg + 127) / 255));
                d.b = static_cast<std::uint16_t>(std::min<std::uint32_t>(kFull, d.b + (t * cb + 127) / 255));
            }
            if (d.a >= kFull - kHidden) covered |= std::uint64_t{1} << b;
        }
#endif
        return covered;
    }
#if defined(__SSE2__)
    // Puts the sprite pixels `lanes` (Sprite::lanes: 257 times a byte c)
    // of two pixels under `was`: the alpha grows by floor(t c / 255) and each
    // colour by floor((t c + 127) / 255), clamped to kFull, t = kFull - the
    // pixel's alpha what still shows through; on a fresh pixel that is the
    // lanes themselves. With C = 257 c, t c / 255 = t C / 65535, and for x =
    // t C + bias = 65536 H + L (the bias added to the low half, its carry to
    // the high one), x / 65535 = H + (H + L) / 65535 with H + L below 2 x
    // 65535: the quotient is H, plus one where L >= 65535 - H. Exact for every
    // t and c (checked for all of them); H stays below 65535. The step after
    // the products is short: the blend of a pixel waits for the one before.
    static __m128i BlendTwo(__m128i was, __m128i lanes) {
        const __m128i ones = _mm_set1_epi32(-1);
        const __m128i t = _mm_xor_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(was, 0), 0), ones);
        const __m128i hi = _mm_mulhi_epu16(t, lanes), lo = _mm_mullo_epi16(t, lanes);
        // 127 x 257 for the colours (rounded), none for the alpha (floored);
        // the low half carries where it passes 65535 - bias.
        const __m128i bias = _mm_set_epi16(32639, 32639, 32639, 0, 32639, 32639, 32639, 0);
        const __m128i lastNoCarry = // the largest low half that does not carry: 65535 - bias
            _mm_set_epi16(-32640, -32640, -32640, -1, -32640, -32640, -32640, -1);
        const __m128i low = _mm_add_epi16(lo, bias);
        const __m128i noCarry = _mm_cmpeq_epi16(_mm_subs_epu16(lo, lastNoCarry), _mm_setzero_si128());
        const __m128i high = _mm_add_epi16(_mm_sub_epi16(hi, ones), noCarry); // hi + carry
        const __m128i up = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_xor_si128(high, ones), low), _mm_setzero_si128());
        return _mm_adds_epu16(was, _mm_sub_epi16(high, up));
    }
#endif
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };

    int m_w = -1, m_h = -1, m_tilesX = 0, m_tilesY = 0;
    std::size_t m_pxStride = 0; // pixels a row: the picture's, then a padding pixel (zero)
    std::unique_ptr<Pixel[], Free> m_px;           // zero outside m_dirty
    std::unique_ptr<std::uint64_t[], Free> m_hidden; // per tile, bit 8r + c: pixel (c, r) takes nothing more
    TileBox m_dirty;
};

// Where events land on the device: the view's numbers as placing an event
// uses them, x then y.
struct DeviceMap {
    std::array<double, 2> origin, center, scale, far; // the centre pixel; the view's centre; 1 / units per pixel, y down; the far edges + 1
};

// The top left, in whole pixels (halves up), of a sprite placed `place`
// (Sprite::place) for an event at (x, y); false when the sprite lies
// outside the device (or x or y is not a number). The same sums in the same
// order whichever way they are done: every drawing of an event puts its
// sprite on the same pixel.
inline bool PlaceSprite(const DeviceMap& d, double x, double y, const std::array<double, 4>& place, std::int32_t& px,
                        std::int32_t& py) {
#if defined(__SSE2__)
    const __m128d at = _mm_add_pd(
        _mm_add_pd(_mm_loadu_pd(d.origin.data()), _mm_mul_pd(_mm_sub_pd(_mm_set_pd(y, x), _mm_loadu_pd(d.center.data())),
                                                              _mm_loadu_pd(d.scale.data()))),
        _mm_loadu_pd(place.data()));
    const __m128d inside = _mm_and_pd(_mm_cmple_pd(at, _mm_loadu_pd(d.far.data())),
                                      _mm_cmpge_pd(_mm_add_pd(at, _mm_loadu_pd(place.data() + 2)), _mm_set1_pd(-1)));
    if (_mm_movemask_pd(inside) != 3) return false;
    // floor(at + 0.5): truncated, then one less where that came out above
    const __m128d t = _mm_add_pd(at, _mm_set1_pd(0.5));
    const __m128i i = _mm_cvttpd_epi32(t);
    const __m128i above = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpgt_pd(_mm_cvtepi32_pd(i), t)), _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i whole = _mm_add_epi32(i, above);
    px = _mm_cvtsi128_si32(whole);
    py = _mm_cvtsi128_si32(_mm_srli_si128(whole, 4));
    return true;
#else
    const double fx = d.origin[0] + (x - d.center[0]) * d.scale[0] + place[0];
    const double fy = d.origin[1] + (y - d.center[1]) * d.scale[1] + place[1];
    if (!(fx <= d.far[0] && fy <= d.far[1] && fx + place[2] >= -1 && fy + place[3] >= -1)) return false;
    const auto round = [](double v) { // |v| below 2^31 here
        const double t = v + 0.5;
        const int i = static_cast<int>(t);
        return i > t ? i - 1 : i;
    };
    px = round(fx);
    py = round(fy);
    return true;
#endif
}

// Skipping covered events gives the picture of drawing them all only when
// every copy paints over what lies under it in the usual way, on the same
// grid of pixels for every copy.
bool DrawsOpaquely(const QPainter& painter) {
    return painter.opacity() >= 1.0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
           painter.worldTransform().type() <= QTransform::TxScale;
}

// Runs task(0) to task(count - 1), each once, on the calling thread and on
// at most `helpers` free threads of Qt's global pool, and returns when every
// one has run. The caller takes tasks too, so all of them run even when no
// pool thread is free; a helper that starts late finds none left and ends.
// A task that throws counts as run; the first exception is thrown again on
// the caller once no task is running (the tasks use the caller's locals).
template <class Task>
void ParallelFor(int count, int helpers, const Task& task) {
    struct Shared {
        const Task* task = nullptr; // called only for i < count, all before the caller returns
        int count = 0;
        std::atomic<int> next{0};
        std::mutex mutex;
        std::condition_variable allRan;
        int ran = 0;                   // under mutex
        std::exception_ptr failure;    // under mutex
    };
    const auto work = [](Shared& s) {
        int ran = 0;
        std::exception_ptr failure;
        for (int i; (i = s.next.fetch_add(1, std::memory_order_relaxed)) < s.count; ++ran) {
            ClearUpperHalves();
            try {
                (*s.task)(i);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (!ran) return;
        const std::lock_guard lock(s.mutex);
        if (failure && !s.failure) s.failure = failure;
        if ((s.ran += ran) == s.count) s.allRan.notify_one();
    };
    auto shared = std::make_shared<Shared>();
    shared->task = &task;
    shared->count = count;
    QThreadPool* const pool = QThreadPool::globalInstance();
    for (int h = 0; h < std::min(helpers, count - 1); ++h)
        if (!automation::TryStartInPool(*pool, [shared, work] { work(*shared); })) break;
    work(*shared);
    std::unique_lock lock(shared->mutex);
    shared->allRan.wait(lock, [&] { return shared->ran == shared->count; });
    if (shared->failure) std::rethrow_exception(shared->failure);
}

// Threads that drawing `events` markers is worth: one below kParallelFrom.
constexpr std::size_t kParallelFrom = 8192;
int DrawThreads(std::size_t events, int asked) {
    if (asked > 0) return std::min(asked, 64);
    return events < kParallelFrom ? 1 : std::clamp(QThread::idealThreadCount(), 1, 32);
}

// What the steps of one drawing share: the events' fields, the sprites and
// where a sprite lands.
struct DrawJob {
    QPainter& painter;
    std::span<const double> xs, ys;
    std::span<const std::int16_t> symbols;
    Sprites& sprites;
    DeviceMap device;
    const HiddenSymbols* hide = nullptr; // null when nothing is hidden: no test per event

    std::size_t Count() const { return xs.size(); }
    const Sprite& SpriteOf(std::size_t i) const { return sprites.Of(sprites.SlotOf(symbols[i])); }
    // Where event i's sprite has its top left, in whole pixels (the sprite
    // is copied, not resampled); false when it lies outside the device.
    bool Place(std::size_t i, const Sprite& sprite, QPoint& at) const {
        if (hide && hide->Hides(symbols[i])) return false;
        std::int32_t px, py;
        if (!PlaceSprite(device, xs[i], ys[i], sprite.place, px, py)) return false;
        at = QPoint(px, py);
        return true;
    }
};

// A marker as a band takes it: its sprite's top left and the sprite.
struct Placed {
    std::int32_t x, y;
    const Sprite* sprite;
};

// Places events for one thread, one after another: the spans and each
// symbol's sprite kept at hand (made on first use), so an event costs its
// own numbers only.
class Placer {
public:
    explicit Placer(const DrawJob& job)
        : m_job(job), m_xs(job.xs.data()), m_ys(job.ys.data()), m_symbols(job.symbols.data()),
          m_slots(job.sprites.Slots(), nullptr) {}
    // As DrawJob::Place: event i's sprite and its top left.
    bool Place(std::size_t i, Placed& out) {
        const std::int16_t symbol = m_symbols[i];
        if (m_job.hide && m_job.hide->Hides(symbol)) return false;
        const std::uint32_t slot = m_job.sprites.SlotOf(symbol);
        const Sprite* sprite = m_slots[slot];
        if (!sprite) sprite = m_slots[slot] = &m_job.sprites.Of(slot);
        out.sprite = sprite;
        return PlaceSprite(m_job.device, m_xs[i], m_ys[i], sprite->place, out.x, out.y);
    }

private:
    const DrawJob& m_job;
    const double* m_xs;
    const double* m_ys;
    const std::int16_t* m_symbols;
    std::vector<const Sprite*> m_slots; // Sprites::Of's, without its atomic per event
};

// Copies every event's sprite with the painter, in event order: the picture
// the composite is compared with, and the path that needs no memory.
void DrawEachMarker(const DrawJob& job) {
    QPoint at;
    for (std::size_t i = 0; i < job.Count(); ++i) {
        const Sprite& sprite = job.SpriteOf(i);
        if (job.Place(i, sprite, at)) job.painter.drawImage(at, sprite.image);
    }
}

// The composite a drawing of `size` uses: the drawing thread's kept one for
// up to kKeptPixels pixels (8 bytes each: drawing the same view again zeroes
// only what the markers covered), else `once`; null when its memory cannot be had.
UnderComposite* CompositeFor(QSizeF size, std::optional<UnderComposite>& once) {
    constexpr std::size_t kKeptPixels = std::size_t{4} << 20;
    thread_local UnderComposite kept;
    const int w = static_cast<int>(std::ceil(size.width())), h = static_cast<int>(std::ceil(size.height()));
    UnderComposite* c = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) <= kKeptPixels ? &kept : &once.emplace();
    return c->Reset(w, h) ? c : nullptr;
}

// Tile rows a band needs at least: the tallest sprite of the layer, so that
// a marker reaches two bands at most.
int MinBandRows(const TrackingLayer& layer, double dpi) {
    int tallest = SpriteSide(layer.StyleOf(-1), dpi);
    for (std::int32_t symbol = 0; symbol < layer.SymbolCount(); ++symbol)
        tallest = std::max(tallest, SpriteSide(layer.StyleOf(symbol), dpi));
    return (tallest + 7) / 8;
}

// The picture's tile rows cut into bands: band b holds rows [top[b],
// top[b + 1]), top[0] = 0 and top[count] = the picture's rows, each band at
// least minRows tall; bandOfRow gives each row's band.
struct Bands {
    int count = 1;
    std::vector<int> top;
    std::vector<int> bandOfRow;
    int Top(int b) const { return top[static_cast<std::size_t>(b)]; }
    int Bottom(int b) const { return top[static_cast<std::size_t>(b) + 1]; }
};

// Cuts `tileRows` rows into `count` bands holding about as many markers each,
// by where a sample of 16,384 markers lies. count * minRows <= tileRows.
Bands PlanBands(const DrawJob& job, int tileRows, int count, int minRows) {
    Bands bands;
    bands.count = count;
    bands.top.assign(static_cast<std::size_t>(count) + 1, tileRows);
    bands.top[0] = 0;
    const std::size_t n = job.Count();
    std::vector<std::uint64_t> upTo(static_cast<std::size_t>(tileRows) + 1, 0); // sampled markers above each row
    const std::size_t step = std::max<std::size_t>(1, n / 16384);
    QPoint at;
    for (std::size_t i = 0; i < n; i += step)
        if (job.Place(i, job.SpriteOf(i), at))
            ++upTo[static_cast<std::size_t>(std::clamp(at.y() >> 3, 0, tileRows - 1)) + 1];
    for (int r = 0; r < tileRows; ++r) upTo[static_cast<std::size_t>(r) + 1] += upTo[static_cast<std::size_t>(r)];
    const std::uint64_t total = upTo.back();
    for (int b = 1; b < count; ++b) {
        const std::uint64_t share = total * static_cast<std::uint64_t>(b) / static_cast<std::uint64_t>(count);
        int r = bands.Top(b - 1) + minRows;
        while (r < tileRows - (count - b) * minRows && upTo[static_cast<std::size_t>(r)] < share) ++r;
        bands.top[static_cast<std::size_t>(b)] = r;
    }
    bands.bandOfRow.resize(static_cast<std::size_t>(tileRows));
    for (int b = 0; b < count; ++b) {
        Q_ASSERT(bands.Bottom(b) - bands.Top(b) >= minRows); // bands cover the picture, in order, none too thin
        for (int r = bands.Top(b); r < bands.Bottom(b); ++r) bands.bandOfRow[static_cast<std::size_t>(r)] = b;
    }
    Q_ASSERT(bands.top.front() == 0 && bands.top.back() == tileRows);
    return bands;
}

// The bins of one round of events: [chunk * bands + band] holds, in event
// order, the chunk's markers that reach into the band. Their memory is kept
// from round to round.
struct Bins {
    int chunks = 0, bands = 0;
    std::vector<std::vector<Placed>> bin;
    std::vector<Placed>& At(int chunk, int band) {
        return bin[static_cast<std::size_t>(chunk) * static_cast<std::size_t>(bands) + static_cast<std::size_t>(band)];
    }
};

// Sorts events [from, to) into the bins, chunk by chunk on the threads; each
// chunk counts its markers first, so each bin is had at once whatever the
// order of the events.
void BinRound(const DrawJob& job, const Bands& bands, std::size_t from, std::size_t to, Bins& bins) {
    const int rows = static_cast<int>(bands.bandOfRow.size());
    ParallelFor(bins.chunks, bins.chunks - 1, [&](int chunk) {
        const std::size_t n = to - from;
        const std::size_t first = from + n * static_cast<std::size_t>(chunk) / static_cast<std::size_t>(bins.chunks);
        const std::size_t last = from + n * static_cast<std::size_t>(chunk + 1) / static_cast<std::size_t>(bins.chunks);
        Placer placer(job);
        const auto each = [&](const auto& put) {
            Placed p;
            for (std::size_t i = first; i < last; ++i) {
                if (!placer.Place(i, p)) continue;
                const int top = bands.bandOfRow[static_cast<std::size_t>(std::clamp(p.y >> 3, 0, rows - 1))];
                const int bottom =
                    bands.bandOfRow[static_cast<std::size_t>(std::clamp((p.y + p.sprite->height - 1) >> 3, 0, rows - 1))];
                for (int b = top; b <= bottom; ++b) put(b, p);
            }
        };
        std::vector<std::size_t> counts(static_cast<std::size_t>(bands.count), 0);
        each([&](int b, const Placed&) { ++counts[static_cast<std::size_t>(b)]; });
        for (int b = 0; b < bands.count; ++b) {
            bins.At(chunk, b).clear();
            bins.At(chunk, b).reserve(counts[static_cast<std::size_t>(b)]);
        }
        each([&](int b, const Placed& p) { bins.At(chunk, b).push_back(p); });
    });
}

// Markers binned a round at a time: half the picture's pixels in events,
// from 16,384 to 524,288, so the bins' memory follows the picture, not the
// layer (16 bytes a marker in a band, two bands at most: 16 MB at most, 5 MB
// for 800 x 600), and a round feeds each band enough markers to outweigh
// handing out its tasks (two rounds for 1,000,000 markers in 1280 x 800).
std::size_t RoundEvents(const UnderComposite& composite) {
    return std::clamp<std::size_t>(composite.PixelCount() / 2, std::size_t{1} << 14, std::size_t{1} << 19);
}

// The composite on several threads: rounds of events from the last round
// down, each binned, then each band takes its bins chunk by chunk from the
// last. Every pixel gets the same markers in the same order as on one
// thread (the last event first), so the picture is the same. The tile box
// each band put ink on goes to `boxes`.
void CompositeInBands(const DrawJob& job, UnderComposite& composite, const Bands& bands, std::vector<TileBox>& boxes) {
    Bins bins;
    bins.chunks = bins.bands = bands.count;
    bins.bin.resize(static_cast<std::size_t>(bins.chunks) * static_cast<std::size_t>(bins.bands));
    const std::size_t n = job.Count(), round = RoundEvents(composite);
    bool first = true;
    for (std::size_t end = n; end > 0; first = false) {
        const std::size_t from = end - std::min(end, round);
        BinRound(job, bands, from, end, bins);
        ParallelFor(bands.count, bands.count - 1, [&](int band) {
            const int top = bands.Top(band), bottom = bands.Bottom(band);
            TileBox box = boxes[static_cast<std::size_t>(band)]; // a local: neighbours in `boxes` share a cache line
            if (first) composite.Clear(top, bottom);
            for (int chunk = bins.chunks; chunk-- > 0;) {
                const std::vector<Placed>& bin = bins.At(chunk, band);
                for (auto p = bin.rbegin(); p != bin.rend(); ++p) composite.Add(*p->sprite, p->x, p->y, top, bottom, box);
            }
            boxes[static_cast<std::size_t>(band)] = box;
        });
        end = from;
    }
}

// The composite on the calling thread, from the last event down.
void CompositeOneThread(const DrawJob& job, UnderComposite& composite, TileBox& box) {
    composite.Clear(0, composite.TileRows());
    ClearUpperHalves();
    Placer placer(job);
    Placed p;
    for (std::size_t i = job.Count(); i-- > 0;)
        if (placer.Place(i, p)) composite.Add(*p.sprite, p.x, p.y, 0, composite.TileRows(), box);
}

// Draws the composite's box over the picture, converted band by band on the
// threads, and leaves the composite empty; false when there is no memory for
// its image (nothing drawn, the composite as it was).
bool ShowComposite(QPainter& painter, UnderComposite& composite, const TileBox& box, const Bands& bands) {
    QImage image = composite.Image(box);
    if (image.isNull()) return false;
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    ParallelFor(bands.count, bands.count - 1,
                [&](int band) { composite.Convert(box, bands.Top(band), bands.Bottom(band), bits, stride); });
    composite.SetDrawn(TileBox{}); // every pixel with ink was in the box
    painter.drawImage(QPoint(8 * box.left, 8 * box.top), image);
    return true;
}

// Composites the markers, from the last event down, and draws the result;
// false when memory ran out on the way (the composite then counts as drawn
// everywhere, and nothing was drawn).
bool DrawComposited(const DrawJob& job, const TrackingLayer& layer, double dpi, int threads, UnderComposite& composite) {
    try {
        const int tileRows = composite.TileRows();
        const int minRows = MinBandRows(layer, dpi);
        const int count = std::clamp(std::min(DrawThreads(job.Count(), threads), tileRows / minRows), 1, tileRows);
        Bands bands;
        std::vector<TileBox> boxes(static_cast<std::size_t>(count));
        if (count == 1) {
            bands.top = {0, tileRows};
            CompositeOneThread(job, composite, boxes[0]);
        } else {
            bands = PlanBands(job, tileRows, count, minRows);
            CompositeInBands(job, composite, bands, boxes);
        }
        TileBox box;
        for (const TileBox& b : boxes) box.Unite(b);
        composite.SetDrawn(box);
        return box.Empty() || ShowComposite(job.painter, composite, box, bands);
    } catch (const std::bad_alloc&) {
        // Not enough memory for the bins, a sprite or the picture: the
        // composite may hold ink anywhere, and the copies need no memory.
        composite.SetAllDrawn();
        return false;
    }
}

} // namespace

void DrawEvents(QPainter& painter, const TrackingLayer& layer, const ViewTransform& view, double dpi,
                bool skipHidden, int threads, const HiddenSymbols* hide) {
    if (layer.EventCount() == 0 || !(view.size.width() > 0 && view.size.height() > 0)) return; // nothing shows
    Sprites sprites(layer, dpi);
    const DrawJob job{painter,
                      layer.Xs(),
                      layer.Ys(),
                      layer.Symbols(),
                      sprites,
                      DeviceMap{{view.size.width() / 2, view.size.height() / 2},
                                {view.center.x(), view.center.y()},
                                {1.0 / view.unitsPerPixel, -1.0 / view.unitsPerPixel},
                                {view.size.width() + 1, view.size.height() + 1}},
                      hide && !hide->Empty() ? hide : nullptr};
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    std::optional<UnderComposite> once;
    UnderComposite* const composite = skipHidden && DrawsOpaquely(painter) ? CompositeFor(view.size, once) : nullptr;
    if (!composite || !DrawComposited(job, layer, dpi, threads, *composite)) DrawEachMarker(job);
    painter.restore();
}

} // namespace zz::maphost
