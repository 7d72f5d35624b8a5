#include "maphost/app/ExportOptions.h"

#include <QCommandLineParser>

#include "legend/classes/ramps.h"
#include "maphost/MapExport.h"

namespace zz::maphost {

namespace {

const QString kCsv = QStringLiteral("csv"), kSource = QStringLiteral("source"), kField = QStringLiteral("field");

// The data-source options in the order given: true for --csv, false for --source.
std::vector<bool> SourceOrder(const QStringList& arguments) {
    std::vector<bool> order;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == u"--") break;
        for (const QString& name : {kCsv, kSource}) {
            const QString opt = QStringLiteral("--") + name;
            if (a == opt || a.startsWith(opt + u'=')) {
                order.push_back(name == kCsv);
                if (a == opt) ++i; // its value follows
            }
        }
    }
    return order;
}

const QString kMethod = QStringLiteral("method"), kPrecision = QStringLiteral("precision"), kRamp = QStringLiteral("ramp"),
              kReverse = QStringLiteral("reverse-ramp"), kOwnRamp = QStringLiteral("green-blue");

QStringList MethodKeys() {
    QStringList keys;
    for (const legend::Method m : legend::AllMethods()) keys << legend::MethodKey(m);
    return keys;
}

QStringList RampKeys() {
    QStringList keys{kOwnRamp};
    for (const legend::NamedRamp& r : legend::NamedRamps()) keys << r.key;
    return keys;
}

// --method, --precision, --ramp and --reverse-ramp: the legend window's
// classing panel, applied after Reset.
void AddClassingOptions(QCommandLineParser& p) {
    p.addOptions({
        {kMethod, QStringLiteral("How the legend's classes are built, as the legend window's Apply builds them: %1 "
                                 "(default: band, the tool's own Reset).").arg(MethodKeys().join(QStringLiteral(", "))),
         QStringLiteral("name")},
        {kPrecision, QStringLiteral("Decimals of the class bounds, 0 (whole numbers, the default) to 4."), QStringLiteral("n")},
        {kRamp, QStringLiteral("Colours of the classes: %1 (default: green-blue, the tool's own).").arg(RampKeys().join(QStringLiteral(", "))),
         QStringLiteral("name")},
        {kReverse, QStringLiteral("Run the colour ramp the other way.")},
    });
}

QString ReadClassingOptions(const QCommandLineParser& p, ExportOptions& out) {
    if (!p.isSet(kMethod) && !p.isSet(kPrecision) && !p.isSet(kRamp) && !p.isSet(kReverse)) return {};
    legend::Classing c;
    if (p.isSet(kMethod)) {
        const auto m = legend::MethodOfKey(p.value(kMethod));
        if (!m) return QStringLiteral("Bad --method \"%1\": give one of %2").arg(p.value(kMethod), MethodKeys().join(QStringLiteral(", ")));
        c.method = *m;
    }
    if (p.isSet(kPrecision)) {
        bool ok = false;
        c.precision = p.value(kPrecision).toInt(&ok);
        if (!ok || c.precision < 0 || c.precision > legend::kMaxPrecision)
            return QStringLiteral("Bad --precision \"%1\": give the decimals of the bounds, 0 to %2").arg(p.value(kPrecision)).arg(legend::kMaxPrecision);
    }
    if (p.isSet(kRamp)) {
        const QString r = p.value(kRamp).trimmed();
        if (r.compare(kOwnRamp, Qt::CaseInsensitive) != 0) {
            const legend::NamedRamp* ramp = legend::FindRamp(r);
            if (!ramp) return QStringLiteral("Bad --ramp \"%1\": give one of %2").arg(p.value(kRamp), RampKeys().join(QStringLiteral(", ")));
            c.ramp = ramp->key;
        }
    }
    c.reversed = p.isSet(kReverse);
    out.classing = c;
    return {};
}

} // namespace

void AddExportOptions(QCommandLineParser& p) {
    p.addOptions({
        {QStringLiteral("scale"),
         QStringLiteral("Pixels of an exported PNG per pixel of --size, %1 to %2 (default 1; 2 for a high-DPI picture).")
             .arg(kMinExportScale).arg(kMaxExportScale),
         QStringLiteral("factor")},
        {QStringLiteral("dpi"),
         QStringLiteral("Dots per inch of an exported PNG, %1 to %2 (96 is --scale 1; give --dpi or --scale).")
             .arg(kMinExportScale * 96).arg(kMaxExportScale * 96),
         QStringLiteral("n")},
        {QStringLiteral("no-scale-bar"), QStringLiteral("Leave the scale bar out of the map.")},
        {QStringLiteral("paper"),
         QStringLiteral("With a .pdf --export: a page of A4, A3 or Letter paper with the map within its margins "
                        "(instead of a page of --size)."),
         QStringLiteral("name")},
        {QStringLiteral("landscape"), QStringLiteral("With --paper: the page in landscape (default portrait).")},
        {QStringLiteral("margin"),
         QStringLiteral("With --paper: the page's margins in millimetres, 0 to %1 (default 10).").arg(kMaxMarginMm),
         QStringLiteral("mm")},
        // Not --title: Qt's X11 platform takes that for the window's title.
        {QStringLiteral("map-title"), QStringLiteral("Title drawn at the top of the map."), QStringLiteral("text")},
        {QStringLiteral("legend"),
         QStringLiteral("Corner of the map legend: top-left, top-right (default), bottom-left or bottom-right."),
         QStringLiteral("corner")},
        {QStringLiteral("legend-title"),
         QStringLiteral("Title of a legend, one for each --csv or --source in the same order (default: the data "
                        "source and field, \"oregon_stations: tann\")."),
         QStringLiteral("text")},
        {QStringLiteral("no-north-arrow"), QStringLiteral("Leave out the arrow to true north beside the scale bar.")},
        {QStringLiteral("scale-ratio"),
         QStringLiteral("Add the representative fraction under the scale bar: 1:N for the picture's 96 pixels per inch.")},
        {QStringLiteral("no-credit"),
         QStringLiteral("Leave out the line at the bottom that names the map system and the data.")},
        {QStringLiteral("fit-around"),
         QStringLiteral("Fit the picture to the polygons of this background layer (a --layer's name) that hold the "
                        "points, with the points: \"countries\" shows the country's outline around them (default: "
                        "fitted to the points)."),
         QStringLiteral("layer")},
        {kCsv,
         QStringLiteral("With --export: the mapping tool imports this CSV file as a data source (x, y in its first two "
                        "columns) and maps it on the --field that follows; may be repeated."),
         QStringLiteral("file")},
        {kSource,
         QStringLiteral("With --export: map the tool's existing data source of this name on the --field that follows; "
                        "may be repeated."),
         QStringLiteral("name")},
        {kField, QStringLiteral("The numeric field to map, one for each --csv or --source, in the same order."),
         QStringLiteral("name")},
        {QStringLiteral("levels"),
         QStringLiteral("Number of legend classes, 2 to 7 (default: the tool's own, 7)."), QStringLiteral("n")},
        {QStringLiteral("replace"),
         QStringLiteral("Replace a data source of the same name when --csv imports a file (otherwise the map stops).")},
        {QStringLiteral("allow-other-system"),
         QStringLiteral("Draw a data source whose map coordinates were computed for another map system than "
                        "--map-crs (otherwise the map stops with a notice and nothing is written).")},
    });
    AddClassingOptions(p);
}

QString ReadExportOptions(const QCommandLineParser& p, const QStringList& arguments, const QString& exportPath,
                          ExportOptions& out) {
    if (!exportPath.isEmpty() && !ExportFormatOf(exportPath))
        return QStringLiteral("Bad --export \"%1\": the format follows the extension, which must be %2")
            .arg(exportPath, ExportExtensions());
    if (p.isSet(QStringLiteral("scale"))) {
        bool ok = false;
        out.scale = p.value(QStringLiteral("scale")).toDouble(&ok);
        if (!ok || !(out.scale >= kMinExportScale && out.scale <= kMaxExportScale))
            return QStringLiteral("Bad --scale \"%1\": give a number from %2 to %3")
                .arg(p.value(QStringLiteral("scale"))).arg(kMinExportScale).arg(kMaxExportScale);
    }
    if (p.isSet(QStringLiteral("dpi"))) {
        if (p.isSet(QStringLiteral("scale"))) return QStringLiteral("Give --dpi or --scale, not both (--dpi 192 is --scale 2)");
        bool ok = false;
        const double dpi = p.value(QStringLiteral("dpi")).toDouble(&ok);
        if (!ok || !(dpi >= kMinExportScale * 96 && dpi <= kMaxExportScale * 96))
            return QStringLiteral("Bad --dpi \"%1\": give a number from %2 to %3")
                .arg(p.value(QStringLiteral("dpi"))).arg(kMinExportScale * 96).arg(kMaxExportScale * 96);
        out.scale = dpi / 96;
    }
    out.scaleBar = !p.isSet(QStringLiteral("no-scale-bar"));
    if (p.isSet(QStringLiteral("paper"))) {
        const auto paper = PaperOfName(p.value(QStringLiteral("paper")));
        if (!paper) return QStringLiteral("Bad --paper \"%1\": give A4, A3 or Letter").arg(p.value(QStringLiteral("paper")));
        if (ExportFormatOf(exportPath) != ExportFormat::Pdf)
            return QStringLiteral("--paper is for a .pdf --export: a PNG or an SVG takes --size in pixels");
        PaperPage page;
        page.paper = *paper;
        page.landscape = p.isSet(QStringLiteral("landscape"));
        if (p.isSet(QStringLiteral("margin"))) {
            bool ok = false;
            page.marginMm = p.value(QStringLiteral("margin")).toDouble(&ok);
            if (!ok || !(page.marginMm >= 0 && page.marginMm <= kMaxMarginMm))
                return QStringLiteral("Bad --margin \"%1\": give millimetres from 0 to %2")
                    .arg(p.value(QStringLiteral("margin"))).arg(kMaxMarginMm);
        }
        out.paper = page;
    } else if (p.isSet(QStringLiteral("landscape")) || p.isSet(QStringLiteral("margin"))) {
        return QStringLiteral("--landscape and --margin need --paper A4, A3 or Letter");
    }
    out.title = p.value(QStringLiteral("map-title")).trimmed();
    if (p.isSet(QStringLiteral("legend"))) {
        const auto corner = CornerOfName(p.value(QStringLiteral("legend")));
        if (!corner)
            return QStringLiteral("Bad --legend \"%1\": give top-left, top-right, bottom-left or bottom-right")
                .arg(p.value(QStringLiteral("legend")));
        out.legendCorner = *corner;
    }
    out.replace = p.isSet(QStringLiteral("replace"));
    out.allowOtherSystem = p.isSet(QStringLiteral("allow-other-system"));
    out.northArrow = !p.isSet(QStringLiteral("no-north-arrow"));
    out.scaleRatio = p.isSet(QStringLiteral("scale-ratio"));
    out.credit = !p.isSet(QStringLiteral("no-credit"));
    for (const QString& t : p.values(QStringLiteral("legend-title"))) out.legendTitles << t.trimmed();
    out.fitAround = p.value(QStringLiteral("fit-around")).trimmed();

    const QStringList csvs = p.values(kCsv), names = p.values(kSource), fields = p.values(kField);
    const std::vector<bool> order = SourceOrder(arguments);
    if (order.size() != static_cast<std::size_t>(csvs.size() + names.size()))
        return QStringLiteral("Cannot tell the order of the --csv and --source options; give each as --csv FILE or --source NAME");
    if (order.empty() && !fields.isEmpty()) return QStringLiteral("--field needs a --csv FILE or --source NAME to map");
    if (fields.size() != static_cast<qsizetype>(order.size()))
        return QStringLiteral("Give one --field for each --csv or --source, in the same order (%1 data sources, %2 fields)")
            .arg(order.size()).arg(fields.size());
    if (order.size() > 5)
        return QStringLiteral("The tool holds at most five data sources: give at most five --csv or --source (%1 given)")
            .arg(order.size());
    qsizetype nextCsv = 0, nextName = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        ThematicSource s;
        if (order[k]) s.csv = csvs[nextCsv++];
        else s.source = names[nextName++].trimmed();
        s.field = fields[static_cast<qsizetype>(k)].trimmed();
        if (s.field.isEmpty()) return QStringLiteral("Bad --field: the field name is empty");
        if (!order[k] && s.source.isEmpty()) return QStringLiteral("Bad --source: the data source name is empty");
        out.sources.push_back(s);
    }
    if (p.isSet(QStringLiteral("levels"))) {
        bool ok = false;
        const int n = p.value(QStringLiteral("levels")).toInt(&ok);
        if (!ok || n < 2 || n > 7)
            return QStringLiteral("Bad --levels \"%1\": give a whole number from 2 to 7").arg(p.value(QStringLiteral("levels")));
        out.levels = n;
    }
    if (!out.sources.empty() && exportPath.isEmpty())
        return QStringLiteral("--csv and --source make a map to export: give --export FILE (.png, .svg or .pdf)");
    const qsizetype maxTitles = out.sources.empty() ? 5 : static_cast<qsizetype>(out.sources.size());
    if (out.legendTitles.size() > maxTitles)
        return QStringLiteral("Give at most one --legend-title for each --csv or --source (%1 titles for %2 data sources)")
            .arg(out.legendTitles.size()).arg(maxTitles);
    if (const QString why = ReadClassingOptions(p, out); !why.isEmpty()) return why;
    if ((out.levels || out.replace || out.classing) && out.sources.empty())
        return QStringLiteral("--levels, --method, --precision, --ramp and --replace need a --csv FILE or --source NAME to map");
    return {};
}

} // namespace zz::maphost
