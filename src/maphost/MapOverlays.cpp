#include "maphost/MapOverlays.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>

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

QString MetresText(double metres) {
    return metres >= 1000 ? NiceNumber(metres / 1000) + QStringLiteral(" km") : NiceNumber(metres) + QStringLiteral(" m");
}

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

namespace {
// A bound as the map shows it: a leading hyphen-minus made a minus sign.
QString SignedText(const QString& bound) {
    const QString t = bound.trimmed();
    return t.startsWith(u'-') ? QChar(0x2212) + t.mid(1) : t;
}
} // namespace

QString LegendClass::BoundsText() const { return SignedText(lower) + QStringLiteral(" \u2013 ") + SignedText(upper); }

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
        // At most the symbols of one source: more stored classes than that were never drawn.
        const int classes = std::min(std::max(rows, lastDrawn + 1), kSymbolsPerSource);
        for (int c = 0; c < rows; ++c) src.scheme << ranges.At(c, 0) << ranges.At(c, 1);
        if (colors.Dims() == 1)
            for (int c = 0; c <= colors.UBound(1); ++c) src.scheme << colors.At(c);
        for (int c = 0; c < classes; ++c) {
            LegendClass k;
            // The colour the points are drawn with: the map's, whatever the store says now.
            k.color = automation::ColorFromBgr(layer.StyleOf(s * kSymbolsPerSource + c).color);
            QColor stored;
            if (c < rows) {
                k.lower = ranges.At(c, 0);
                k.upper = ranges.At(c, 1);
                if (colors.Dims() == 1 && c <= colors.UBound(1)) stored = ColorOfText(colors.At(c));
            }
            k.count = t.counts[static_cast<std::size_t>(c)];
            // Points drawn in another colour than the legend's, or in a class
            // the legend no longer has: the map shows an earlier legend.
            if (k.count > 0 && ((stored.isValid() && stored != k.color) || c >= rows) && haveScheme)
                src.changedSinceMapping = true;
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
    PJ* pj = proj_create(ctx, ProjCrsDefinition(crs).constData());
    // The horizontal part: a compound CRS's first, a bound CRS's (+towgs84) source.
    for (int depth = 0; pj && depth < 4; ++depth) {
        const PJ_TYPE t = proj_get_type(pj);
        if (t != PJ_TYPE_COMPOUND_CRS && t != PJ_TYPE_BOUND_CRS) break;
        PJ* inner = t == PJ_TYPE_COMPOUND_CRS ? proj_crs_get_sub_crs(ctx, pj, 0) : proj_get_source_crs(ctx, pj);
        proj_destroy(pj);
        pj = inner;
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
        b.label = MetresText(metres);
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

ScaleBar GroundScaleBar(const ViewTransform& view, const MapMeasure& measure, double maxPixels,
                        const ScaleUnits& fallback) {
    const double upp = view.unitsPerPixel;
    if (!(upp > 0) || !std::isfinite(upp) || !(maxPixels > 0)) return {};
    const QPointF c = view.center;
    // Local scales from segments of a hundredth of the view: long enough
    // that PROJ's inverse round-off (below a millimetre) stays far below 1e-6.
    const double step = std::max(view.size.width(), 1.0) * upp / 100;
    const auto local = measure.MetresPerUnit(c, step);
    if (!local) return ChooseScaleBar(upp, fallback, maxPixels);
    ScaleBar b;
    const double metres = RoundDown125(maxPixels * upp * *local);
    double pixels = metres / (upp * *local);
    // Over the bar's own length the scale is not that of the centre (a long
    // bar at 70° N in Web Mercator): its pixels are set so that the geodesic
    // between its two ends, laid across the centre, is the label's length.
    for (int k = 0; k < 8; ++k) {
        const QPointF half(pixels * upp / 2, 0);
        const auto d = measure.GroundDistance(c - half, c + half);
        if (!d || !(*d > 0)) break;
        const double ratio = metres / *d;
        pixels *= ratio;
        if (std::abs(ratio - 1) < 1e-12) break;
    }
    b.pixels = pixels;
    b.mapLength = pixels * upp;
    b.label = MetresText(metres);
    b.groundMetresPerPixel = metres / pixels;
    // How far the scale along the bar strays over the view: at its corners,
    // edges and centre. A point off the Earth (beyond a pole, outside the
    // projection's domain) is a view whose scale varies without bound.
    double variation = 0;
    const double w = view.size.width(), h = view.size.height();
    for (double fx : {0.0, 0.5, 1.0})
        for (double fy : {0.0, 0.5, 1.0}) {
            const auto s = measure.MetresPerUnit(view.ToMap(QPointF(fx * w, fy * h)), step);
            variation = std::max(variation, s ? std::abs(*s / *local - 1) : 1.0);
        }
    const auto vertical = measure.MetresPerUnit(c, step, true);
    const double across = vertical ? std::abs(*vertical / *local - 1) : 1.0;
    if (across > kScaleVariation) b.note = QStringLiteral("horizontally, at centre");
    else if (variation > kScaleVariation) b.note = QStringLiteral("at centre");
    return b;
}

QString RatioText(double groundMetresPerPixel, double pixelMetres) {
    if (!(groundMetresPerPixel > 0) || !(pixelMetres > 0) || !std::isfinite(groundMetresPerPixel)) return {};
    double n = groundMetresPerPixel / pixelMetres;
    if (n >= 1000) {
        const double unit = std::pow(10.0, std::floor(std::log10(n)) - 2);
        n = std::round(n / unit) * unit;
    }
    if (!(n < 9e18)) return {};
    return QStringLiteral("1:") +
           QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qlonglong>(std::llround(std::max(n, 1.0))));
}

QString CountText(std::int64_t n, const QString& one, const QString& many) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qlonglong>(n)) + u' ' +
           (n == 1 ? one : many);
}

QString CreditText(const QString& mapCrs, const QStringList& data, const QStringList& boundaries) {
    QString system = mapCrs.trimmed();
    if (system.isEmpty()) {
        system = QStringLiteral("plain x/y");
    } else {
        const QString name = MeasureOf(system)->Name();
        if (!name.isEmpty()) system += u' ' + name;
    }
    if (!data.isEmpty()) system += QStringLiteral(" \u00b7 data: ") + data.join(QStringLiteral(", "));
    if (!boundaries.isEmpty()) system += QStringLiteral(" \u00b7 boundaries: ") + boundaries.join(QStringLiteral(", "));
    return system;
}

ScaleBar ScaleBarFor(const ViewTransform& view, const OverlaySettings& settings) {
    if (!settings.scaleBar) return {};
    const double maxPx = std::clamp(view.size.width() / 4, 40.0, 240.0);
    if (settings.mapCrs.trimmed().isEmpty()) return ChooseScaleBar(view.unitsPerPixel, settings.units, maxPx);
    const auto measure = MeasureOf(settings.mapCrs);
    // No ground distance at the centre: the map's own units, named as PROJ
    // names them only when they are angles; nothing is guessed.
    ScaleUnits fallback;
    if (measure->Geographic()) fallback.kind = ScaleUnits::Degrees;
    return GroundScaleBar(view, *measure, maxPx, fallback);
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

// A class whose bounds the host never saw (no stored legend when its points
// were placed) is named for what is known of it, never by a made-up number.
QString ClassText(const LegendClass& k, int row) {
    Q_UNUSED(row);
    if (k.lower.isEmpty() && k.upper.isEmpty()) return QStringLiteral("bounds not recorded");
    return k.BoundsText();
}

QRectF PlaceBox(QSizeF box, QSizeF picture, Corner corner) {
    const bool left = corner == Corner::TopLeft || corner == Corner::BottomLeft;
    const bool top = corner == Corner::TopLeft || corner == Corner::TopRight;
    const double x = left ? kMargin : picture.width() - kMargin - box.width();
    const double y = top ? kMargin : picture.height() - kMargin - box.height();
    return {QPointF(std::max(0.0, x), std::max(0.0, y)), box};
}

// A legend's heading: its title when one is set, else "source: field".
QString HeadText(const LegendSource& s, const std::array<QString, 5>& titles) {
    if (s.index >= 0 && static_cast<std::size_t>(s.index) < titles.size() &&
        !titles[static_cast<std::size_t>(s.index)].isEmpty())
        return titles[static_cast<std::size_t>(s.index)];
    return s.name + QStringLiteral(": ") + s.field;
}

struct LegendMetrics {
    QFont head = OverlayFont(13, true), row = OverlayFont(12), note = OverlayFont(11, false, true);
    QFontMetricsF mh{head}, mr{row}, mn{note};
    double swatch = 12, gap = 6, rowH = std::max(swatch + 4, mr.height() + 2);
    double boundsW = 0, countW = 0;
    QSizeF box;
    const QString noteText = QStringLiteral("(legend window changed: Add Mapping draws it)");

    LegendMetrics(const std::vector<LegendSource>& legend, const std::array<QString, 5>& titles) {
        double textW = 0, height = 0;
        for (const LegendSource& s : legend) {
            textW = std::max(textW, mh.horizontalAdvance(HeadText(s, titles)));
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
// `title` is where the map's title was drawn (empty: none): a legend in a
// top corner that would cover part of it stands below it instead.
QRectF DrawLegendBox(QPainter& p, QSizeF picture, const std::vector<LegendSource>& legend, Corner corner,
                     const std::array<QString, 5>& titles, const QRectF& title) {
    const LegendMetrics lm(legend, titles);
    const QFont &head = lm.head, &row = lm.row, &note = lm.note;
    const QFontMetricsF &mh = lm.mh, &mn = lm.mn;
    const double swatch = lm.swatch, gap = lm.gap, rowH = lm.rowH, boundsW = lm.boundsW, countW = lm.countW;
    const QString& noteText = lm.noteText;
    QRectF rect = PlaceBox(lm.box, picture, corner);
    if (!title.isEmpty() && rect.intersects(title)) rect.moveTop(title.bottom() + kMargin);

    p.setPen(QPen(kBoxLine, 1));
    p.setBrush(kBoxFill);
    p.drawRect(rect);
    double y = rect.top() + kPadding;
    const double x = rect.left() + kPadding, right = rect.right() - kPadding;
    for (const LegendSource& s : legend) {
        p.setFont(head);
        p.setPen(Qt::black);
        p.drawText(QRectF(x, y, right - x, mh.height()), Qt::AlignLeft | Qt::AlignVCenter, HeadText(s, titles));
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
constexpr double kArrowCell = 44; // the north arrow's square, beside the bar

// The scale box: the bar with its label and ratio, the north arrow at its left.
struct ScaleLayout {
    ScaleBar bar;
    std::optional<double> north;
    QString ratio;
    QFont font = OverlayFont(12), small = OverlayFont(11);
    QFontMetricsF m{font}, ms{small};
    double textW = 0, textH = 0, arrowW = 0;
    QSizeF box;

    // The box's height for `s`, whether or not the centre gives an arrow:
    // the band that FitPicture keeps free does not follow the view.
    static double Height(const OverlaySettings& s) {
        const QFontMetricsF m(OverlayFont(12)), ms(OverlayFont(11));
        double h = s.scaleBar ? m.height() + 4 + kBarHeight + (s.scaleRatio && !s.mapCrs.isEmpty() ? 2 + ms.height() : 0) : 0;
        if (s.northArrow && !s.mapCrs.isEmpty()) h = std::max(h, kArrowCell);
        return h > 0 ? std::ceil(h + 2 * kPadding) : 0;
    }

    ScaleLayout(const ViewTransform& view, const OverlaySettings& s) {
        bar = ScaleBarFor(view, s);
        if (s.northArrow && !s.mapCrs.trimmed().isEmpty()) north = MeasureOf(s.mapCrs)->NorthAngle(view.center);
        if (bar.pixels > 0) {
            if (s.scaleRatio) ratio = RatioText(bar.groundMetresPerPixel, s.pixelMetres);
            textW = std::max({bar.pixels, m.horizontalAdvance(bar.Text()), ms.horizontalAdvance(ratio)});
            textH = m.height() + 4 + kBarHeight + (ratio.isEmpty() ? 0 : 2 + ms.height());
        }
        arrowW = north ? kArrowCell : 0;
        if (textW == 0 && arrowW == 0) return;
        box = QSizeF(std::ceil(arrowW + (arrowW > 0 && textW > 0 ? kPadding : 0) + textW + 2 * kPadding),
                     std::max(Height(s), std::ceil(std::max(textH, arrowW) + 2 * kPadding)));
    }
};

// An arrow to true north, `degrees` clockwise from up, with an upright "N" beyond its tip.
void DrawNorthArrow(QPainter& p, QRectF cell, double degrees) {
    const QPointF c = cell.center();
    const double r = cell.width() / 2 - 10;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(c);
    p.rotate(degrees); // clockwise on a picture whose y points down
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygonF({QPointF(0, -r), QPointF(-r * 0.45, r), QPointF(0, r * 0.55)}));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(0, -r), QPointF(r * 0.45, r), QPointF(0, r * 0.55)}));
    p.restore();
    const double t = degrees * M_PI / 180;
    const QPointF at = c + QPointF(std::sin(t), -std::cos(t)) * (r + 6);
    p.setFont(OverlayFont(10, true));
    p.setPen(Qt::black);
    p.drawText(QRectF(at.x() - 7, at.y() - 7, 14, 14), Qt::AlignCenter, QStringLiteral("N"));
}

QRectF DrawScale(QPainter& p, const ScaleLayout& l, QSizeF area, bool right) {
    if (l.box.isEmpty()) return {};
    const QRectF rect = PlaceBox(l.box, area, right ? Corner::BottomRight : Corner::BottomLeft);
    p.setPen(Qt::NoPen);
    p.setBrush(kBoxFill);
    p.drawRect(rect);
    if (l.north) DrawNorthArrow(p, QRectF(rect.left() + kPadding, rect.center().y() - kArrowCell / 2, kArrowCell, kArrowCell), *l.north);
    if (!(l.bar.pixels > 0)) return rect;
    const double x = rect.left() + kPadding + (l.arrowW > 0 ? l.arrowW + kPadding : 0);
    const double top = rect.center().y() - l.textH / 2;
    const double yBar = top + l.m.height() + 4;
    p.setFont(l.font);
    p.setPen(Qt::black);
    p.drawText(QRectF(x, top, l.textW, l.m.height()), Qt::AlignLeft | Qt::AlignVCenter, l.bar.Text());
    // Two halves, black and white, framed: readable on any background.
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::black);
    p.drawRect(QRectF(x, yBar, l.bar.pixels / 2, kBarHeight));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(x + l.bar.pixels / 2, yBar, l.bar.pixels / 2, kBarHeight));
    if (!l.ratio.isEmpty()) {
        p.setFont(l.small);
        p.drawText(QRectF(x, yBar + kBarHeight + 2, l.textW, l.ms.height()), Qt::AlignLeft | Qt::AlignVCenter, l.ratio);
    }
    return rect;
}

QFont CreditFont() { return OverlayFont(10); }
double CreditHeight(const QString& credit) {
    return credit.isEmpty() ? 0 : std::ceil(QFontMetricsF(CreditFont()).height() + 4);
}

// The credit line along the picture's bottom edge, elided to its width.
QRectF DrawCredit(QPainter& p, QSizeF picture, const QString& credit) {
    const double h = CreditHeight(credit);
    const QRectF rect(0, picture.height() - h, picture.width(), h);
    p.setPen(Qt::NoPen);
    p.setBrush(kBoxFill);
    p.drawRect(rect);
    const QFont font = CreditFont();
    p.setFont(font);
    p.setPen(QColor(70, 70, 70));
    const QRectF text = rect.adjusted(kMargin, 0, -kMargin, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(credit, Qt::ElideRight, text.width()));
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

QSizeF LegendBoxSize(const std::vector<LegendSource>& legend, const std::array<QString, 5>& titles) {
    return legend.empty() ? QSizeF() : LegendMetrics(legend, titles).box;
}

double TitleBandHeight(const QString& title) { return title.isEmpty() ? 0 : kMargin + TitleBoxSize(title).height(); }

double OverlayMargin() { return kMargin; }

double BottomBandHeight(const OverlaySettings& s) {
    const double box = ScaleLayout::Height(s);
    return (box > 0 ? kMargin + box : 0) + CreditHeight(s.credit);
}

OverlayRects DrawOverlays(QPainter& p, const ViewTransform& view, const std::vector<LegendSource>& legend,
                          const OverlaySettings& settings) {
    OverlayRects r;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // The credit line takes the bottom edge; the boxes stand above it.
    const QSizeF area(view.size.width(), view.size.height() - CreditHeight(settings.credit));
    if (!settings.credit.isEmpty()) r.credit = DrawCredit(p, view.size, settings.credit);
    if (!settings.title.isEmpty()) r.title = DrawTitle(p, view.size, settings.title);
    const ScaleLayout scale(view, settings);
    r.scaleBar = DrawScale(p, scale, area, !legend.empty() && settings.legendCorner == Corner::BottomLeft);
    if (!r.scaleBar.isEmpty()) {
        r.bar = scale.bar;
        r.north = scale.north;
    }
    if (!legend.empty()) r.legend = DrawLegendBox(p, area, legend, settings.legendCorner, settings.legendTitles, r.title);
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
    // Each source's rows are those of its last placement, as first seen:
    // what the store holds later changes the note, never the rows.
    std::array<bool, kSources> mapped{};
    for (LegendSource& s : legend) {
        const auto i = static_cast<std::size_t>(s.index);
        mapped[i] = true;
        std::optional<LegendSource>& drawn = m_drawn[i];
        if (!drawn || drawn->placement != s.placement) {
            drawn = s;
            continue;
        }
        const bool changed = drawn->changedSinceMapping || drawn->scheme != s.scheme;
        const QString name = s.name;
        s = *drawn;
        s.name = name; // a name learnt later is the same source's
        s.changedSinceMapping = changed;
    }
    for (std::size_t i = 0; i < m_drawn.size(); ++i)
        if (!mapped[i]) m_drawn[i].reset(); // Del Mapping: its record goes with its points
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
