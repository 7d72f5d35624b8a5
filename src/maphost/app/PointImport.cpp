#include "maphost/app/PointImport.h"

#include <algorithm>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

#include "platform/files/fso.h"

namespace zz::maphost {

QStringList SplitCsvLine(const QString& line, QChar separator) {
    QStringList out;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c != u'"') field += c;
            else if (i + 1 < line.size() && line[i + 1] == u'"') field += line[++i];
            else quoted = false;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == separator) {
            out << field;
            field.clear();
        } else {
            field += c;
        }
    }
    out << field;
    return out;
}

namespace {

// The column of `given`, or of the first guess present; -1 when none.
qsizetype FindColumn(const QStringList& header, const QString& given, const QStringList& guesses) {
    const QStringList wanted = given.isEmpty() ? guesses : QStringList{given.trimmed()};
    for (const QString& w : wanted)
        for (qsizetype k = 0; k < header.size(); ++k)
            if (header[k].compare(w, Qt::CaseInsensitive) == 0) return k;
    return -1;
}

QString NoColumn(const char* axis, const QString& given, const QStringList& guesses, const QStringList& header) {
    const QString what = given.isEmpty()
                             ? QStringLiteral("no column is named %1").arg(guesses.join(QStringLiteral(", ")))
                             : QStringLiteral("there is no column \"%1\"").arg(given);
    return QStringLiteral("%1 for %2; give the column with --%2 COLUMN (the columns are: %3)")
        .arg(what, QLatin1String(axis), header.join(QStringLiteral(", ")));
}

// A number as people write it: "12.5", " 12.5 ", or with a decimal comma "12,5".
std::optional<double> Number(QString text) {
    text = text.trimmed();
    bool ok = false;
    double v = text.toDouble(&ok);
    if (!ok && text.count(u',') == 1 && !text.contains(u'.')) v = QString(text).replace(u',', u'.').toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

QString Short(const QString& s) { return s.size() <= 40 ? s : s.left(40) + QStringLiteral("..."); }

} // namespace

ImportCount ImportPoints(TrackingLayer& layer, MapController& controller, const QString& csvPath,
                         const PointColumns& columns, std::int32_t symbol) {
    ImportCount n;
    // The tool's text stream: the same refusal of what is no file to read
    // (a folder, a device, a socket, a FIFO no process writes), the same
    // line ends and byte-order mark, and the same limit on a line.
    Ref<files::TextStream> in;
    QString headerLine;
    try {
        in = automation::MakeRef<files::FileSystemObject>()->OpenTextFile(csvPath);
        if (!in->AtEndOfStream()) headerLine = in->ReadLine();
    } catch (const automation::AutomationError& e) {
        n.error = QStringLiteral("Cannot read %1: %2").arg(files::DisplayPath(csvPath), e.description());
        return n;
    }
    const QChar separator = !headerLine.contains(u',') && headerLine.contains(u';') ? u';' : u',';
    QStringList header = SplitCsvLine(headerLine, separator);
    for (QString& h : header) h = h.trimmed();
    static const QStringList xGuesses{QStringLiteral("x"), QStringLiteral("lon"), QStringLiteral("longitude"),
                                      QStringLiteral("long"), QStringLiteral("lng")};
    static const QStringList yGuesses{QStringLiteral("y"), QStringLiteral("lat"), QStringLiteral("latitude")};
    const qsizetype kx = FindColumn(header, columns.x, xGuesses), ky = FindColumn(header, columns.y, yGuesses);
    if (kx < 0 || ky < 0) {
        n.error = kx < 0 ? NoColumn("x", columns.x, xGuesses, header) : NoColumn("y", columns.y, yGuesses, header);
        return n;
    }
    n.xColumn = header[kx];
    n.yColumn = header[ky];
    symbol = std::clamp(symbol, kHostSymbol, std::int32_t{32766});
    if (layer.SymbolCount() <= symbol) layer.SetSymbolCount(static_cast<std::int16_t>(symbol + 1));
    const QString name = QFileInfo(csvPath).completeBaseName();
    const auto skip = [&](int lineNumber, const QString& why) {
        if (n.skipped++ == 0) n.firstSkip = QStringLiteral("line %1: %2").arg(lineNumber).arg(why);
    };
    for (int line = 0;; ++line) {
        const int lineNumber = line + 2; // the header is line 1
        QString text;
        try {
            if (in->AtEndOfStream()) break;
            text = in->ReadLine();
        } catch (const automation::AutomationError& e) {
            // The points before stay: the map shows a prefix of the file.
            n.stop = QStringLiteral("reading stopped at line %1 of %2: %3")
                         .arg(lineNumber)
                         .arg(files::DisplayPath(csvPath), e.description());
            break;
        }
        const QStringList v = SplitCsvLine(text, separator);
        const auto x = Number(v.value(kx)), y = Number(v.value(ky));
        if (!x || !y) {
            const bool shortLine = v.size() <= std::max(kx, ky);
            skip(lineNumber, shortLine ? QStringLiteral("it has no value for %1").arg(v.size() <= kx ? n.xColumn : n.yColumn)
                             : !x ? QStringLiteral("%1 \"%2\" is not a number").arg(n.xColumn, Short(v.value(kx)))
                                  : QStringLiteral("%1 \"%2\" is not a number").arg(n.yColumn, Short(v.value(ky))));
            continue;
        }
        double mx = 0, my = 0;
        try {
            controller.ConvertCoordinates(*x, *y, mx, my);
            layer.AddEvent(mx, my, symbol, QStringLiteral("-1,%1,%2").arg(line).arg(name));
            ++n.added;
        } catch (const automation::AutomationError& e) {
            if (n.firstUnconverted == 0) n.firstUnconverted = lineNumber;
            skip(lineNumber, e.description());
        }
    }
    if (n.added == 0 && n.skipped == 0 && n.stop.isEmpty()) n.firstSkip = QStringLiteral("the file has no data lines");
    return n;
}

QString ImportReport(const QString& csvPath, const ImportCount& n) {
    const QString file = files::DisplayPath(QDir::toNativeSeparators(csvPath));
    if (!n.error.isEmpty()) return QStringLiteral("%1: 0 points: %2").arg(file, n.error);
    QString msg = QStringLiteral("%1: %2 points (x from %3, y from %4)").arg(file).arg(n.added).arg(n.xColumn, n.yColumn);
    if (n.skipped)
        msg += QStringLiteral(", %1 lines without usable coordinates (first at %2)").arg(n.skipped).arg(n.firstSkip);
    else if (n.added == 0 && n.stop.isEmpty())
        msg += QStringLiteral(": %1").arg(n.firstSkip);
    if (!n.stop.isEmpty()) msg += QStringLiteral("; not complete: %1; no later line is read").arg(n.stop);
    return msg;
}

QString FirstUnconvertedLine(const QString& csvPath, const ImportCount& n) {
    return n.firstUnconverted ? QStringLiteral("line %1 of %2").arg(n.firstUnconverted).arg(QFileInfo(csvPath).fileName())
                              : QString();
}

QString ExportPng(const MapCanvas& canvas, const QString& path) {
    QImageWriter w(path, "png");
    if (!w.write(canvas.RenderImage())) return QStringLiteral("Cannot write %1: %2").arg(path, w.errorString());
    return {};
}

} // namespace zz::maphost
