#pragma once
// The host's own quick look at a CSV file, without the mapping tool: one event
// per data line at its x and y columns, converted with the map controller.
// The tool's import and legends are in the component; this is for checking a
// file and the coordinate settings, and for headless pictures.
//
// Unlike the tool (which takes the first two columns), the host picks x and y
// by name: given, or guessed from the header (x, lon, longitude, long, lng and
// y, lat, latitude, without regard to case). It reads the files people have:
// "," or, when the header has no "," but a ";", ";" as the separator; fields
// in double quotes (separators inside them, "" for a quote); a decimal comma.
#include <QString>
#include <QStringList>

#include "maphost/MapCanvas.h"
#include "maphost/MapController.h"

namespace zz::maphost {

// The columns to take x and y from; an empty name is guessed from the header.
struct PointColumns {
    QString x, y;
};

struct ImportCount {
    int added = 0;
    int skipped = 0;    // lines whose x, y are not numbers or cannot be converted
    QString error;      // set when the file cannot be read or has no such columns (then nothing is added)
    QString xColumn, yColumn; // the header names used
    QString firstSkip;  // why the first skipped line was skipped, e.g. "line 2: x \"n/a\" is not a number"
    QString stop;       // why reading ended before the end of the file (a line past the limit, a read error);
                        // the points of the lines before it are added
    int firstUnconverted = 0; // the first line whose x, y the map controller could not convert (0: none)
};

// The report of an import for the status bar and a message box: the file,
// the number of points, the columns used, and when lines were skipped or no
// point was added, why.
QString ImportReport(const QString& csvPath, const ImportCount& n);

// Symbol index of the host's own points: past the tool's 40 symbols, so the
// tool's symbol settings never recolour them (when the tool sets 40 symbols,
// they draw with the default style, which is what this symbol starts with).
// Their tags begin with -1, which no data source index of the tool matches,
// so the tool's removals leave them.
inline constexpr std::int32_t kHostSymbol = 40;

// The points go on with `symbol` (kHostSymbol or above: the host's own).
ImportCount ImportPoints(TrackingLayer& layer, MapController& controller, const QString& csvPath,
                         const PointColumns& columns = {}, std::int32_t symbol = kHostSymbol);

// "line N of FILE" for the import's first line that could not be converted, empty when none.
QString FirstUnconvertedLine(const QString& csvPath, const ImportCount& n);

// The fields of one CSV line, separated by `separator`, unquoted.
QStringList SplitCsvLine(const QString& line, QChar separator);

// Writes the canvas's current view to a PNG file; the empty text on success,
// otherwise why it failed.
QString ExportPng(const MapCanvas& canvas, const QString& path);

} // namespace zz::maphost
