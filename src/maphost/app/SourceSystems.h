#pragma once
// No silent misplacement: the tool's import keeps, with each data source, the
// map coordinate system its dX and dY were computed in (the table note
// companions::kMapSystemNote). When the tool places the points of a data
// source on a map of another system, the host tells the user.
//
// The host reaches the tool only through the Mapping object, so it learns
// which data source was mapped from what the tool leaves on the host's own
// tracking layer: event tags "source index,record,field". The source index is
// the data source's place in the tool's list, which is the plain tables of
// the mapping database in enumeration order; the host reads that database
// itself, read-only, and takes the table at that place only when the
// record's stored dX, dY are where the event is, so a list that changed
// meanwhile names no wrong source.
#include <optional>

#include <QString>

#include "maphost/MapController.h"
#include "maphost/TrackingLayer.h"

namespace zz::maphost {

struct SourceSystem {
    QString name;                  // the data source (table) name
    std::optional<QString> mapCrs; // as recorded at its import; none: no record
};

// The data source whose points the tool placed as `event` (tag
// "index,record,field"), read from the mapping database at `databasePath`;
// none when the tag is not the tool's, the database cannot be read, or the
// table at that place does not hold the event's position at that record.
std::optional<SourceSystem> MappedSource(const QString& databasePath, const EventRecord& event);

// The name of the file the data source `table` was imported from, as the
// tool's import recorded it in the mapping database at `databasePath`; none
// when the database cannot be read, has no such table, or recorded no file
// (a data source imported before the tool kept it).
std::optional<QString> ImportedFileOf(const QString& databasePath, const QString& table);

// The notice for points of `source`, recorded under another system than the
// map's `mapCrs`: both systems by their definition and PROJ's name, and the
// two ways to fix it.
QString MisplacementNotice(const SourceSystem& source, const QString& mapCrs);

// The one notice for points an import or Show points could not place: how
// many of how many, from which system to which, the first of them (`where`:
// its line and file, e.g. "line 2 of meuse.csv": `where` when given, else the
// file and line its caller told the controller, else its place among the
// calls, "point N of the import") with its values and PROJ's reason, and the
// likely cause. Empty when nothing failed.
QString ConversionNotice(const ConversionFailures& failures, const QString& where = {});

// The tool's data source index of an event's tag, none for other events.
std::optional<int> ToolSourceIndex(const QString& tag);
std::optional<int> ToolSourceIndex(const EventRecord& event); // the same, read from the layer's parts when it keeps them

} // namespace zz::maphost
