#pragma once
// The map host's settings (kept between runs with QSettings) and its command
// line. Values given on the command line replace the stored ones for one run;
// only the Settings dialog and --save-settings store them.
#include <optional>

#include <QSize>
#include <QString>
#include <QStringList>

#include "maphost/app/ExportOptions.h"
#include "maphost/app/PointImport.h"

class QSettings;

namespace zz::maphost {

struct HostSettings {
    QString systemName = QStringLiteral("Demo");
    QString sourceCrs; // CRS of imported files; empty: same as the map
    QString mapCrs;    // CRS of the map; empty: plain x/y
    friend bool operator==(const HostSettings&, const HostSettings&) = default;
};

HostSettings LoadSettings(QSettings& store);
void SaveSettings(QSettings& store, const HostSettings& s);

// The empty text when `name` can be a system name; otherwise why not. A system
// name becomes one folder below the component folder, so it must not climb out
// of it or name several levels.
QString CheckSystemName(const QString& name);

struct HostOptions {
    HostSettings settings;
    QStringList imports;  // CSV files whose points the host shows itself
    QStringList layers;   // background layers, FILE or FILE:LAYER (--layer), for this run
    QString layerCrs;     // the system of --layer sources that have none (--layer-crs); empty: they are skipped
    PointColumns importColumns; // their x and y columns (--x, --y); empty: guessed
    QString exportPath;   // set: render the map to this file (PNG, SVG or PDF) and quit, no window
    QSize exportSize{800, 600};
    ExportOptions exporting; // the export's details and the thematic map to make first
    bool openTool = false;
    bool prepareOnly = false; // create the system folder, print it and quit
    bool saveSettings = false; // keep `settings` for later runs
    QStringList warnings;      // kept settings that are refused now and not used this run
};

struct ParseResult {
    std::optional<HostOptions> options; // none: print `message` and exit with `exitCode`
    QString message;
    int exitCode = 0;
};

// Parses the arguments (argv[0] first) over the stored settings `stored`.
// --help and --version answer with their text and exit code 0; a bad value
// (a CRS that is not an authority code or PROJ string, or that PROJ does not
// know, a pair PROJ cannot convert between, bad size, bad system name) with a
// clear error and code 2.
ParseResult ParseCommandLine(const QStringList& arguments, const HostSettings& stored);

// Kept settings (from an earlier version, or edited by hand) that are refused
// now and not overridden by the command line: each is set back to its default
// for this run (the store is not changed) and named with why and how to
// replace it. The command line's own values are checked by the caller.
QStringList DropRefusedStoredSettings(HostSettings& s, bool systemGiven, bool sourceGiven, bool mapGiven);

// The empty text when the system name and both CRSs can be used together;
// otherwise why not.
QString CheckSettings(const HostSettings& s);

// One line per CRS with the name PROJ resolved it to, e.g.
// "map coordinates: EPSG:3857 (WGS 84 / Pseudo-Mercator)". Settings that
// passed CheckSettings.
QStringList DescribeSettings(const HostSettings& s);

} // namespace zz::maphost
