#include "maphost/app/SourceSystems.h"

#include <cmath>

#include <QFileInfo>

#include "companions/mapcontroller.h"
#include "maphost/MapController.h"
#include "platform/dao/dao.h"

namespace zz::maphost {

namespace {

// The tool's tag: "source,record,field", source 0 to 4, record from 0.
struct ToolTag {
    int source = -1;
    int record = -1;
};

std::optional<ToolTag> ParseTag(const QString& tag) {
    const QStringList parts = tag.split(u',');
    if (parts.size() < 3) return std::nullopt;
    bool okS = false, okR = false;
    const int s = parts[0].toInt(&okS), r = parts[1].toInt(&okR);
    if (!okS || !okR || s < 0 || s > 4 || r < 0) return std::nullopt;
    return ToolTag{s, r};
}

bool Near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a)); }

QString Described(const QString& crs) {
    if (crs.trimmed().isEmpty()) return QStringLiteral("plain x/y (no coordinate system)");
    try {
        return QStringLiteral("%1 (%2)").arg(crs, MapController::CrsName(crs));
    } catch (const automation::AutomationError&) {
        return crs;
    }
}

} // namespace

std::optional<int> ToolSourceIndex(const QString& tag) {
    const auto t = ParseTag(tag);
    return t ? std::optional<int>(t->source) : std::nullopt;
}

std::optional<int> ToolSourceIndex(const EventRecord& event) {
    // A tag kept as parts is read from them: the same answer as its text gives.
    if (const auto parts = event.ToolTag())
        return parts->source >= 0 && parts->source <= 4 && parts->record <= INT32_MAX ? std::optional<int>(parts->source)
                                                                                         : std::nullopt;
    return ToolSourceIndex(event.Tag());
}

std::optional<SourceSystem> MappedSource(const QString& databasePath, const EventRecord& event) {
    const auto tag = ParseTag(event.Tag());
    if (!tag || !QFileInfo::exists(databasePath)) return std::nullopt;
    try {
        const Ref<dao::Database> db = dao::OpenDatabase(databasePath, false, true);
        const Ref<dao::TableDefs> defs = db->TableDefs();
        int place = -1;
        for (std::int16_t i = 0; i < defs->Count(); ++i) {
            const Ref<dao::TableDef> def = defs->Item(i);
            if (def->Attributes() != 0 || ++place != tag->source) continue;
            // The tool's recordset runs in key order; record k is the k-th row.
            const Ref<dao::Recordset> rs = db->OpenRecordset(
                QStringLiteral("SELECT \"dX\", \"dY\" FROM %1 ORDER BY rowid LIMIT 1 OFFSET %2")
                    .arg(dao::QuoteIdentifier(def->Name()))
                    .arg(tag->record));
            if (rs->EOF()) return std::nullopt;
            const Variant x = rs->Value(0), y = rs->Value(1);
            if (x.IsNull() || y.IsNull() || !Near(x.ToR8(), event.x) || !Near(y.ToR8(), event.y)) return std::nullopt;
            return SourceSystem{def->Name(), def->Note(companions::kMapSystemNote)};
        }
    } catch (const automation::AutomationError&) {
        // A database the host cannot read says nothing either way.
    }
    return std::nullopt;
}

QString ConversionNotice(const ConversionFailures& f, const QString& where) {
    if (f.failed == 0) return {};
    // No system has longitudes and latitudes far beyond a turn: such values
    // are lengths, most often a projected system's metres.
    const bool notDegrees = std::abs(f.x) > 360 || std::abs(f.y) > 180;
    const QString cause =
        notDegrees
            ? QStringLiteral("These look like metres, not degrees: the file's coordinates are probably in a projected "
                             "system, not in %1.").arg(f.from)
            : QStringLiteral("The file's coordinates are probably not in %1.").arg(f.from);
    // One point is "it", at its place; of several, the first is shown.
    const bool one = f.failed == 1;
    return QStringLiteral("%1 of %2 points could not be converted from %3 to %4, so %10 on the map. "
                          "%11 x %5, y %6%7: %8.\n\n%9 Give the system of the file's coordinates as the "
                          "coordinates of imported files (--source-crs, or File > Settings) and import the file again.")
        .arg(f.failed)
        .arg(f.tried)
        .arg(Described(f.from), Described(f.to))
        .arg(f.x, 0, 'g', 15)
        .arg(f.y, 0, 'g', 15)
        .arg(QStringLiteral(" (%1)").arg(!where.isEmpty() ? where
                                         : f.line > 0     ? QStringLiteral("line %1 of %2").arg(f.line).arg(f.file)
                                                          : QStringLiteral("point %1 of the import").arg(f.firstOrdinal)),
             f.reason, cause)
        .arg(one ? QStringLiteral("it is not") : QStringLiteral("they are not"),
             one ? QStringLiteral("It is at") : QStringLiteral("The first is at"));
}

std::optional<QString> ImportedFileOf(const QString& databasePath, const QString& table) {
    if (table.isEmpty() || !QFileInfo::exists(databasePath)) return std::nullopt;
    try {
        const Ref<dao::Database> db = dao::OpenDatabase(databasePath, false, true);
        const Ref<dao::TableDefs> defs = db->TableDefs();
        for (std::int16_t i = 0; i < defs->Count(); ++i) {
            const Ref<dao::TableDef> def = defs->Item(i);
            if (def->Attributes() != 0 || def->Name() != table) continue;
            const std::optional<QString> file = def->Note(companions::kSourceFileNote);
            return file && !file->trimmed().isEmpty() ? file : std::nullopt;
        }
    } catch (const automation::AutomationError&) {
        // A database the host cannot read names no file.
    }
    return std::nullopt;
}

QString MisplacementNotice(const SourceSystem& source, const QString& mapCrs) {
    const QString recorded = source.mapCrs.value_or(QString());
    const QString option = recorded.trimmed().isEmpty() ? QStringLiteral("--map-crs \"\"")
                                                        : QStringLiteral("--map-crs \"%1\"").arg(recorded);
    return QStringLiteral(
               "The points of the data source \"%1\" are not where they belong: its map coordinates were "
               "computed for %2 when it was imported, and the map now uses %3.\n\n"
               "To fix it, import the file again under the map's system (Delete the data source in the "
               "mapping tool, then Add it), or start the host with the system it was imported under:\n"
               "    maphost %4")
        .arg(source.name, Described(recorded), Described(mapCrs), option);
}

} // namespace zz::maphost
