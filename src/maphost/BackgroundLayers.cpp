#include "maphost/BackgroundLayers.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QRegularExpression>
#include <QPainter>

namespace zz::maphost {

namespace {
// Vertices nearer than this many pixels to the last one kept are dropped.
constexpr double kSimplifyPx = 0.5;
// The cached picture reaches this share of the view's size beyond each edge.
constexpr double kCacheMargin = 0.25;
constexpr double kPointMarkPx = 3;

struct PaletteEntry {
    QColor fill, outline;
};
const PaletteEntry kPalette[] = {
    {QColor(234, 230, 218), QColor(140, 128, 110)}, // sand
    {QColor(222, 234, 222), QColor(110, 140, 115)}, // sage
    {QColor(224, 230, 242), QColor(115, 125, 160)}, // haze
    {QColor(242, 228, 220), QColor(160, 120, 100)}, // clay
    {QColor(232, 232, 232), QColor(120, 120, 120)}, // grey
};
} // namespace

LayerStyle DefaultLayerStyle(int n) {
    const auto& e = kPalette[static_cast<std::size_t>(std::max(0, n)) % std::size(kPalette)];
    LayerStyle s;
    // The first layer is filled; those added over it are outlines, so that
    // states drawn over counties leave the counties seen.
    s.fill = n == 0 ? e.fill : QColor(0, 0, 0, 0);
    s.outline = n == 0 ? e.outline : e.outline.darker(130);
    s.outlineWidth = n == 0 ? 0.6 : 1.2;
    return s;
}

QString BackgroundLayer::Title() const {
    if (!data) return {};
    return QStringLiteral("%1 (%2)").arg(data->layerName, QFileInfo(data->sourcePath).fileName());
}

void BackgroundLayers::Changes() {
    ++m_revision;
    Changed.Raise();
}

void BackgroundLayers::Add(VectorLayerPtr data, std::optional<LayerStyle> style, bool visible, bool remembered) {
    if (!data) return;
    m_layers.push_back({std::move(data), style ? *style : DefaultLayerStyle(m_added), visible, remembered});
    ++m_added;
    m_simplified.emplace_back();
    Changes();
}

void BackgroundLayers::Remove(int index) {
    if (index < 0 || index >= Count()) return;
    m_layers.erase(m_layers.begin() + index);
    m_simplified.erase(m_simplified.begin() + index);
    Changes();
}

void BackgroundLayers::Move(int from, int to) {
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
    auto layer = std::move(m_layers[from]);
    auto cache = std::move(m_simplified[from]);
    m_layers.erase(m_layers.begin() + from);
    m_simplified.erase(m_simplified.begin() + from);
    m_layers.insert(m_layers.begin() + to, std::move(layer));
    m_simplified.insert(m_simplified.begin() + to, std::move(cache));
    Changes();
}

void BackgroundLayers::SetVisible(int index, bool visible) {
    if (index < 0 || index >= Count() || m_layers[index].visible == visible) return;
    m_layers[index].visible = visible;
    Changes();
}

void BackgroundLayers::SetStyle(int index, const LayerStyle& style) {
    if (index < 0 || index >= Count() || m_layers[index].style == style) return;
    m_layers[index].style = style;
    Changes();
}

void BackgroundLayers::Clear() {
    if (m_layers.empty()) return;
    m_layers.clear();
    m_simplified.clear();
    Changes();
}

std::optional<QRectF> BackgroundLayers::Extent() const {
    std::optional<QRectF> all;
    for (const BackgroundLayer& l : m_layers) {
        if (!l.visible || l.data->runs.empty()) continue;
        all = all ? all->united(l.data->extent) : l.data->extent;
    }
    return all;
}

std::optional<QRectF> BackgroundLayers::MainExtent() const {
    if (m_mainRevision != m_revision) {
        std::vector<const VectorLayerData*> shown;
        for (const BackgroundLayer& l : m_layers)
            if (l.visible) shown.push_back(l.data.get());
        m_mainExtent = MainBody(shown);
        m_mainRevision = m_revision;
    }
    return m_mainExtent;
}

QString LayerCredit(const VectorLayerData& layer) {
    struct Known {
        const char* layer; // GDAL's layer name in the shipped files
        const char* maker;
    };
    static constexpr Known kKnown[] = {{"counties", "U.S. Census Bureau"}, {"states", "U.S. Census Bureau"},
                                       {"nation", "U.S. Census Bureau"},   {"countries", "Natural Earth"},
                                       {"land", "Natural Earth"}};
    const QString file = QFileInfo(layer.sourcePath).fileName();
    // boundaries.gpkg, or the packages' files: counties-10m.json, land-110m.json, ...
    static const QRegularExpression shipped(QStringLiteral("^(boundaries\\.gpkg|(counties|states|nation|countries|land)-(10|50|110)m\\.json)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (shipped.match(file).hasMatch())
        for (const Known& k : kKnown)
            if (layer.layerName.compare(QLatin1String(k.layer), Qt::CaseInsensitive) == 0) return QString::fromLatin1(k.maker);
    return file;
}

QStringList BackgroundLayers::Credits() const {
    QStringList credits;
    for (const BackgroundLayer& l : m_layers)
        if (l.visible)
            if (const QString c = LayerCredit(*l.data); !credits.contains(c)) credits << c;
    return credits;
}

std::vector<int> BackgroundLayers::Named(const QString& name) const {
    std::vector<int> found;
    for (int i = 0; i < Count(); ++i)
        if (m_layers[static_cast<std::size_t>(i)].data->layerName.compare(name, Qt::CaseInsensitive) == 0) found.push_back(i);
    return found;
}

const BackgroundLayers::Simplified& BackgroundLayers::SimplifiedFor(std::size_t index, const ViewTransform& view) const {
    auto& slot = m_simplified[index];
    if (slot && slot->unitsPerPixel == view.unitsPerPixel) return *slot;
    auto s = std::make_shared<Simplified>();
    s->unitsPerPixel = view.unitsPerPixel;
    s->origin = view.ToMap(QPointF(0, 0));
    s->fills.setFillRule(Qt::OddEvenFill);
    const VectorLayerData& d = *m_layers[index].data;
    const double inv = 1 / view.unitsPerPixel;
    const double ox = s->origin.x(), oy = s->origin.y();
    const double tol2 = kSimplifyPx * kSimplifyPx;
    std::vector<QPointF> kept;
    for (const VertexRun& r : d.runs) {
        const QPointF* v = d.xy.data() + r.start;
        if (r.kind == RunKind::Point) {
            for (std::uint32_t i = 0; i < r.count; ++i) s->points.emplace_back((v[i].x() - ox) * inv, (oy - v[i].y()) * inv);
            continue;
        }
        kept.clear();
        for (std::uint32_t i = 0; i < r.count; ++i) {
            const QPointF p((v[i].x() - ox) * inv, (oy - v[i].y()) * inv);
            // The last vertex always stays: a ring closes, a line ends where it does.
            if (!kept.empty() && i + 1 < r.count) {
                const QPointF d2 = p - kept.back();
                if (d2.x() * d2.x() + d2.y() * d2.y() < tol2) continue;
            }
            kept.push_back(p);
        }
        if (kept.size() < 2) continue;
        QPainterPath& path = r.kind == RunKind::Ring ? s->fills : s->lines;
        path.moveTo(kept[0]);
        for (std::size_t i = 1; i < kept.size(); ++i) path.lineTo(kept[i]);
        if (r.kind == RunKind::Ring) path.closeSubpath();
    }
    slot = std::move(s);
    return *slot;
}

void BackgroundLayers::Draw(QPainter& painter, const ViewTransform& view, double lineScale) const {
    if (!(view.unitsPerPixel > 0)) return;
    const QRectF device(QPointF(0, 0), view.size);
    const QPointF viewMin = view.ToMap(QPointF(0, view.size.height())), viewMax = view.ToMap(QPointF(view.size.width(), 0));
    const QRectF viewMap(viewMin, viewMax);
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        const BackgroundLayer& l = m_layers[i];
        if (!l.visible || l.data->runs.empty() || !viewMap.intersects(l.data->extent.adjusted(-view.unitsPerPixel, -view.unitsPerPixel, view.unitsPerPixel, view.unitsPerPixel)))
            continue;
        const Simplified& s = SimplifiedFor(i, view);
        painter.save();
        painter.setClipRect(device, Qt::IntersectClip);
        painter.setOpacity(std::clamp(l.style.opacity, 0.0, 1.0));
        painter.translate(view.ToPixel(s.origin));
        QPen pen(l.style.outline, l.style.outlineWidth * lineScale);
        // Cosmetic: the painter is never scaled here, and Qt strokes a cosmetic
        // pen along the path directly instead of outlining every segment first.
        pen.setCosmetic(true);
        // The fill without antialiasing (it costs most of the drawing, and the
        // antialiased outline over it hides its stair steps), then the edges.
        if (!s.fills.isEmpty() && l.style.fill.alpha() > 0) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(Qt::NoPen);
            painter.setBrush(l.style.fill);
            painter.drawPath(s.fills);
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (!s.fills.isEmpty() && l.style.outlineWidth > 0) {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(s.fills);
        }
        if (!s.lines.isEmpty()) {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(s.lines);
        }
        if (!s.points.empty()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(l.style.outline);
            const double m = kPointMarkPx * lineScale;
            for (const QPointF& p : s.points) painter.drawRect(QRectF(p.x() - m / 2, p.y() - m / 2, m, m));
        }
        painter.restore();
    }
}

void BackgroundCache::Draw(QPainter& painter, const BackgroundLayers* layers, const ViewTransform& view, QColor fill,
                           double devicePixelRatio) {
    const bool anyShown = layers && layers->Extent().has_value();
    if (!anyShown) {
        painter.fillRect(QRectF(QPointF(0, 0), view.size), fill);
        m_image = QImage();
        return;
    }
    const QPointF viewTopLeft = view.ToMap(QPointF(0, 0)), viewBottomRight = view.ToMap(QPointF(view.size.width(), view.size.height()));
    const QPointF cacheTopLeft = m_view.ToMap(QPointF(0, 0)), cacheBottomRight = m_view.ToMap(QPointF(m_view.size.width(), m_view.size.height()));
    const bool inside = viewTopLeft.x() >= cacheTopLeft.x() && viewTopLeft.y() <= cacheTopLeft.y() &&
                        viewBottomRight.x() <= cacheBottomRight.x() && viewBottomRight.y() >= cacheBottomRight.y();
    if (m_image.isNull() || layers != m_layers || layers->Revision() != m_revision || fill != m_fill ||
        devicePixelRatio != m_ratio || m_view.unitsPerPixel != view.unitsPerPixel || !inside) {
        m_view = view;
        m_view.size = QSizeF(std::ceil(view.size.width() * (1 + 2 * kCacheMargin)),
                             std::ceil(view.size.height() * (1 + 2 * kCacheMargin)));
        m_image = QImage((m_view.size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
        if (m_image.isNull()) { // no memory for the picture: draw directly
            painter.fillRect(QRectF(QPointF(0, 0), view.size), fill);
            layers->Draw(painter, view);
            return;
        }
        m_image.setDevicePixelRatio(devicePixelRatio);
        m_image.fill(fill);
        {
            QPainter p(&m_image);
            layers->Draw(p, m_view);
        }
        m_layers = layers;
        m_revision = layers->Revision();
        m_fill = fill;
        m_ratio = devicePixelRatio;
        ++m_rebuilds;
    }
    // Whole pixels: a pan by whole pixels moves the picture exactly.
    const QPointF at = view.ToPixel(m_view.ToMap(QPointF(0, 0)));
    // The picture is opaque and covers the view: copied, not blended.
    const QPainter::CompositionMode mode = painter.compositionMode();
    if (fill.alpha() == 255) painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(std::round(at.x()), std::round(at.y())), m_image);
    painter.setCompositionMode(mode);
}

} // namespace zz::maphost
