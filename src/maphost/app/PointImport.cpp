#include "maphost/app/PointImport.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTextStream>

namespace zz::maphost {

ImportCount ImportPoints(TrackingLayer& layer, MapController& controller, const QString& csvPath) {
    ImportCount n;
    QFile f(csvPath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        n.error = QStringLiteral("Cannot read %1: %2").arg(csvPath, f.errorString());
        return n;
    }
    if (layer.SymbolCount() <= kHostSymbol) layer.SetSymbolCount(kHostSymbol + 1);
    const QString name = QFileInfo(csvPath).completeBaseName();
    QTextStream in(&f);
    in.readLine(); // header
    for (int line = 0; !in.atEnd(); ++line) {
        const QStringList v = in.readLine().split(u',');
        bool okX = false, okY = false;
        const double x = v.value(0).trimmed().toDouble(&okX), y = v.value(1).trimmed().toDouble(&okY);
        if (!okX || !okY) {
            ++n.skipped;
            continue;
        }
        double mx = 0, my = 0;
        try {
            controller.ConvertCoordinates(x, y, mx, my);
            layer.AddEvent(mx, my, kHostSymbol, QStringLiteral("-1,%1,%2").arg(line).arg(name));
            ++n.added;
        } catch (const automation::AutomationError&) {
            ++n.skipped;
        }
    }
    return n;
}

QString ExportPng(const MapCanvas& canvas, const QString& path) {
    QImageWriter w(path, "png");
    if (!w.write(canvas.RenderImage())) return QStringLiteral("Cannot write %1: %2").arg(path, w.errorString());
    return {};
}

} // namespace zz::maphost
