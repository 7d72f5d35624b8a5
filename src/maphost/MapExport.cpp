#include "maphost/MapExport.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>

namespace zz::maphost {

namespace {
constexpr double kLogicalDpi = 96;
// A PNG larger than this many pixels would need gigabytes of memory.
constexpr double kMaxPngPixels = 400e6;
} // namespace

std::optional<ExportFormat> ExportFormatOf(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"png") return ExportFormat::Png;
    if (ext == u"svg") return ExportFormat::Svg;
    if (ext == u"pdf") return ExportFormat::Pdf;
    return std::nullopt;
}

QString ExportExtensions() { return QStringLiteral(".png, .svg or .pdf"); }

namespace {
QPageSize PageSizeOf(Paper paper) {
    switch (paper) {
    case Paper::A3: return QPageSize(QPageSize::A3);
    case Paper::Letter: return QPageSize(QPageSize::Letter);
    case Paper::A4: break;
    }
    return QPageSize(QPageSize::A4);
}
QPageLayout PageLayoutOf(const PaperPage& page) {
    const double m = std::clamp(page.marginMm, 0.0, kMaxMarginMm);
    return QPageLayout(PageSizeOf(page.paper), page.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(m, m, m, m), QPageLayout::Millimeter);
}
} // namespace

QSizeF PaperPictureSize(const PaperPage& page) {
    const QRectF mm = PageLayoutOf(page).paintRect(QPageLayout::Millimeter);
    return QSizeF(mm.width() / 25.4 * kLogicalDpi, mm.height() / 25.4 * kLogicalDpi);
}

QString PaperName(Paper paper) {
    switch (paper) {
    case Paper::A3: return QStringLiteral("A3");
    case Paper::Letter: return QStringLiteral("Letter");
    case Paper::A4: break;
    }
    return QStringLiteral("A4");
}

std::optional<Paper> PaperOfName(const QString& name) {
    for (const Paper p : {Paper::A4, Paper::A3, Paper::Letter})
        if (name.trimmed().compare(PaperName(p), Qt::CaseInsensitive) == 0) return p;
    return std::nullopt;
}

ViewTransform FitPicture(const std::optional<QRectF>& extent, QSizeF size, const std::vector<LegendSource>& legend,
                         const OverlaySettings& overlays) {
    ViewTransform v;
    v.size = size;
    if (!extent) return v;
    // The part of the picture that neither the legend's column nor the title's band covers.
    QRectF free(QPointF(0, 0), size);
    const QSizeF box = LegendBoxSize(legend, overlays.legendTitles);
    const double columnW = box.isEmpty() ? 0 : box.width() + OverlayMargin();
    if (columnW > 0 && columnW < size.width() / 2) {
        if (overlays.legendCorner == Corner::TopLeft || overlays.legendCorner == Corner::BottomLeft) free.setLeft(columnW);
        else free.setRight(size.width() - columnW);
    }
    const double titleH = TitleBandHeight(overlays.title);
    if (titleH < size.height() / 3) free.setTop(titleH);
    const double scaleH = BottomBandHeight(overlays);
    if (scaleH < size.height() / 3) free.setBottom(size.height() - scaleH);
    ViewTransform inFree;
    inFree.size = free.size();
    inFree = inFree.Fitted(extent);
    v.unitsPerPixel = inFree.unitsPerPixel;
    // The extent's centre at the free part's centre (map y up, pixels y down).
    v.center = QPointF(extent->center().x() - (free.center().x() - size.width() / 2) * v.unitsPerPixel,
                       extent->center().y() + (free.center().y() - size.height() / 2) * v.unitsPerPixel);
    return v;
}

namespace {

// Each marker as a shape, for the vector formats: a copied sprite would
// become one embedded image per point.
void DrawEventsAsShapes(QPainter& painter, const TrackingLayer& layer, const ViewTransform& view,
                        const HiddenSymbols& hide) {
    const QRectF device(QPointF(0, 0), view.size);
    const bool hiding = !hide.Empty();
    painter.save();
    std::int32_t lastSymbol = INT32_MIN;
    const SymbolStyle* style = nullptr;
    double r = 0;
    bool circle = false, stateSet = false;
    for (const EventRecord& e : layer.Events()) {
        if (hiding && hide.Hides(e.symbol)) continue;
        if (e.symbol != lastSymbol) {
            style = &layer.StyleOf(e.symbol);
            r = MarkerRadiusPx(style->size, kLogicalDpi);
            circle = style->style == marker::FilledCircle || style->style == marker::CircleOutline;
            lastSymbol = e.symbol;
            stateSet = false;
        }
        const QPointF at = view.ToPixel(QPointF(e.x, e.y));
        if (at.x() + r < 0 || at.y() + r < 0 || at.x() - r > device.right() || at.y() - r > device.bottom()) continue;
        // A circle drawn by DrawMarker leaves its pen and brush set: the next
        // circles of the same symbol need only their ellipse. Every change of
        // state costs a group of its own in SVG and an operator block in PDF.
        if (circle && stateSet) {
            painter.drawEllipse(at, r, r);
        } else {
            DrawMarker(painter, *style, at, r);
            stateSet = true;
        }
    }
    painter.restore();
}

QString WriteError(const QString& path, const QString& why) {
    return QStringLiteral("Cannot write %1: %2").arg(path, why);
}

} // namespace

OverlayRects RenderPicture(QPainter& painter, const MapPicture& picture, bool vectorMarkers) {
    painter.fillRect(QRectF(QPointF(0, 0), picture.view.size), picture.background);
    if (picture.backgroundLayers) picture.backgroundLayers->Draw(painter, picture.view);
    if (picture.layer) {
        if (vectorMarkers) DrawEventsAsShapes(painter, *picture.layer, picture.view, picture.hiddenSymbols);
        else DrawEvents(painter, *picture.layer, picture.view, kLogicalDpi, true, 0, &picture.hiddenSymbols);
    }
    return DrawOverlays(painter, picture.view, picture.legend, picture.overlays);
}

QString ExportPicture(const MapPicture& picture, const QString& path, double scale, const std::optional<PaperPage>& page) {
    const auto format = ExportFormatOf(path);
    if (!format)
        return QStringLiteral("Cannot write %1: the format follows the file's extension, which must be %2")
            .arg(path, ExportExtensions());
    if (!(scale >= kMinExportScale && scale <= kMaxExportScale))
        return QStringLiteral("The scale %1 is outside %2 to %3").arg(scale).arg(kMinExportScale).arg(kMaxExportScale);
    const QSizeF size = picture.view.size;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return WriteError(path, file.errorString());

    switch (*format) {
    case ExportFormat::Png: {
        const QSize px(static_cast<int>(std::lround(size.width() * scale)),
                       static_cast<int>(std::lround(size.height() * scale)));
        if (px.isEmpty() || double(px.width()) * px.height() > kMaxPngPixels)
            return WriteError(path, QStringLiteral("%1x%2 pixels is too large a picture").arg(px.width()).arg(px.height()));
        QImage image(px, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return WriteError(path, QStringLiteral("not enough memory for the picture"));
        image.setDotsPerMeterX(static_cast<int>(std::lround(kLogicalDpi * scale / 0.0254)));
        image.setDotsPerMeterY(image.dotsPerMeterX());
        {
            QPainter p(&image);
            // The markers at the picture's own resolution (not enlarged
            // sprites), then the overlays in logical pixels, scaled.
            ViewTransform scaled = picture.view;
            scaled.size = QSizeF(px);
            scaled.unitsPerPixel = picture.view.unitsPerPixel / scale;
            p.fillRect(image.rect(), picture.background);
            if (picture.backgroundLayers) picture.backgroundLayers->Draw(p, scaled, scale);
            if (picture.layer) DrawEvents(p, *picture.layer, scaled, kLogicalDpi * scale, true, 0, &picture.hiddenSymbols);
            p.scale(scale, scale);
            DrawOverlays(p, picture.view, picture.legend, picture.overlays);
        }
        QImageWriter w(&file, "png");
        if (!w.write(image)) return WriteError(path, w.errorString());
        break;
    }
    case ExportFormat::Svg: {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size.toSize());
        svg.setViewBox(QRectF(QPointF(0, 0), size));
        svg.setResolution(static_cast<int>(kLogicalDpi));
        svg.setTitle(picture.overlays.title.isEmpty() ? QStringLiteral("Map") : picture.overlays.title);
        QPainter p;
        if (!p.begin(&svg)) return WriteError(path, QStringLiteral("the SVG writer could not start"));
        RenderPicture(p, picture, true);
        if (!p.end()) return WriteError(path, QStringLiteral("the SVG writer failed"));
        break;
    }
    case ExportFormat::Pdf: {
        QPdfWriter pdf(&file);
        pdf.setResolution(static_cast<int>(kLogicalDpi));
        if (page) {
            // The painter's origin is the corner within the margins.
            if (!pdf.setPageLayout(PageLayoutOf(*page)))
                return WriteError(path, QStringLiteral("the margins leave no room on the page"));
        } else {
            pdf.setPageSize(QPageSize(QSizeF(size.width() * 72 / kLogicalDpi, size.height() * 72 / kLogicalDpi),
                                      QPageSize::Point, QString(), QPageSize::ExactMatch));
            pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        }
        pdf.setTitle(picture.overlays.title.isEmpty() ? QStringLiteral("Map") : picture.overlays.title);
        pdf.setCreator(QStringLiteral("maphost"));
        QPainter p;
        if (!p.begin(&pdf)) return WriteError(path, QStringLiteral("the PDF writer could not start"));
        RenderPicture(p, picture, true);
        if (!p.end()) return WriteError(path, QStringLiteral("the PDF writer failed"));
        break;
    }
    }
    if (file.error() != QFileDevice::NoError) return WriteError(path, file.errorString());
    if (!file.commit()) return WriteError(path, file.errorString());
    return {};
}

} // namespace zz::maphost
