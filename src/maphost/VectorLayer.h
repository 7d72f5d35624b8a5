#pragma once
// Background layers read from vector sources with GDAL/OGR and kept in the
// map's coordinate system (library KxMapController, no widgets).
//
// A source is any file GDAL reads as vector data (Shapefile, GeoPackage,
// GeoJSON, TopoJSON, FlatGeobuf, KML, GML, ...). Each of its layers, or the one
// named, is read once: every vertex is converted with PROJ from the layer's own
// system to the map's when the source is read, so drawing never converts.
// Geographic systems take longitude as x, latitude as y (the order maps use,
// whatever order the system's definition gives its axes).
#include <memory>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace zz::maphost {

// One run of vertices: a polygon's ring (outer or a hole: drawn with the
// odd-even rule), a line string, or a point.
enum class RunKind : std::uint8_t { Ring, Line, Point };
struct VertexRun {
    std::uint32_t start = 0; // index into VectorLayerData::xy
    std::uint32_t count = 0;
    RunKind kind = RunKind::Ring;
    std::uint32_t feature = 0; // the feature it is part of, counted from 0 over the features kept
};

struct VectorLayerData {
    QString sourcePath;  // as given
    QString layerName;   // GDAL's name of the layer in the source
    QString layerCrs;    // the layer's own system ("EPSG:4326" or its WKT); empty: it has none
    bool crsAssumed = false; // the layer had no system and was taken to be in `assumedCrs`
    QString assumedCrs;
    QString mapCrs;      // the system `xy` is in; empty: plain x/y (the layer's numbers as they are)
    std::vector<QPointF> xy; // map coordinates of every vertex kept
    std::vector<VertexRun> runs;
    int features = 0;    // features with a geometry that was kept
    int polygons = 0, lines = 0, points = 0; // features by kind of geometry
    int droppedVertices = 0; // vertices PROJ could not convert to the map's system
    QRectF extent;       // of `xy`; empty when there is none
};
using VectorLayerPtr = std::shared_ptr<const VectorLayerData>;

// What reading a source gave. `error` set: nothing was read (the source
// cannot be opened, has no layer of that name, or no vector layer). Layers
// without a known system and no `assumeCrs` are not read: their names are in
// `withoutSystem` with a message each in `notices`, so the caller can offer to
// assume the map's and read them again with `assumeCrs` and `layerName`.
struct VectorReadResult {
    std::vector<VectorLayerPtr> layers;
    QStringList withoutSystem;
    QStringList notices; // one sentence each: layers not read, vertices dropped
    QString error;
};

// Reads `path` (every layer, or the one `layerName` names) into `mapCrs`
// (an authority code or PROJ string as the map controller takes; empty: plain
// x/y, no conversion). `assumeCrs` is the system given to layers that have
// none (empty: they are not read). Never throws; a damaged file gives an
// error or the features GDAL could read, never a crash. On a plain x/y map
// (empty `mapCrs`) nothing is converted: a layer without a system is read as
// it is, and a layer with one is read in its own coordinates with a notice
// that says so.
VectorReadResult ReadVectorSource(const QString& path, const QString& layerName, const QString& mapCrs,
                                  const QString& assumeCrs = {});

// The main body of `layers`: the extent a first view shows when there are
// no points, leaving out outlying parts that hold few of the features (the
// Pacific territories and Alaska beside the lower 48 states, an island far
// off a country's coast). The parts (rings, lines, points) are gathered into
// groups whose boxes touch or lie within about 1/256 of the whole extent of
// each other; each feature counts in the group of its largest part (by
// area, else by box); the groups that hold at least a quarter as many
// features as the largest are kept, and the result is the box of their parts.
// So a world map keeps every continent with many countries, and a map of one
// group is its whole extent. None when the layers have no parts.
std::optional<QRectF> MainBody(const std::vector<const VectorLayerData*>& layers);

// "FILE" or "FILE:LAYER" as the command line takes it: the whole text when
// such a file exists, else split at its last ':' (not a drive's). The layer's
// name is empty when not given.
std::pair<QString, QString> SplitLayerArgument(const QString& text);

// The message for a layer that lies wholly outside `mapExtent` (map
// coordinates); the empty text when it overlaps or either extent is empty.
QString OverlapNotice(const VectorLayerData& layer, const QRectF& mapExtent);

// The extent of the layer's rings that hold one of `points` or more (a
// country's outline around a river's samples), each ring whole; none when
// no ring holds any.
std::optional<QRectF> ExtentAround(const VectorLayerData& layer, const std::vector<QPointF>& points);

} // namespace zz::maphost
