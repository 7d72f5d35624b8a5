#pragma once
// The command line of maps made without a window: the export's format,
// scale, title and legend corner, and the thematic map that the tool makes
// from data sources (--csv FILE or --source NAME, each with its --field).
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "maphost/MapExport.h"
#include "legend/classes/breaks.h"
#include "maphost/MapOverlays.h"

class QCommandLineParser;

namespace zz::maphost {

// One data source of a thematic map: a CSV file the tool imports, or a data
// source it holds already; mapped on `field`.
struct ThematicSource {
    QString csv;    // set: import this file
    QString source; // set: the tool's data source of this name
    QString field;
};

// The picture's options, which the command line and File > Export set alike
// and hand to WriteMapFile (MapFile.h).
struct ExportOptions {
    double scale = 1; // PNG pixels per logical pixel: its dots per inch / 96
    QString title;
    Corner legendCorner = Corner::TopRight;
    bool scaleBar = true;
    std::optional<PaperPage> paper; // a PDF on paper; none: the page is the picture's size
    std::vector<ThematicSource> sources;
    std::optional<int> levels; // none: the tool's own default
    bool replace = false;      // answer Yes when the tool asks to replace a data source
    bool allowOtherSystem = false; // draw a data source imported under another map system (else refused)
    std::optional<legend::Classing> classing; // set: the legend window's Apply after Reset
    // What the map says besides its points, each on unless turned off.
    bool northArrow = true;  // --no-north-arrow
    bool scaleRatio = false; // --scale-ratio: the 1:N under the scale bar (the status bar has it on screen)
    bool credit = true;      // --no-credit: the line naming the map system and the data
    // --legend-title, one for each --csv/--source in their order (the first
    // ones given; the rest keep "source: field"); without them, for the
    // tool's data sources in its list's order.
    QStringList legendTitles;
    // --fit-around LAYER: the picture shows the polygons of the background
    // layer of that name that hold some of the points (the country around a
    // river's samples) with the points; empty: fitted to the points.
    QString fitAround;
};

// Adds --scale, --dpi, --map-title, --legend, --legend-title, --no-north-arrow,
// --scale-ratio, --no-credit, --no-scale-bar, --paper, --landscape, --margin,
// --fit-around, --csv, --source, --field, --levels, --replace, --allow-other-system,
// --method, --precision, --ramp and --reverse-ramp.
void AddExportOptions(QCommandLineParser& parser);

// Reads them after parsing. `arguments` is the whole command line (argv[0]
// first), read again for the order of --csv and --source, which pairs each
// with its --field. The empty text when they are sound, else what is wrong
// (a bad argument: exit code 2), among them an export file whose extension
// names no format. Whether input files exist is the export's to check.
QString ReadExportOptions(const QCommandLineParser& parser, const QStringList& arguments, const QString& exportPath,
                          ExportOptions& out);

} // namespace zz::maphost
