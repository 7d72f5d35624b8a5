#include "maphost/app/HostOptions.h"

#include "platform/files/fso.h"

#include <tuple>

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSettings>

#include "maphost/MapController.h"

namespace zz::maphost {

HostSettings LoadSettings(QSettings& store) {
    HostSettings s;
    s.systemName = store.value(QStringLiteral("systemName"), s.systemName).toString();
    s.sourceCrs = store.value(QStringLiteral("sourceCrs")).toString();
    s.mapCrs = store.value(QStringLiteral("mapCrs")).toString();
    return s;
}

void SaveSettings(QSettings& store, const HostSettings& s) {
    store.setValue(QStringLiteral("systemName"), s.systemName);
    store.setValue(QStringLiteral("sourceCrs"), s.sourceCrs);
    store.setValue(QStringLiteral("mapCrs"), s.mapCrs);
    store.sync();
}

QString CheckSystemName(const QString& name) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9 _.-]*$"));
    if (name.isEmpty()) return QStringLiteral("the system name is empty");
    if (name.size() > 64) return QStringLiteral("the system name is longer than 64 characters");
    if (!allowed.match(name).hasMatch() || name.endsWith(u' ') || name.endsWith(u'.'))
        return QStringLiteral("the system name \"%1\" may hold only letters, digits, blanks, '_', '-' and '.', "
                              "begin with a letter, digit or '_', and not end with a blank or '.'")
            .arg(name);
    return {};
}

QString CheckSettings(const HostSettings& s) {
    if (const QString why = CheckSystemName(s.systemName); !why.isEmpty())
        return QStringLiteral("Bad --system: %1").arg(why);
    for (const auto& [what, crs] : {std::pair{"--source-crs", s.sourceCrs}, std::pair{"--map-crs", s.mapCrs}}) {
        try {
            MapController::CheckCrs(crs);
        } catch (const automation::AutomationError& e) {
            return QStringLiteral("Bad %1: %2").arg(QLatin1String(what), e.description());
        }
    }
    // Each is known; the pair must also have a transformation.
    try {
        Ref<MapController> probe(new MapController);
        probe->SetCrs(s.sourceCrs, s.mapCrs);
    } catch (const automation::AutomationError& e) {
        return QStringLiteral("Bad --source-crs / --map-crs: %1").arg(e.description());
    }
    return {};
}

QStringList DescribeSettings(const HostSettings& s) {
    QStringList lines;
    const auto line = [&](const char* what, const QString& crs) {
        QString name;
        try {
            name = MapController::CrsName(crs);
        } catch (const automation::AutomationError& e) {
            name = e.description();
        }
        lines << (crs.isEmpty() ? QStringLiteral("%1: %2").arg(QLatin1String(what), name)
                                : QStringLiteral("%1: %2 (%3)").arg(QLatin1String(what), crs, name));
    };
    if (s.sourceCrs.isEmpty()) lines << QStringLiteral("coordinates of imported files: as the map");
    else line("coordinates of imported files", s.sourceCrs);
    line("map coordinates", s.mapCrs);
    return lines;
}

QStringList DropRefusedStoredSettings(HostSettings& s, bool systemGiven, bool sourceGiven, bool mapGiven) {
    QStringList warnings;
    const auto dropped = [&](const char* what, const QString& value, const QString& why, const char* option) {
        warnings << QStringLiteral("the kept %1 \"%2\" is not used: %3. Replace it in File > Settings, or with "
                                   "%4 ... --save-settings.")
                        .arg(QLatin1String(what), value, why, QLatin1String(option));
    };
    if (!systemGiven)
        if (const QString why = CheckSystemName(s.systemName); !why.isEmpty()) {
            dropped("system name", s.systemName, why, "--system");
            s.systemName = HostSettings{}.systemName;
        }
    for (auto [given, value, what, option] : {std::tuple{sourceGiven, &s.sourceCrs, "coordinate system of imported files", "--source-crs"},
                                             std::tuple{mapGiven, &s.mapCrs, "map coordinate system", "--map-crs"}}) {
        if (given) continue;
        try {
            MapController::CheckCrs(*value);
        } catch (const automation::AutomationError& e) {
            dropped(what, *value, e.description(), option);
            value->clear();
        }
    }
    return warnings;
}

namespace {
// What a run's exit code says; the same text is in the README.
QString ExitCodesHelp() {
    return QStringLiteral(
    "\nExit codes:\n"
    "  0  the map is complete: every file read to its end, and the picture holds every point of\n"
    "     the records its legend classes\n"
    "  1  a failure, said on standard error: a file that cannot be read or holds a line past the\n"
    "     limit of %1 (nothing is written; a window shows the points before it), a stop notice of\n"
    "     the tool (an import or Add Mapping not complete, a value that could not be read), fewer\n"
    "     points in the picture than records classed, a picture that cannot be written, a map\n"
    "     with nothing to draw (no point, and no feature of a --layer file)\n"
    "  2  a bad argument: a missing file or a folder, an unknown extension or option value, a\n"
    "     field or data source the tool does not have, nothing done (but a --csv file whose field\n"
    "     is missing stays imported as a data source)\n").arg(files::MaxLineText());
}
} // namespace

ParseResult ParseCommandLine(const QStringList& arguments, const HostSettings& stored) {
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Map host for the ZoZudoroz mapping tool: a map of the tracking layer's points, and the tool in its menu.\n"
        "Settings given here apply to this run only; --save-settings (or File > Settings) keeps them."));
    const QCommandLineOption help = p.addHelpOption();
    const QCommandLineOption version = p.addVersionOption();
    const QCommandLineOption system({QStringLiteral("s"), QStringLiteral("system")},
                                    QStringLiteral("System name: the tool keeps its database below the component "
                                                   "folder in a folder of this name (now \"%1\").")
                                        .arg(stored.systemName),
                                    QStringLiteral("name"));
    const QCommandLineOption source(QStringLiteral("source-crs"),
                                    QStringLiteral("Coordinate system of the x, y columns of imported files: an "
                                                   "authority code such as EPSG:28992 or a PROJ string \"+proj=...\" "
                                                   "(now \"%1\"; empty: as the map).")
                                        .arg(stored.sourceCrs),
                                    QStringLiteral("crs"));
    const QCommandLineOption map(QStringLiteral("map-crs"),
                                 QStringLiteral("Coordinate system of the map, e.g. EPSG:3857 or \"+proj=...\" "
                                                "(now \"%1\"; empty: plain x/y, no conversion).")
                                     .arg(stored.mapCrs),
                                 QStringLiteral("crs"));
    const QCommandLineOption import(QStringLiteral("import"),
                                    QStringLiteral("Show the points of a CSV file on the map, x and y from the "
                                                   "columns --x and --y name; may be repeated."),
                                    QStringLiteral("csv"));
    const QCommandLineOption exportPng(QStringLiteral("export"),
                                       QStringLiteral("Render the map, zoomed to its points, with its legend, scale "
                                                      "bar and title, to a file and quit without showing a window; "
                                                      "the extension gives the format: .png, .svg or .pdf."),
                                       QStringLiteral("file"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Size of the exported picture (default 800x600)."),
                                  QStringLiteral("WxH"));
    const QCommandLineOption openTool(QStringLiteral("open-tool"), QStringLiteral("Open the mapping tool at start."));
    const QCommandLineOption prepare(QStringLiteral("prepare-system"),
                                     QStringLiteral("Create the system folder when missing, print it and quit."));
    const QCommandLineOption save(QStringLiteral("save-settings"),
                                  QStringLiteral("Keep the system name and coordinate systems of this run for later runs."));
    const auto columnOption = [](const char* axis, const char* guesses) {
        return QCommandLineOption(QLatin1String(axis),
                                  QStringLiteral("The column of --import files that holds %1 (default: the first of %2 "
                                                 "in the header).").arg(QLatin1String(axis), QLatin1String(guesses)),
                                  QStringLiteral("column"));
    };
    const QCommandLineOption importX = columnOption("x", "x, lon, longitude, long, lng");
    const QCommandLineOption importY = columnOption("y", "y, lat, latitude");
    const QCommandLineOption layer(QStringLiteral("layer"),
                                   QStringLiteral("A background layer below the points: any vector file GDAL reads "
                                                  "(every layer of it, or the one named after a colon); may be repeated."),
                                   QStringLiteral("file[:layer]"));
    const QCommandLineOption layerCrs(QStringLiteral("layer-crs"),
                                      QStringLiteral("Coordinate system of --layer sources that have none (default: "
                                                     "they are skipped with a notice)."),
                                      QStringLiteral("crs"));
    p.addOptions({system, source, map, import, importX, importY, layer, layerCrs, exportPng, size, openTool, prepare, save});
    AddExportOptions(p);

    ParseResult r;
    if (!p.parse(arguments)) return {std::nullopt, p.errorText(), 2};
    if (p.isSet(help)) return {std::nullopt, p.helpText() + ExitCodesHelp(), 0};
    if (p.isSet(version)) return {std::nullopt, QStringLiteral("maphost 8.0"), 0};
    if (!p.positionalArguments().isEmpty())
        return {std::nullopt, QStringLiteral("Unexpected argument: %1").arg(p.positionalArguments().first()), 2};

    HostOptions o;
    o.settings = stored;
    o.warnings = DropRefusedStoredSettings(o.settings, p.isSet(system), p.isSet(source), p.isSet(map));
    if (p.isSet(system)) o.settings.systemName = p.value(system);
    if (p.isSet(source)) o.settings.sourceCrs = p.value(source).trimmed();
    if (p.isSet(map)) o.settings.mapCrs = p.value(map).trimmed();
    if (const QString why = CheckSettings(o.settings); !why.isEmpty()) return {std::nullopt, why, 2};
    o.imports = p.values(import);
    o.layers = p.values(layer);
    o.layerCrs = p.value(layerCrs).trimmed();
    if (!o.layerCrs.isEmpty()) {
        QString why = MapController::CrsFormError(o.layerCrs);
        if (why.isEmpty()) {
            try {
                MapController::CheckCrs(o.layerCrs);
            } catch (const automation::AutomationError& e) {
                why = e.description();
            }
        }
        if (!why.isEmpty()) return {std::nullopt, QStringLiteral("Bad --layer-crs: %1").arg(why), 2};
    }
    o.importColumns = {p.value(importX).trimmed(), p.value(importY).trimmed()};
    o.exportPath = p.value(exportPng);
    if (QString why = ReadExportOptions(p, arguments, o.exportPath, o.exporting); !why.isEmpty())
        return {std::nullopt, why, 2};
    o.openTool = p.isSet(openTool);
    o.prepareOnly = p.isSet(prepare);
    o.saveSettings = p.isSet(save);
    if (p.isSet(size)) {
        static const QRegularExpression wxh(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
        const auto m = wxh.match(p.value(size));
        const int w = m.hasMatch() ? m.captured(1).toInt() : 0, h = m.hasMatch() ? m.captured(2).toInt() : 0;
        if (w < 200 || h < 150 || w > 10000 || h > 10000)
            return {std::nullopt, QStringLiteral("Bad --size \"%1\": give WxH, from 200x150 to 10000x10000").arg(p.value(size)), 2};
        o.exportSize = QSize(w, h);
    }
    if (o.exporting.paper && p.isSet(size))
        return {std::nullopt, QStringLiteral("Give --size or --paper, not both: a page of paper has its own size"), 2};
    r.options = o;
    return r;
}

} // namespace zz::maphost
