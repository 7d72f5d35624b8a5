#include "maphost/MapOverlays.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include <proj.h>

#include "platform/automation/convert.h"
#include "platform/automation/registry.h"

namespace zz::maphost {

namespace {

constexpr int kSymbolsPerSource = PointTally::kSymbolsPerSource;
constexpr int kSources = PointTally::kSources;

// The source index and field of one of the tool's tags "source,record,field";
// -1 for any other tag (the host's own points begin with -1).
int SourceOfTag(QStringView tag, QStringView& field) {
    const qsizetype c1 = tag.indexOf(u',');
    if (c1 != 1) return -1; // one digit: sources 0 to 4
    const QChar d = tag[0];
    if (d < u'0' || d > u'4') return -1;
    const qsizetype c2 = tag.indexOf(u',', c1 + 1);
    if (c2 < 0) return -1;
    field = tag.mid(c2 + 1);
    return d.unicode() - u'0';
}

QColor ColorOfText(const QString& text) {
    const double v = automation::NumericPrefixValue(text);
    if (!(v >= 0 && v <= 0xFFFFFF)) return {};
    return automation::ColorFromBgr(static_cast<std::int32_t>(v));
}

QString NiceNumber(double v) { return QString::number(v, 'g', 12); }

// The largest 1, 2 or 5 times a power of ten that is at most `limit` (> 0).
double RoundDown125(double limit) {
    const double p = std::pow(10.0, std::floor(std::log10(limit)));
    for (double m : {5.0, 2.0, 1.0})
        if (m * p <= limit * (1 + 1e-12)) return m * p;
    return p;
}

QFont OverlayFont(double pixelSize, bool bold = false, bool italic = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

const QColor kBoxFill(255, 255, 255, 230);
const QColor kBoxLine(120, 120, 120);
constexpr double kMargin = 12;  // from the picture's edge
constexpr double kPadding = 8;  // inside a box

} // namespace

bool operator==(const LegendClass& a, const LegendClass& b) {
    return a.lower == b.lower && a.upper == b.upper && a.color == b.color && a.count == b.count;
}
bool operator==(const LegendSource& a, const LegendSource& b) {
    return a.index == b.index && a.name == b.name && a.field == b.field && a.classes == b.classes &&
           a.changedSinceMapping == b.changedSinceMapping;
}

PointTally CountPoints(const TrackingLayer& layer) {
    PointTally tally;
    for (const EventRecord& e : layer.Events()) {
        // A tag the layer keeps as its parts is read from them, any other from its text.
        QStringView field;
        QString text;
        int s = -1;
        if (const auto parts = e.ToolTag()) {
            if (parts->source >= 0 && parts->source < kSources) s = parts->source, field = *parts->field;
        } else {
            text = e.Tag();
            s = SourceOfTag(text, field);
        }
        if (s < 0) continue;
        const int c = e.symbol - s * kSymbolsPerSource;
        if (c < 0 || c >= kSymbolsPerSource) continue;
        PointTally::Source& t = tally[static_cast<std::size_t>(s)];
        if (!t.mapped) t.field = field.toString();
        t.mapped = true;
        ++t.counts[static_cast<std::size_t>(c)];
        t.placement = t.placement * 31 + e.serial;
    }
    return tally;
}

std::vector<LegendSource> ReadLegend(const TrackingLayer& layer, companions::ISchemeStore* store,
                                     const std::function<QString(int)>& nameOf) {
    return LegendOfTally(CountPoints(layer), layer, store, nameOf);
}

std::vector<LegendSource> LegendOfTally(const PointTally& tally, const TrackingLayer& layer,
                                        companions::ISchemeStore* store, const std::function<QString(int)>& nameOf) {
    std::vector<LegendSource> out;
    for (int s = 0; s < kSources; ++s) {
        const PointTally::Source& t = tally[static_cast<std::size_t>(s)];
        if (!t.mapped) continue;
        LegendSource src;
        src.index = s;
        src.name = nameOf ? nameOf(s) : QString();
        if (src.name.isEmpty()) src.name = QStringLiteral("Data source %1").arg(s + 1);
        src.field = t.field;
        src.placement = t.placement;
        automation::TextArray ranges, colors;
        bool haveScheme = false;
        if (store) {
            try {
                const QString scheme = QStringLiteral("Mapping") + QString::number(s);
                if (store->SchemeExists(scheme) != automation::VFalse) {
                    store->GetSchemeRanges(scheme, ranges);
                    store->GetSchemeColors(scheme, colors);
                    haveScheme = ranges.Dims() == 2 && ranges.UBound(2) >= 1;
                }
            } catch (const automation::AutomationError&) {
                haveScheme = false; // the legend then shows the symbols' colours only
            }
        }
        const int rows = haveScheme ? ranges.UBound(1) + 1 : 0;
        int lastDrawn = -1;
        for (int c = 0; c < kSymbolsPerSource; ++c)
            if (t.counts[static_cast<std::size_t>(c)] > 0) lastDrawn = c;
        const int classes = std::max(rows, lastDrawn + 1);
        for (int c = 0; c < classes; ++c) {
            LegendClass k;
            const QColor drawn = automation::ColorFromBgr(layer.StyleOf(s * kSymbolsPerSource + c).color);
            if (c < rows) {
                k.lower = ranges.At(c, 0);
                k.upper = ranges.At(c, 1);
                if (colors.Dims() == 1 && c <= colors.UBound(1)) k.color = ColorOfText(colors.At(c));
            }
            if (!k.color.isValid()) k.color = drawn;
            k.count = c < kSymbolsPerSource ? t.counts[static_cast<std::size_t>(c)] : 0;
            // Points drawn in another colour than the legend's, or in a class
            // the legend no longer has: the map shows an earlier legend.
            if (k.count > 0 && (k.color != drawn || c >= rows) && haveScheme) src.changedSinceMapping = true;
            src.classes.push_back(k);
        }
        out.push_back(std::move(src));
    }
    return out;
}

ScaleUnits ScaleUnitsOf(const QString& crs) {
    ScaleUnits u;
    if (crs.trimmed().isEmpty()) return u;
    PJ_CONTEXT* ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    PJ* pj = proj_create(ctx, crs.trimmed().toUtf8().constData());
    if (pj && proj_get_type(pj) == PJ_TYPE_COMPOUND_CRS) {
        PJ* horizontal = proj_crs_get_sub_crs(ctx, pj, 0);
        proj_destroy(pj);
        pj = horizontal;
    }
    if (pj) {
        switch (proj_get_type(pj)) {
        case PJ_TYPE_GEOGRAPHIC_2D_CRS:
        case PJ_TYPE_GEOGRAPHIC_3D_CRS:
        case PJ_TYPE_GEOGRAPHIC_CRS:
            u.kind = ScaleUnits::Degrees;
            break;
        case PJ_TYPE_PROJECTED_CRS:
            if (PJ* cs = proj_crs_get_coordinate_system(ctx, pj)) {
                double factor = 0;
                if (proj_cs_get_axis_info(ctx, cs, 0, nullptr, nullptr, nullptr, &factor, nullptr, nullptr,
                                          nullptr) &&
                    factor > 0) {
                    u.kind = ScaleUnits::Metres;
                    u.metresPerUnit = factor;
                }
                proj_destroy(cs);
            }
            break;
        default:
            break;
        }
        proj_destroy(pj);
    }
    proj_context_destroy(ctx);
    return u;
}

ScaleBar ChooseScaleBar(double unitsPerPixel, const ScaleUnits& units, double maxPixels) {
    ScaleBar b;
    if (!(unitsPerPixel > 0) || !std::isfinite(unitsPerPixel) || !(maxPixels > 0)) return b;
    const double maxUnits = maxPixels * unitsPerPixel;
    switch (units.kind) {
    case ScaleUnits::Metres: {
        const double metres = RoundDown125(maxUnits * units.metresPerUnit);
        b.mapLength = metres / units.metresPerUnit;
        b.label = metres >= 1000 ? NiceNumber(metres / 1000) + QStringLiteral(" km") : NiceNumber(metres) + QStringLiteral(" m");
        break;
    }
    case ScaleUnits::Degrees:
        b.mapLength = RoundDown125(maxUnits);
        b.label = NiceNumber(b.mapLength) + QStringLiteral("°");
        break;
    case ScaleUnits::MapUnits:
        b.mapLength = RoundDown125(maxUnits);
        b.label = NiceNumber(b.mapLength) + (b.mapLength == 1 ? QStringLiteral(" map unit") : QStringLiteral(" map units"));
        break;
    }
    b.pixels = b.mapLength / unitsPerPixel;
    return b;
}

std::optional<Corner> CornerOfName(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == u"top-left") return Corner::TopLeft;
    if (n == u"top-right") return Corner::TopRight;
    if (n == u"bottom-left") return Corner::BottomLeft;
    if (n == u"bottom-right") return Corner::BottomRight;
    return std::nullopt;
}

namespace {

QString ClassText(const LegendClass& k, int row) {
    if (k.lower.isEmpty() && k.upper.isEmpty()) return QStringLiteral("class %1").arg(row + 1);
    return k.BoundsText();
}

QRectF PlaceBox(QSizeF box, QSizeF picture, Corner corner) {
    const bool left = corner == Corner::TopLeft || corner == Corner::BottomLeft;
    const bool top = corner == Corner::TopLeft || corner == Corner::TopRight;
    const double x = left ? kMargin : picture.width() - kMargin - box.width();
    const double y = top ? kMargin : picture.height() - kMargin - box.height();
    return {QPointF(std::max(0.0, x), std::max(0.0, y)), box};
}

struct LegendMetrics {
    QFont head = OverlayFont(13, true), row = OverlayFont(12), note = OverlayFont(11, false, true);
    QFontMetricsF mh{head}, mr{row}, mn{note};
    double swatch = 12, gap = 6, rowH = std::max(swatch + 4, mr.height() + 2);
    double boundsW = 0, countW = 0;
    QSizeF box;
    const QString noteText = QStringLiteral("(legend changed since Add Mapping)");

    explicit LegendMetrics(const std::vector<LegendSource>& legend) {
        double textW = 0, height = 0;
        for (const LegendSource& s : legend) {
            textW = std::max(textW, mh.horizontalAdvance(s.name + QStringLiteral(": ") + s.field));
            height += mh.height() + 2;
            for (std::size_t r = 0; r < s.classes.size(); ++r) {
                boundsW = std::max(boundsW, mr.horizontalAdvance(ClassText(s.classes[r], static_cast<int>(r))));
                countW = std::max(countW, mr.horizontalAdvance(QString::number(s.classes[r].count)));
                height += rowH;
            }
            if (s.changedSinceMapping) {
                textW = std::max(textW, mn.horizontalAdvance(noteText));
                height += mn.height();
            }
            height += gap;
        }
        height -= gap;
        const double rowsW = swatch + gap + boundsW + 3 * gap + countW;
        box = QSizeF(std::ceil(std::max(textW, rowsW) + 2 * kPadding), std::ceil(height + 2 * kPadding));
    }
};

// Pixel-size fonts: the metrics are the same on a screen, an image, an SVG or a PDF page.
QRectF DrawLegendBox(QPainter& p, QSizeF picture, const std::vector<LegendSource>& legend, Corner corner) {
    const LegendMetrics lm(legend);
    const QFont &head = lm.head, &row = lm.row, &note = lm.note;
    const QFontMetricsF &mh = lm.mh, &mn = lm.mn;
    const double swatch = lm.swatch, gap = lm.gap, rowH = lm.rowH, boundsW = lm.boundsW, countW = lm.countW;
    const QString& noteText = lm.noteText;
    const QRectF rect = PlaceBox(lm.box, picture, corner);

    p.setPen(QPen(kBoxLine, 1));
    p.setBrush(kBoxFill);
    p.drawRect(rect);
    double y = rect.top() + kPadding;
    const double x = rect.left() + kPadding, right = rect.right() - kPadding;
    for (const LegendSource& s : legend) {
        p.setFont(head);
        p.setPen(Qt::black);
        p.drawText(QRectF(x, y, right - x, mh.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   s.name + QStringLiteral(": ") + s.field);
        y += mh.height() + 2;
        p.setFont(row);
        for (std::size_t r = 0; r < s.classes.size(); ++r) {
            const LegendClass& k = s.classes[r];
            p.setPen(QPen(QColor(60, 60, 60), 1));
            p.setBrush(k.color);
            p.drawRect(QRectF(x, y + (rowH - swatch) / 2, swatch, swatch));
            p.setPen(Qt::black);
            p.drawText(QRectF(x + swatch + gap, y, boundsW, rowH), Qt::AlignLeft | Qt::AlignVCenter,
                       ClassText(k, static_cast<int>(r)));
            p.drawText(QRectF(right - countW, y, countW, rowH), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(k.count));
            y += rowH;
        }
        if (s.changedSinceMapping) {
            p.setFont(note);
            p.setPen(QColor(150, 60, 0));
            p.drawText(QRectF(x, y, right - x, mn.height()), Qt::AlignLeft | Qt::AlignVCenter, noteText);
            y += mn.height();
        }
        y += gap;
    }
    return rect;
}

QSizeF TitleBoxSize(const QString& title) {
    const QFontMetricsF m(OverlayFont(18, true));
    return {m.horizontalAdvance(title) + 2 * kPadding, std::ceil(m.height() + kPadding)};
}

constexpr double kBarHeight = 6;

double ScaleBoxHeight() { return std::ceil(QFontMetricsF(OverlayFont(12)).height() + 4 + kBarHeight + 2 * kPadding); }

QRectF DrawScale(QPainter& p, const ViewTransform& view, const ScaleUnits& units, bool right) {
    const double maxPx = std::clamp(view.size.width() / 4, 40.0, 240.0);
    const ScaleBar bar = ChooseScaleBar(view.unitsPerPixel, units, maxPx);
    if (!(bar.pixels > 0)) return {};
    const QFont font = OverlayFont(12);
    const QFontMetricsF m(font);
    const QSizeF box(std::max(bar.pixels, m.horizontalAdvance(bar.label)) + 2 * kPadding, ScaleBoxHeight());
    const QRectF rect = PlaceBox(box, view.size, right ? Corner::BottomRight : Corner::BottomLeft);
    p.setPen(Qt::NoPen);
    p.setBrush(kBoxFill);
    p.drawRect(rect);
    const double x = rect.left() + kPadding, yBar = rect.bottom() - kPadding - kBarHeight;
    // Two halves, black and white, framed: readable on any background.
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::black);
    p.drawRect(QRectF(x, yBar, bar.pixels / 2, kBarHeight));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(x + bar.pixels / 2, yBar, bar.pixels / 2, kBarHeight));
    p.setFont(font);
    p.drawText(QRectF(x, rect.top() + kPadding, rect.width() - 2 * kPadding, m.height()),
               Qt::AlignLeft | Qt::AlignVCenter, bar.label);
    return rect;
}

QRectF DrawTitle(QPainter& p, QSizeF picture, const QString& title) {
    const QFont font = OverlayFont(18, true);
    const QFontMetricsF m(font);
    const QSizeF box = TitleBoxSize(title);
    const double w = std::min(picture.width() - 2 * kMargin, box.width());
    const QRectF rect((picture.width() - w) / 2, kMargin, w, box.height());
    p.setPen(Qt::NoPen);
    p.setBrush(kBoxFill);
    p.drawRect(rect);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(rect, Qt::AlignCenter, m.elidedText(title, Qt::ElideRight, rect.width() - 2 * kPadding));
    return rect;
}

} // namespace

QSizeF LegendBoxSize(const std::vector<LegendSource>& legend) {
    return legend.empty() ? QSizeF() : LegendMetrics(legend).box;
}

double TitleBandHeight(const QString& title) { return title.isEmpty() ? 0 : kMargin + TitleBoxSize(title).height(); }

double OverlayMargin() { return kMargin; }

double ScaleBandHeight() { return kMargin + ScaleBoxHeight(); }

OverlayRects DrawOverlays(QPainter& p, const ViewTransform& view, const std::vector<LegendSource>& legend,
                          const OverlaySettings& settings) {
    OverlayRects r;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    if (!settings.title.isEmpty()) r.title = DrawTitle(p, view.size, settings.title);
    if (settings.scaleBar)
        r.scaleBar = DrawScale(p, view, settings.units,
                               !legend.empty() && settings.legendCorner == Corner::BottomLeft);
    if (!legend.empty()) r.legend = DrawLegendBox(p, view.size, legend, settings.legendCorner);
    p.restore();
    return r;
}

LegendOverlay::LegendOverlay(Ref<TrackingLayer> layer) : m_layer(std::move(layer)) {}

std::vector<LegendSource> LegendOverlay::Read() {
    if (!m_triedStore) {
        m_triedStore = true;
        try {
            m_store = automation::CreateObject<companions::ISchemeStore>(companions::kSchemeStoreProgId);
        } catch (const automation::AutomationError&) {
            m_store.reset(); // no legend component: the symbols' colours only
        }
    }
    auto names = [this](int s) {
        QString n = m_nameOf ? m_nameOf(s) : QString();
        if (m_knownNames.size() <= static_cast<std::size_t>(s)) m_knownNames.resize(static_cast<std::size_t>(s) + 1);
        if (!n.isEmpty()) m_knownNames[static_cast<std::size_t>(s)] = n;
        return m_knownNames[static_cast<std::size_t>(s)];
    };
    if (m_tallyRevision != m_layer->Revision()) {
        m_tally = CountPoints(*m_layer);
        m_tallyRevision = m_layer->Revision();
    }
    std::vector<LegendSource> legend = LegendOfTally(m_tally, *m_layer, m_store.get(), names);
    // Bounds edited after the points were placed: the counts are of the old ones.
    m_boundsAtPlacement.resize(5);
    for (LegendSource& s : legend) {
        QStringList bounds;
        for (const LegendClass& k : s.classes) bounds << k.lower << k.upper;
        auto& [placement, then] = m_boundsAtPlacement[static_cast<std::size_t>(s.index)];
        if (placement != s.placement) {
            placement = s.placement;
            then = bounds;
        } else if (then != bounds) {
            s.changedSinceMapping = true;
        }
    }
    return legend;
}

const std::vector<LegendSource>& LegendOverlay::Current() {
    if (m_revision != m_layer->Revision()) {
        m_current = Read();
        m_revision = m_layer->Revision();
    }
    return m_current;
}

bool LegendOverlay::Refresh() {
    std::vector<LegendSource> now = Read();
    m_revision = m_layer->Revision();
    if (now == m_current) return false;
    m_current = std::move(now);
    return true;
}

} // namespace zz::maphost
