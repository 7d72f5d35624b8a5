#pragma once
// The host's own quick look at a CSV file, without the mapping tool: one event
// per data line at the first two columns, converted with the map controller.
// The tool's import and legends are in the component; this is for checking a
// file and the coordinate settings, and for headless pictures.
#include <QString>

#include "maphost/MapController.h"

namespace zz::maphost {

struct ImportCount {
    int added = 0;
    int skipped = 0; // lines whose x, y are not numbers or cannot be converted
    QString error;   // set when the file cannot be read
};

// Symbol index of the host's own points: past the tool's 40 symbols, so the
// tool's symbol settings never recolour them (when the tool sets 40 symbols,
// they draw with the default style, which is what this symbol starts with).
// Their tags begin with -1, which no data source index of the tool matches,
// so the tool's removals leave them.
inline constexpr std::int32_t kHostSymbol = 40;

ImportCount ImportPoints(TrackingLayer& layer, MapController& controller, const QString& csvPath);

// Writes the canvas's current view to a PNG file; the empty text on success,
// otherwise why it failed.
QString ExportPng(const MapCanvas& canvas, const QString& path);

} // namespace zz::maphost
