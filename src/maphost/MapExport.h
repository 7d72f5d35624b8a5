#pragma once
// A map as a file: PNG (raster), SVG and PDF (vector), chosen by the file's
// extension. Every format carries the same picture: background and its layers, the points
// with their symbols, then the title, the scale bar and the legend.
//
// Sizes are logical pixels (1/96 inch). A PNG may be written at a scale
// (2 for a high-DPI picture: twice the pixels in each direction, markers and
// text drawn at that resolution, not enlarged). In SVG and PDF each marker is
// a shape and every text is text, so the legend is searchable; a PDF page is
// the picture's size at 96 dpi.
#include <optional>

#include <QColor>
#include <QString>

#include "maphost/BackgroundLayers.h"
#include "maphost/MapOverlays.h"

namespace zz::maphost {

enum class ExportFormat { Png, Svg, Pdf };
// The format of a file name's extension (without regard to case); nullopt
// for any other extension.
std::optional<ExportFormat> ExportFormatOf(const QString& path);
// For messages: ".png, .svg or .pdf".
QString ExportExtensions();

inline constexpr double kMinExportScale = 0.25, kMaxExportScale = 8;

struct MapPicture {
    const TrackingLayer* layer = nullptr;
    const BackgroundLayers* backgroundLayers = nullptr; // drawn below the points; null: none
    HiddenSymbols hiddenSymbols;  // their points are left out (sources ticked off in the layers panel)
    ViewTransform view; // its size is the picture's, in logical pixels
    std::vector<LegendSource> legend;
    OverlaySettings overlays;
    QColor background{250, 250, 245};
};

// The view of `size` that shows `extent` whole beside the legend and below
// the title, so that neither covers a point. No extent: the default view.
ViewTransform FitPicture(const std::optional<QRectF>& extent, QSizeF size, const std::vector<LegendSource>& legend,
                         const OverlaySettings& overlays);

// Draws the picture at its logical size; `vectorMarkers` draws each marker
// as a shape (SVG, PDF) instead of copying a sprite per symbol.
OverlayRects RenderPicture(QPainter& painter, const MapPicture& picture, bool vectorMarkers);

// A PDF on paper: the page's size and orientation and its margins in
// millimetres. The picture fills the part within the margins, so its
// logical size is PaperPictureSize's.
enum class Paper { A4, A3, Letter };
struct PaperPage {
    Paper paper = Paper::A4;
    bool landscape = false;
    double marginMm = 10;
};
inline constexpr double kMaxMarginMm = 50;
// The part of the page within the margins in logical pixels (96 per inch).
QSizeF PaperPictureSize(const PaperPage& page);
// "A4", "A3", "Letter"; and the paper of such a name (without regard to case).
QString PaperName(Paper paper);
std::optional<Paper> PaperOfName(const QString& name);

// Writes the picture to `path` in the format of its extension; a PNG at
// `scale` (kMinExportScale to kMaxExportScale). A PDF with `page` is a page
// of that paper with the picture within its margins (the picture's size
// should be PaperPictureSize(*page)); without, a page of the picture's size.
// The file is replaced only when the whole picture was written. The empty
// text on success, otherwise why nothing was written.
QString ExportPicture(const MapPicture& picture, const QString& path, double scale = 1,
                      const std::optional<PaperPage>& page = std::nullopt);

} // namespace zz::maphost
