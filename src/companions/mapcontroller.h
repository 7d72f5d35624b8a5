#pragma once
// Contract of the host's map controller (library KxMapController).
#include <cstdint>
#include <optional>

#include "platform/automation/variant.h"

namespace zz::companions {

inline const QString kMapControllerIid = QStringLiteral("{10007F5A-B256-41AF-8214-D37F3A429FEB}");

// The key of the table note (dao::TableDef::Note) in which the import keeps
// the map coordinate system that a data source's dX and dY were computed in.
inline const QString kMapSystemNote = QStringLiteral("MapCoordinateSystem");
// The key of the table note that names the file a data source was imported
// from (its name only, without the folder), for a credit line.
inline const QString kSourceFileNote = QStringLiteral("SourceFile");

class IMapController : public automation::Object {
public:
    // Source x, y to map coordinates in xOut, yOut. Raises an AutomationError
    // when the point cannot be converted (the outputs are then untouched).
    virtual std::int16_t ConvertCoordinates(double x, double y, double& xOut, double& yOut) = 0;
    // A distance in twips on screen, in map units at the current scale.
    virtual double ConvertDistance(double twips) = 0;
    // A click position as the host passes it to DispAttributes, as a point
    // object (see tracking.h) in the events' coordinates.
    virtual automation::Ref<automation::Object> ClickToMapPoint(float x, float y) = 0;
    virtual automation::Variant HighlightShape(const automation::Ref<automation::Object>& shape, std::int16_t n) = 0;

    // Our addition to the contract: the coordinate system of the map
    // coordinates that ConvertCoordinates gives, as the host names it (an
    // authority code or a PROJ string; the empty text for plain x/y, no
    // conversion), or none when the controller does not say. The import keeps
    // it with the data source, so the host can tell when its map has changed
    // system since.
    virtual std::optional<QString> MapCoordinateSystem() { return std::nullopt; }

    // Our addition to the contract: takes away what HighlightShape shows
    // (the identify is over: its list was closed, or identify turned off).
    // A controller that shows nothing lasting ignores it.
    virtual void ClearHighlight() {}

    // Our addition to the contract: where the points that ConvertCoordinates
    // is given next come from, so that a controller that reports the points it
    // could not convert can name them by the file's line. An import tells the
    // file's name (without its folder) once before its first point and the
    // empty text after its last; before each point's ConvertCoordinates it
    // tells that point's line in the file (from 1, the header line 1,
    // physical lines as the file holds them), or 0 for a point of no line.
    // An integer per point: telling costs nothing beside the conversion. A
    // controller that does not report failures ignores both.
    virtual void ConvertingFile(const QString& fileName) { (void)fileName; }
    virtual void ConvertingLine(std::int64_t line) { (void)line; }
};

} // namespace zz::companions
