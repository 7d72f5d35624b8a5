// The host window's background layers, its own points files, the layers
// panel, and the map remembered across runs (see HostWindow.h).
#include <QAction>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>

#include "maphost/app/HeadlessMap.h"
#include "maphost/app/HostWindow.h"
#include "maphost/app/LayersPanel.h"

namespace zz::maphost {

namespace {

// Colours of the host's points files in turn (0x00BBGGRR): the first is the
// default symbol's blue, so a single file looks as it always did.
constexpr std::int32_t kPointsColours[] = {0x00A05000, 0x000080E0, 0x00409020, 0x00902080, 0x00206090, 0x00808000};
// Read with the same index as the fill colours above, though each table is wrapped by its own
// length. Both have six entries; a colour added to only one would pair the later files with the
// wrong outline.
constexpr std::int32_t kPointsOutlines[] = {0x00402000, 0x00003060, 0x00104008, 0x00400838, 0x00082840, 0x00383800};

// HexArgb keeps the alpha, as "#AARRGGBB", which is a form the QColor constructor in ApplyMap
// reads back. The plain name() would drop the transparency of a fill on its way through a saved
// map.
QString ColourText(const QColor& c) { return c.name(QColor::HexArgb); }

} // namespace

// Joins the error, the count and the notices in that order, so an error can stand beside layers
// that were added all the same. Two layers and one notice give "2 background layers added. " and
// the notice; a report with nothing in it gives an empty string.
QString HostWindow::LayerReport::Text() const {
    QStringList parts;
    if (!error.isEmpty()) parts << error;
    if (added > 0) parts << (added == 1 ? QStringLiteral("1 background layer added") : QStringLiteral("%1 background layers added").arg(added));
    parts << notices;
    return parts.join(QStringLiteral(". "));
}

void HostWindow::SetUpLayers(QMenu* file, QMenu* view) {
    // The canvas gets the address of the same collection that the methods below fill and clear, so
    // the collection has to outlive the canvas's use of it.
    m_canvas->SetBackgroundLayers(&m_background);
    auto* add = new QAction(QStringLiteral("Add &layer..."), this);
    add->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    connect(add, &QAction::triggered, this, &HostWindow::AddLayerFromMenu);
    auto* open = new QAction(QStringLiteral("&Open map..."), this);
    connect(open, &QAction::triggered, this, &HostWindow::OpenMapFromMenu);
    auto* save = new QAction(QStringLiteral("Save &map..."), this);
    connect(save, &QAction::triggered, this, &HostWindow::SaveMapFromMenu);
    const auto actions = file->actions();
    // The three actions go in after the menu's first entry. With fewer than two entries there is
    // nothing to insert before, and a null action makes insertActions append them at the end.
    QAction* before = actions.size() > 1 ? actions[1] : nullptr;
    file->insertActions(before, {add, open, save});
    m_panel = new LayersPanel(*this);
    addDockWidget(Qt::LeftDockWidgetArea, m_panel);
    // The map keeps its whole width until there are layers to list: the panel
    // opens with the first background layer, or from the View menu.
    m_panel->hide();
    // Runs on each change of the layers, but m_panelOpened lets it open the panel only once: a
    // user who closes the panel does not get it back with the next layer. Opening it from the View
    // menu does not set the flag, so the first layer still sizes it.
    m_showPanel = m_background.Changed.Connect([this] {
        if (m_background.Count() > 0 && !m_panelOpened) {
            m_panelOpened = true;
            m_panel->show();
            // Wide enough for its rows ("states (boundaries.gpkg) (56 features)"),
            // up to two fifths of the window: the map keeps the rest.
            QTreeWidget* tree = m_panel->Tree();
            tree->resizeColumnToContents(0);
            // The column's content alone is not enough: the frame takes room on both sides, and a
            // vertical scroll bar would otherwise cover the ends of the rows.
            const int rows = tree->columnWidth(0) + 2 * tree->frameWidth() + tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            // The upper bound is at least the panel's present width, because std::clamp needs its
            // low bound not above its high one. In a window 1000 wide with a panel of 200, rows of
            // 350 give 350 and rows of 600 give 400; a panel already 450 wide stays at 450.
            resizeDocks({m_panel}, {std::clamp(rows, m_panel->width(), std::max(m_panel->width(), width() * 2 / 5))}, Qt::Horizontal);
        }
    });
    view->addSeparator();
    view->addAction(m_panel->toggleViewAction());
    // The action takes its text from the dock's window title, so the menu wording with its
    // shortcut letter is set on the action itself.
    m_panel->toggleViewAction()->setText(QStringLiteral("&Layers panel"));
}

// Reads the source into the map's system and adds every layer the read gave, even when it also
// reported an error. The remembered flag travels with each layer and decides in LayersJson whether
// the next run gets it back.
HostWindow::LayerReport HostWindow::AddLayerSource(const QString& path, const QString& layerName,
                                                   const QString& assumeCrs, bool remembered) {
    LayerReport report;
    const VectorReadResult r = ReadVectorSource(path, layerName, m_settings.mapCrs, assumeCrs);
    report.error = r.error;
    report.notices = r.notices;
    report.withoutSystem = r.withoutSystem;
    // Taken once, before the loop, so the layers of one file are compared with what the map held
    // earlier and not with each other. The points' extent comes first, the background's stands in
    // for it, and on an empty map no overlap is checked.
    const std::optional<QRectF> mapExtent = m_layer->Extent() ? m_layer->Extent() : m_background.Extent();
    for (const VectorLayerPtr& l : r.layers) {
        if (mapExtent)
            if (QString why = OverlapNotice(*l, *mapExtent); !why.isEmpty()) report.notices << why;
        m_background.Add(l, std::nullopt, true, remembered);
        ++report.added;
    }
    return report;
}

void HostWindow::AddLayerFromMenu() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Add layer"), LastOpenFolder(),
        QStringLiteral("Vector data (*.gpkg *.shp *.geojson *.json *.topojson *.fgb *.kml *.gml *.gpx *.sqlite *.tab *.mif);;All files (*)"),
        nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    // Kept before the file is read, so the next dialog starts in this folder even if the file
    // turns out to be unusable.
    KeepOpenFolder(QFileInfo(path).absolutePath());
    LayerReport report = AddLayerSource(path);
    // The question makes sense only when the map has a system to lend; without one the notices are
    // simply shown below.
    if (!report.withoutSystem.isEmpty() && !m_settings.mapCrs.isEmpty()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Add layer"),
            QStringLiteral("%1 has no coordinate system for %2. Take it to be in the map's system (%3)?")
                .arg(QFileInfo(path).fileName(), report.withoutSystem.join(QStringLiteral(", ")), m_settings.mapCrs));
        if (answer == QMessageBox::Yes) {
            for (const QString& name : report.withoutSystem) {
                // Reads just the named layer, this time with the map's system assumed. Reading the
                // whole file again would add a second copy of the layers that the first call had
                // already placed.
                const LayerReport again = AddLayerSource(path, name, m_settings.mapCrs);
                report.added += again.added;
                report.notices << again.notices;
            }
            // These notices have been answered by the user's Yes. They are found by their wording,
            // so this phrase has to agree with the one used where the notices are written.
            report.notices.removeIf([](const QString& n) { return n.contains(QStringLiteral("has no coordinate system")); });
        }
    }
    const QString text = report.Text();
    statusBar()->showMessage(text, 10000);
    // A plain success stays in the status bar; the box is for a read that failed, added nothing or
    // left something to tell.
    if (!report.error.isEmpty() || report.added == 0 || !report.notices.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Add layer"), text);
}

// Reads each layer from its source file again in the present map system, so m_settings.mapCrs has
// to be changed before the call. Starting from the file means that no rounding builds up from one
// system to the next. A layer whose file can no longer be read drops out of the map, and its error
// goes to the status bar.
void HostWindow::ReprojectLayers() {
    // A copy and not a reference: the loop still needs the paths, styles and flags after Clear has
    // emptied the collection.
    const std::vector<BackgroundLayer> old = m_background.Layers();
    if (old.empty()) return;
    m_background.Clear();
    QStringList notices;
    for (const BackgroundLayer& l : old) {
        const VectorReadResult r =
            ReadVectorSource(l.data->sourcePath, l.data->layerName, m_settings.mapCrs, l.data->assumedCrs);
        if (!r.error.isEmpty()) notices << r.error;
        notices << r.notices;
        // Style, visibility and the remembered flag are handed over in the old order, so the map
        // looks the same apart from its system.
        for (const VectorLayerPtr& d : r.layers) m_background.Add(d, l.style, l.visible, l.remembered);
    }
    if (!notices.isEmpty()) statusBar()->showMessage(notices.join(QStringLiteral(". ")), 10000);
}

// Gives the file a symbol of its own, styles that symbol and then imports the points with it. The
// symbol is what later ties a file to its points and colour.
ImportCount HostWindow::ImportPointsFile(const QString& csvPath, const PointColumns& columns) {
    // The next symbol past those of the files shown, so each file has its colour.
    std::int32_t symbol = kHostSymbol;
    // One past the highest symbol in use, so gaps left by removed files are not filled. With files
    // at kHostSymbol and kHostSymbol + 2, the new one gets kHostSymbol + 3, and k is 3, the fourth
    // colour. The seventh symbol, k = 6, wraps round to the first colour.
    for (const PointsFile& f : m_pointsFiles) symbol = std::max(symbol, f.symbol + 1);
    const std::size_t k = static_cast<std::size_t>(symbol - kHostSymbol);
    // Symbols are numbered from 0, so symbol s exists only once the count is at least s + 1; this
    // has to come before SymbolAt. The count is only raised here, not lowered.
    if (m_layer->SymbolCount() <= symbol) m_layer->SetSymbolCount(static_cast<std::int16_t>(symbol + 1));
    SymbolStyle style;
    style.color = kPointsColours[k % std::size(kPointsColours)];
    style.secondColor = kPointsOutlines[k % std::size(kPointsOutlines)];
    m_layer->SymbolAt(symbol)->SetStyle(style);
    const ImportCount n = ImportPoints(*m_layer, *m_controller, csvPath, columns, symbol);
    // A file that gave no points is not listed, which leaves its symbol free for the next import.
    if (n.added > 0) m_pointsFiles.push_back({csvPath, columns, symbol, n.added, true});
    if (m_panel) m_panel->Refresh();
    return n;
}

// Takes all host points out of the layer and imports the visible files again in list order.
// Callers change m_pointsFiles first and then call this. The files are read from disk each time,
// so edits made to them since then show up as well.
void HostWindow::RebuildHostPoints() {
    // The indices are gathered before anything is removed, so the list is not changed while it is
    // being walked.
    std::vector<std::int32_t> doomed;
    const auto& events = m_layer->Events();
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].symbol >= kHostSymbol) doomed.push_back(static_cast<std::int32_t>(i));
    // From the last down: the removals are marked and compacted in one pass.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) m_layer->RemoveEvent(*it);
    // The count is taken anew from each import; a hidden file is skipped and keeps the count from
    // its last one.
    for (PointsFile& f : m_pointsFiles)
        if (f.visible) f.added = ImportPoints(*m_layer, *m_controller, f.path, f.columns, f.symbol).added;
    if (m_panel) m_panel->Refresh();
}

void HostWindow::SetPointsFileVisible(int index, bool visible) {
    // Setting the state a file already has returns here too, which spares reading all the visible
    // files again for nothing.
    if (index < 0 || index >= static_cast<int>(m_pointsFiles.size()) || m_pointsFiles[index].visible == visible) return;
    m_pointsFiles[index].visible = visible;
    RebuildHostPoints();
}

// The other files keep their symbols, and with them their colours, when one is taken out of the
// list.
void HostWindow::RemovePointsFile(int index) {
    if (index < 0 || index >= static_cast<int>(m_pointsFiles.size())) return;
    m_pointsFiles.erase(m_pointsFiles.begin() + index);
    RebuildHostPoints();
}

// Here "to" is the place the file has after the move. With A, B, C, moving 0 to 2 erases A,
// leaving B, C, and inserts it at the end: B, C, A. The range check against the old size is
// enough, since inserting at n - 1 in the shortened list is its end.
void HostWindow::MovePointsFile(int from, int to) {
    const int n = static_cast<int>(m_pointsFiles.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    PointsFile f = std::move(m_pointsFiles[from]);
    m_pointsFiles.erase(m_pointsFiles.begin() + from);
    m_pointsFiles.insert(m_pointsFiles.begin() + to, std::move(f));
    RebuildHostPoints();
}

// The choice is kept by the source's name and not its index, so it still fits when the sources
// come in another order or in a later run.
void HostWindow::SetSourceVisible(int index, bool visible) {
    if (index < 0 || index >= PointTally::kSources) return;
    const QString name = SourceNameAt(index);
    // Removed first in both cases, so hiding a source twice leaves a single entry.
    m_hiddenSources.removeAll(name);
    if (!visible) m_hiddenSources << name;
    ApplyHiddenSources();
    m_canvas->Refit(); // the legend lost or gained a box: the fit around it changes
}

// Asks only for the source's first symbol: ApplyHiddenSources hides or shows the whole block of a
// source at once, so one symbol speaks for the rest.
bool HostWindow::SourceVisible(int index) const {
    return !m_canvas->Hidden().Hides(index * PointTally::kSymbolsPerSource);
}

// Tries the tool's own name, then the one given through SetSourceNames, then the last name seen
// for this index, and at last a numbered one counted from 1: index 0 becomes "Data source 1".
QString HostWindow::SourceNameAt(int index) const {
    if (index < 0 || index >= PointTally::kSources) return {};
    QString name = ToolSourceName(index);
    if (name.isEmpty() && static_cast<std::size_t>(index) < m_sourceNames.size()) name = m_sourceNames[static_cast<std::size_t>(index)];
    // Remembering the last name lets a source whose name is missing for a while still match its
    // entry in m_hiddenSources. Without it the source would turn into "Data source N" and come
    // back into view.
    QString& seen = m_seenNames[static_cast<std::size_t>(index)];
    if (!name.isEmpty()) seen = name;
    return seen.isEmpty() ? QStringLiteral("Data source %1").arg(index + 1) : seen;
}

// Turns the hidden names into symbol ranges, where source s owns kSymbolsPerSource symbols from s
// * kSymbolsPerSource on. It has to run again after the names or the hidden list change. Sources
// that share a name are hidden together.
void HostWindow::ApplyHiddenSources() {
    // Starts from the canvas's present set, so symbols outside the sources' ranges keep their
    // state.
    HiddenSymbols hidden = m_canvas->Hidden();
    for (int s = 0; s < PointTally::kSources; ++s)
        hidden.Set(s * PointTally::kSymbolsPerSource, PointTally::kSymbolsPerSource, m_hiddenSources.contains(SourceNameAt(s)));
    m_canvas->SetHiddenSymbols(std::move(hidden));
    UpdateStatus(); // the count of points shown
    // Queued: a tick in the panel calls here from its item's change, and
    // Refresh deletes the items.
    if (m_panel) QMetaObject::invokeMethod(m_panel, &LayersPanel::Refresh, Qt::QueuedConnection);
}

// Drawing, fitting and the credit line all take their sources from here, so the room kept for the
// legend matches the boxes that are drawn.
std::vector<LegendSource> HostWindow::ShownLegend() const {
    std::vector<LegendSource> shown;
    for (const LegendSource& s : m_legend->Current())
        if (SourceVisible(s.index)) shown.push_back(s);
    return shown;
}

void HostWindow::ZoomToLayer(int index) {
    if (index < 0 || index >= m_background.Count()) return;
    const VectorLayerData& d = *m_background.Layers()[static_cast<std::size_t>(index)].data;
    // A layer without runs has no shape to fit, so the view stays where it is.
    if (d.runs.empty()) return;
    const ViewTransform fitted = m_canvas->View().Fitted(d.extent);
    m_canvas->SetView(fitted.center, fitted.unitsPerPixel);
}

// With no name given, the picture fits the shown points, else the background, else the points that
// are hidden. With a name, it takes in the shown points and the matching layers. The reason is
// written only for a name that matches nothing; WriteMap relies on this to tell a wrong name from
// a map with nothing to fit.
std::optional<QRectF> HostWindow::PictureExtent(const QString& around, QString* why) const {
    const std::optional<QRectF> points = m_layer->ShownExtent();
    if (around.isEmpty()) {
        if (points) return points;
        const std::optional<QRectF> body = m_background.MainExtent();
        return body ? body : m_layer->Extent(); // only hidden points: the picture of where they are
    }
    const std::vector<int> named = m_background.Named(around);
    if (named.empty()) {
        QStringList names;
        for (const BackgroundLayer& l : m_background.Layers()) names << l.data->layerName;
        if (why)
            *why = names.isEmpty() ? QStringLiteral("No background layer \"%1\" to fit the picture around: the map has no background layers").arg(around)
                                   : QStringLiteral("No background layer \"%1\" to fit the picture around (the map's layers: %2)")
                                         .arg(around, names.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    std::optional<QRectF> extent = points;
    // Up to 64 of the points, spread over the layer's order: enough to find
    // every polygon a cluster of them lies in, cheap for a million.
    std::vector<QPointF> sample;
    // The step is rounded down and is at least 1, which also avoids a step of 0 in a small layer.
    // Up to 127 points are sampled whole; 1,000 points give a step of 15 and the indices 0, 15 and
    // so on to 990.
    const std::size_t n = m_layer->EventCount(), step = std::max<std::size_t>(1, n / 64);
    for (std::size_t k = 0; k < n; k += step) sample.emplace_back(m_layer->Xs()[k], m_layer->Ys()[k]);
    for (int i : named) {
        const VectorLayerData& d = *m_background.Layers()[static_cast<std::size_t>(i)].data;
        // No points: the layer whole; points: the polygons around them.
        const std::optional<QRectF> part = points ? ExtentAround(d, sample)
                                                  : (d.runs.empty() ? std::nullopt : std::optional<QRectF>(d.extent));
        // The extent only grows from the points' own, so no shown point falls outside it. Without
        // points, the first layer that has a part starts it.
        if (part) extent = extent ? extent->united(*part) : *part;
    }
    return extent;
}

// Shared by RestoreMap and OpenMapFile. It adds to the layers present, so a caller that wants to
// replace them clears first. It sets viewRestored only to true, so the caller has to start it at
// false. The returned text is empty when there is nothing to report.
QString HostWindow::ApplyMap(const QJsonArray& layers, const QJsonObject& view, bool* viewRestored, QStringList& missing) {
    QStringList failed;
    for (const QJsonValue& v : layers) {
        const QJsonObject o = v.toObject();
        const QString path = o.value(u"path").toString();
        // An entry that is not an object reads as an empty one and is skipped here as well.
        if (path.isEmpty()) continue;
        if (!QFileInfo::exists(path)) {
            missing << path;
            continue;
        }
        const VectorReadResult r = ReadVectorSource(path, o.value(u"layer").toString(), m_settings.mapCrs,
                                                    o.value(u"assumedCrs").toString());
        if (!r.error.isEmpty()) failed << r.error;
        failed << r.notices;
        // The default is chosen by the number of layers already there, and stored values then
        // replace parts of it. An invalid or absent colour leaves the default one in place. If an
        // entry yields several layers, they share this style.
        LayerStyle style = DefaultLayerStyle(m_background.Count());
        if (QColor c(o.value(u"fill").toString()); c.isValid()) style.fill = c;
        if (QColor c(o.value(u"outline").toString()); c.isValid()) style.outline = c;
        // An absent opacity means fully opaque. Values out of range are pulled in, not refused: an
        // opacity of 1.7 becomes 1, an outline width of 35 becomes 20.
        style.opacity = std::clamp(o.value(u"opacity").toDouble(1), 0.0, 1.0);
        style.outlineWidth = std::clamp(o.value(u"outlineWidth").toDouble(style.outlineWidth), 0.0, 20.0);
        for (const VectorLayerPtr& d : r.layers) m_background.Add(d, style, o.value(u"visible").toBool(true));
    }
    // An absent or non-numeric value becomes NAN, which fails both isfinite and the comparison
    // with 0, so an incomplete view is left unused.
    const double cx = view.value(u"centerX").toDouble(NAN), cy = view.value(u"centerY").toDouble(NAN),
                 upp = view.value(u"unitsPerPixel").toDouble(NAN);
    // A view the user never moved followed the points: it follows again, so
    // that the next points are in sight (a fixed copy of it would leave a
    // map of new points elsewhere empty). Views kept before "follows" are fixed.
    if (view.value(u"follows").toBool(false)) {
        m_canvas->ZoomToExtent();
    } else if (std::isfinite(cx) && std::isfinite(cy) && upp > 0 && view.value(u"mapCrs").toString() == m_settings.mapCrs) {
        // The centre and scale are in units of the map's system, so they mean the same place only
        // when that system is the one they were kept with.
        m_canvas->SetView(QPointF(cx, cy), upp);
        if (viewRestored) *viewRestored = true;
    }
    QStringList report;
    missing.removeDuplicates(); // several layers of one file: the file is named once
    if (!missing.isEmpty())
        report << QStringLiteral("Background layer files not found, left out of the map: %1").arg(missing.join(QStringLiteral(", ")));
    report << failed;
    return report.join(QStringLiteral(". "));
}

QString HostWindow::RestoreMap(bool* viewRestored) {
    QSettings store;
    QStringList missing;
    // The hidden sources come before the view, since a view that follows the extent is fitted
    // around the legend of the shown sources.
    m_hiddenSources = store.value(QLatin1String(kHiddenSourcesKey)).toStringList();
    ApplyHiddenSources();
    // On a first run the keys are absent; they read as an empty array and an empty object, so no
    // layer is added and the view is left alone.
    const QString text = ApplyMap(QJsonDocument::fromJson(store.value(QLatin1String(kLayersKey)).toByteArray()).array(),
                                  QJsonDocument::fromJson(store.value(QLatin1String(kViewKey)).toByteArray()).object(),
                                  viewRestored, missing);
    if (!text.isEmpty()) statusBar()->showMessage(text, 15000);
    // What was not found is not kept again: the next start does not repeat it.
    if (!missing.isEmpty()) KeepMap();
    return text;
}

// With all false it lists the layers to bring back in the next run, with all true every layer, for
// a map file. The array keeps the layers' order, and ApplyMap adds them in that order. A key
// renamed here has to be renamed there too.
QJsonArray HostWindow::LayersJson(bool all) const {
    QJsonArray layers;
    for (const BackgroundLayer& l : m_background.Layers()) {
        if (!l.remembered && !all) continue;
        // The absolute path lets the file be found when a later run starts in another working
        // folder.
        QJsonObject o{{"path", QFileInfo(l.data->sourcePath).absoluteFilePath()},
                      {"layer", l.data->layerName},
                      {"fill", ColourText(l.style.fill)},
                      {"outline", ColourText(l.style.outline)},
                      {"opacity", l.style.opacity},
                      {"outlineWidth", l.style.outlineWidth},
                      {"visible", l.visible}};
        // Written only for a layer whose system was assumed, so that reading it again makes the
        // same assumption without asking.
        if (l.data->crsAssumed) o.insert(QStringLiteral("assumedCrs"), l.data->assumedCrs);
        layers.append(o);
    }
    return layers;
}

// The system goes with the numbers because ApplyMap compares it before using them. When "follows"
// is true, the centre and scale are not used on loading.
QJsonObject HostWindow::ViewJson() const {
    const ViewTransform& v = m_canvas->View();
    return QJsonObject{{"centerX", v.center.x()}, {"centerY", v.center.y()}, {"unitsPerPixel", v.unitsPerPixel},
                       {"mapCrs", m_settings.mapCrs}, {"follows", m_canvas->FollowsExtent()}};
}

void HostWindow::KeepMap() const {
    QSettings store;
    store.setValue(QLatin1String(kLayersKey), QJsonDocument(LayersJson(false)).toJson(QJsonDocument::Compact));
    store.setValue(QLatin1String(kViewKey), QJsonDocument(ViewJson()).toJson(QJsonDocument::Compact));
    store.setValue(QLatin1String(kHiddenSourcesKey), m_hiddenSources);
}

// QSaveFile writes to a temporary file and replaces the target only in commit, so a failed write
// leaves an earlier map file as it was. An empty result means success.
QString HostWindow::SaveMapFile(const QString& path) const {
    QSaveFile file(path);
    const QJsonObject map{{"format", QLatin1String(kMapFormat)}, {"version", 1}, {"layers", LayersJson(true)}, {"view", ViewJson()},
                          {"hiddenSources", QJsonArray::fromStringList(m_hiddenSources)}};
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(map).toJson()) < 0 || !file.commit())
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return {};
}

// All the checks come before m_background.Clear, so a refused file leaves the present map
// untouched. The text can be non-empty for a map that did open, with a layer file not found for
// instance; "opened" tells the two apart.
QString HostWindow::OpenMapFile(const QString& path, bool* opened) {
    if (opened) *opened = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
    QJsonParseError error;
    // At most one byte over the limit is read, so a huge file picked by mistake is not loaded
    // whole.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxMapFileBytes + 1), &error);
    // Checked before the parse result: a file cut off at the limit would mostly fail to parse, and
    // the message would then blame its syntax and not its size.
    if (file.size() > kMaxMapFileBytes) return QStringLiteral("%1 is not a map file: larger than %2 bytes").arg(path).arg(kMaxMapFileBytes);
    if (doc.isNull()) return QStringLiteral("%1 is not a map file: %2").arg(path, error.errorString());
    const QJsonObject map = doc.object();
    if (map.value(u"format").toString() != QLatin1String(kMapFormat) || !map.value(u"layers").isArray())
        return QStringLiteral("%1 is not a map file: no \"format\": \"%2\" with its \"layers\"").arg(path, QLatin1String(kMapFormat));
    // The map's layers replace those shown; the points stay. A file that
    // names no hidden sources (one written before they were kept) leaves
    // the user's present choice.
    m_background.Clear();
    // An empty array is a choice too and shows every source. Entries that are not strings, and
    // repeated names, are passed over.
    if (const QJsonValue hidden = map.value(u"hiddenSources"); hidden.isArray()) {
        m_hiddenSources.clear();
        for (const QJsonValue& name : hidden.toArray())
            if (name.isString() && !m_hiddenSources.contains(name.toString())) m_hiddenSources << name.toString();
        ApplyHiddenSources();
    }
    QStringList missing;
    const QString text = ApplyMap(map.value(u"layers").toArray(), map.value(u"view").toObject(), nullptr, missing);
    if (opened) *opened = true;
    return text;
}

void HostWindow::SaveMapFromMenu() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save map"), LastOpenFolder(),
                                                      QStringLiteral("Map files (*.zzmap.json *.json)"), nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    if (const QString why = SaveMapFile(path); !why.isEmpty()) QMessageBox::warning(this, QStringLiteral("Save map"), why);
    else ShowStatusMessage(QStringLiteral("Saved the map to %1").arg(path), 10000, path);
}

void HostWindow::OpenMapFromMenu() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open map"), LastOpenFolder(),
                                                      QStringLiteral("Map files (*.zzmap.json *.json);;All files (*)"), nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    bool opened = false;
    // A warning here does not mean that the map was refused; it may have opened with some layers
    // left out.
    const QString text = OpenMapFile(path, &opened);
    if (!text.isEmpty()) QMessageBox::warning(this, QStringLiteral("Open map"), text);
    else ShowStatusMessage(QStringLiteral("Opened the map %1").arg(path), 10000, path);
}

} // namespace zz::maphost
