#pragma once
// The map host's main window: the map canvas with its tracking layer, the map
// controller, and the mapping tool in the Tools menu.
//
// The tool's life: "Mapping tool" creates one Mapping object, hands it the
// system name, the tracking layer, the map controller and the map's EPSG code
// (0 when it has none), and shows it. When the user closes the tool, CloseMe
// arrives and the host releases the object, so the menu opens a fresh one.
// While the tool's identify flag is on, a click on the map goes to
// DispAttributes with the click position in canvas pixels.
#include <array>

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <map>
#include <memory>

#include "maphost/MapCanvas.h"
#include "maphost/MapController.h"
#include "maphost/MapExport.h"
#include "maphost/app/HostOptions.h"
#include "platform/forms/forms.h"
#include "maphost/app/PointImport.h"
#include "maphost/app/SystemLock.h"
#include "platform/automation/registry.h"

class QDialog;
class QLineEdit;
class QMenu;

namespace zz::maphost {

class LayersPanel;

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HostWindow(const HostSettings& settings, QWidget* parent = nullptr);
    ~HostWindow() override;

    MapCanvas* Canvas() const { return m_canvas; }
    const Ref<TrackingLayer>& Layer() const { return m_layer; }
    MapController& Controller() const { return *m_controller; }
    const HostSettings& Settings() const { return m_settings; }

    // The folder that holds the component's library file; the tool keeps its
    // systems below it.
    static QString ComponentFolder();
    // Creates ComponentFolder()/systemName when missing (the component creates
    // only the levels below it). The folder on success, else nullopt with `why`.
    static std::optional<QString> EnsureSystemFolder(const QString& systemName, QString* why = nullptr);
    // The tool's mapping database of a system.
    static QString DatabaseOf(const QString& systemName);
    // Makes this process the one that uses the system (SystemLock.h): its
    // folder made, its lock held, its legend schemes in its folder for the
    // tool and the legend overlay. A system held already is kept; another
    // one replaces it. The empty text on success, else why not (another
    // process holds it: nothing changed).
    QString HoldSystem(const QString& systemName);

    // Opens the tool, or shows it again when it is open. False, with the
    // reason in the status bar and a message box, when it cannot be opened.
    bool OpenMappingTool();
    // The tool object while it is open (between OpenMappingTool and CloseMe).
    const Ref<Object>& Tool() const { return m_tool; }
    int CloseMeCount() const { return m_closeMeCount; }
    int ForwardedClicks() const { return m_forwardedClicks; }

    // Shows a CSV file's points (see PointImport.h); the message for the status bar.
    QString ImportFile(const QString& csvPath, const PointColumns& columns = {});
    // The same for a user who is looking: the report goes to the status bar,
    // and when no point was added, with its reason to a message box too
    // (window-modal, so the call returns at once). Returns the report.
    QString ShowPointsOf(const QString& csvPath, const PointColumns& columns = {});
    // The message box of the last import that added no point, while it is open.
    QMessageBox* ImportProblem() const { return m_importProblem; }
    // Shows `text` in the status bar for `timeoutMs`. When it is wider than
    // the room the bar leaves it, the part `shorten` (a path in it) loses its
    // middle ("/home/ann/…/maps/tann.png"), so the sentence and the file's
    // name stay readable, and the cursor's position gives up its room while
    // the message shows; the whole text is the bar's tooltip meanwhile.
    void ShowStatusMessage(const QString& text, int timeoutMs, const QString& shorten = {});
    // Applies new settings for this run: checks them and converts from now on.
    // A new map system reads the host's points files again and looks again at
    // the tool's points on the map (a source now misplaced gets its notice).
    // The empty text on success, else why they were refused (nothing changed then).
    QString ApplySettings(const HostSettings& s);
    // Stores the settings in use for later runs (the Settings dialog's OK).
    void KeepSettings() const;

    // Kept with QSettings beside the settings: the window's geometry (at
    // close), and the last folder of the open-file dialogs, the tool's
    // (through forms::SetOpenFileFolderMemory) and the host's own.
    static constexpr const char* kGeometryKey = "window/geometry";
    static constexpr const char* kOpenFolderKey = "files/lastOpenFolder";
    static QString LastOpenFolder();
    static void KeepOpenFolder(const QString& folder);
    // Help > About: the host's version and those of Qt, SQLite and PROJ.
    static QString AboutText();

    // ---- Places, the manual, the sample (HostWindowPlaces.cpp) ----
    // Where the user left the tool window and each companion kind, kept with
    // QSettings under "places/<kind>" (the frame's top left, in pixels).
    static constexpr const char* kPlacesGroup = "places";
    static constexpr const char* kToolPlaceKind = "Mapping";
    static std::optional<QPoint> KeptPlace(const QString& kind);
    static void KeepPlace(const QString& kind, QPoint frameTopLeft);
    // The place the tool window opens at, in twips for Show: where the user
    // left it when that is on a screen now, else beside the host's window
    // when the screen has room, else the tool's default.
    QPoint ToolPlaceTwips() const;
    // The folder of the sample data (data/oregon-stations.csv) of this
    // installation or source tree; empty when there is none. The open-file
    // dialogs start there while no folder has been remembered.
    static QString SampleDataFolder();
    // The manual's file (docs/manual.md, installed with the host); empty when missing.
    static QString ManualPath();
    // Help > Manual (F1): the manual in a window of its own, inside the host.
    void ShowManual();
    QWidget* ManualWindow() const { return m_manual; }
    // File > Settings: the dialog, modal; SettingsDialog() while it is shown.
    void EditSettings();
    QDialog* SettingsDialog() const { return m_settingsDialog; }

    // ---- The map's legend, scale bar and title (HostWindowOverlays.cpp) ----
    // The title and the legend's corner from the command line.
    void SetOverlayOptions(const ExportOptions& options);
    const OverlaySettings& Overlays() const { return m_overlays; }
    bool CreditLineShown() const { return m_creditLine; }
    // Names of data sources by index for the legend, used when the tool's window is not open.
    void SetSourceNames(const std::vector<QString>& names);
    // The files the data sources were imported from, by index, for the
    // credit line (empty where unknown: the data source's name is given).
    void SetSourceFiles(const std::vector<QString>& files);
    // The legends' titles by data source index (empty: "source: field").
    void SetLegendTitles(const std::array<QString, 5>& titles);
    // The credit line the map shows now: the map system and the data drawn.
    QString CreditLine() const;
    // The overlays as the canvas draws them (and fits the points around them).
    OverlaySettings CanvasOverlays() const;
    // The status bar's representative fraction ("1:3,120,000" at the screen's
    // real pixel size, at the view's centre); empty without ground distances.
    QString ScaleStatusText() const;
    LegendOverlay& Legend() const { return *m_legend; }
    // The map as File > Export writes it: the canvas's view, or with `size`
    // a picture of that size fitted to all points beside the legend.
    MapPicture PictureForExport(std::optional<QSizeF> size = std::nullopt) const;
    // The same with the overlays of `options` (title, legend corner, scale bar).
    MapPicture PictureForExport(QSizeF size, const ExportOptions& options) const;
    // Writes the map to `path` (format from its extension); a PNG at the
    // screen's scaling. The empty text on success, else why not.
    QString ExportTo(const QString& path) const;
    // The one way a map file is made, by the command line (--export) and by
    // File > Export alike: a picture of `size` logical pixels, or of the
    // paper's part within its margins, fitted to every point beside the
    // legend, with the title, legend corner and scale bar of `options`; a PNG
    // at options.scale. The empty text on success (`written`, when given,
    // then says what was written where), else why nothing was written.
    QString WriteMap(const QString& path, QSize size, const ExportOptions& options, QString* written = nullptr) const;
    // File > Export: the export dialog (ExportDialog.h), window-modal; it
    // returns at once. ExportDialogShown() while it is open.
    void OpenExportDialog();
    QDialog* ExportDialogShown() const { return m_exportDialog; }

    // The last notice that points of a data source were placed on a map of
    // another coordinate system than the one it was imported under, and how
    // many such notices were shown (see SourceSystems.h).
    const QString& LastNotice() const { return m_lastNotice; }
    int NoticeCount() const { return m_noticeCount; }
    // The last notice that points could not be converted (one per import or
    // Show points, after it), and how many were shown.
    const QString& LastConversionNotice() const { return m_lastConversionNotice; }
    int ConversionNoticeCount() const { return m_conversionNoticeCount; }

    // ---- Background layers, the host's points files, the layers panel (HostWindowLayers.cpp) ----
    BackgroundLayers& Background() { return m_background; }
    struct LayerReport {
        int added = 0;            // layers added
        QString error;            // nothing was read, and why
        QStringList notices;      // layers skipped or read in part, layers outside the map's extent
        QStringList withoutSystem; // layers not read for want of a system (offer to assume the map's)
        QString Text() const;     // one text for the status bar or a message box
    };
    // Reads `path` (every layer, or `layerName`) into the map's system and
    // adds each layer on top of the others. `assumeCrs`: the system of layers
    // that have none. `remembered` false: for this run only (the command line).
    LayerReport AddLayerSource(const QString& path, const QString& layerName = {}, const QString& assumeCrs = {},
                               bool remembered = true);
    // Reads every background layer again into the map's current system.
    void ReprojectLayers();
    // The host's Show points files, top of the list drawn last (on top).
    struct PointsFile {
        QString path;
        PointColumns columns;
        std::int32_t symbol = 0; // its own symbol, with its own colour
        int added = 0;
        bool visible = true;
    };
    const std::vector<PointsFile>& PointsFiles() const { return m_pointsFiles; }
    void SetPointsFileVisible(int index, bool visible);
    void RemovePointsFile(int index);
    void MovePointsFile(int from, int to);
    LayersPanel* Panel() const { return m_panel; }
    // A mapped data source of the tool (index 0 to 4) shown or hidden: its
    // points (symbols 8 x index to 8 x index + 7) leave the canvas, the
    // exports and identify, its legend leaves the on-map legend and its file
    // the credit line; the tool's layer and its points are not changed. The
    // choice is kept by the source's name (HiddenSources), so it holds for
    // whatever index the source is mapped at later, in this run and the next.
    void SetSourceVisible(int index, bool visible);
    // The names of the data sources the user hid, in the order hidden.
    const QStringList& HiddenSources() const { return m_hiddenSources; }
    // The canvas shows background layer `index` whole (the panel's "Zoom to layer").
    void ZoomToLayer(int index);
    // The extent a picture fits: the points shown (else the layers' main
    // body, else the hidden points); with
    // `around` (a background layer's name), that layer's polygons that hold
    // some of the points united with the points. None with `why` set when no
    // layer has that name; the points alone when none of its polygons holds them.
    std::optional<QRectF> PictureExtent(const QString& around, QString* why = nullptr) const;
    bool SourceVisible(int index) const;

    // Remembered across runs in the settings: the background layers (paths,
    // layer names, order, styles, visibility), the hidden data sources and
    // the view. RestoreMap reads
    // them back (a file that is gone is skipped and named once in the notice
    // it returns, and is not kept again); KeepMap, also at close, stores them.
    static constexpr const char* kLayersKey = "map/layers";
    static constexpr const char* kViewKey = "map/view";
    static constexpr const char* kHiddenSourcesKey = "map/hiddenSources";
    QString RestoreMap(bool* viewRestored = nullptr);
    void KeepMap() const;
    // A map file (File > Save map / Open map, docs/architecture.md "The map
    // file"): the same layers and view as JSON, with "format":
    // "zozudoroz-map" and "version": 1, every layer (those of the command
    // line too) and the hidden data sources. Opening replaces the
    // background layers, the hidden sources (when the file names them) and,
    // under the same map system, the view; the points stay. The empty text on success, else
    // why nothing was written or read, or which layer files were not found.
    static constexpr const char* kMapFormat = "zozudoroz-map";
    static constexpr qint64 kMaxMapFileBytes = 16 << 20;
    QString SaveMapFile(const QString& path) const;
    QString OpenMapFile(const QString& path, bool* opened = nullptr);

public slots:
    void ForwardClick(QPointF pixel);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The picture's layers, legend and overlays as the window shows them, before
    // an export's own choices (credit, title, size) are set.
    MapPicture PictureAsShown() const;
    void BuildMenus();
    void SetUpLayers(QMenu* file, QMenu* view);
    void AddLayerFromMenu();
    void SaveMapFromMenu();
    void OpenMapFromMenu();
    // The layers (all, or those remembered) and the view as kept and saved.
    QJsonArray LayersJson(bool all) const;
    QJsonObject ViewJson() const;
    // Adds the layers and sets the view (under the same map system) of a
    // kept or saved map; files not found go to `missing`. The notice text.
    QString ApplyMap(const QJsonArray& layers, const QJsonObject& view, bool* viewRestored, QStringList& missing);
    // The name of the tool's data source at `index`: the tool's list, else
    // the names given (SetSourceNames), else the last name seen there, else
    // "Data source <index + 1>" as the legend calls it.
    QString SourceNameAt(int index) const;
    // Hides the points of every index whose source's name the user hid, and
    // shows the others again.
    void ApplyHiddenSources();
    // The legend of the sources shown: a hidden source's is left out.
    std::vector<LegendSource> ShownLegend() const;
    // Clears the host's own points and adds those of its visible files again, in order.
    void RebuildHostPoints();
    // Shows a file's points with a symbol of its own and lists the file.
    ImportCount ImportPointsFile(const QString& csvPath, const PointColumns& columns);
    void ShowCursor(QPointF map);
    void UpdateStatus();
    void OnLayerChanged();
    // Looks at the data sources whose points the tool has placed since the
    // last look, and gives notice of any imported under another map system.
    void CheckMappedSources();
    void ReportError(const QString& text);
    // Once conversions have stopped for a while (an import is over), one
    // notice of the points that could not be converted, if any.
    void CheckConversions();
    void ShowConversionNotice(const QString& text);
    // Shows `text` in a modeless warning box held in `box` (closing the one
    // it held). When the box goes, the keyboard goes back to the window the
    // user worked in when it came up (the tool, say), not to the host, which
    // the window manager would hand it to as the box's parent.
    void ShowNotice(QPointer<QMessageBox>& box, const QString& title, const QString& text);
    void OnToolClosed();
    void ExportFromMenu();
    void SetUpOverlays(QMenu* view);
    void ImportFromMenu();
    void KeepToolPlace();
    static QLabel* CrsNameLabel(QLineEdit* edit, const QString& whenEmpty);

    HostSettings m_settings;
    Ref<TrackingLayer> m_layer;
    Ref<MapController> m_controller;
    MapCanvas* m_canvas = nullptr;
    QLabel* m_cursorLabel = nullptr;
    QString m_shortenedMessage; // the status message ShowStatusMessage shortened, while it shows
    QLabel* m_countLabel = nullptr;
    Ref<Object> m_tool;
    automation::Connection m_toolClosed;
    automation::Connection m_layerChanged;
    bool m_toolShown = false; // between Show and CloseMe: the tool has its references
    QString m_toolSystemName;  // the system name the tool was last handed
    // Per tool data source index: the highest event serial already looked at.
    std::array<std::uint64_t, 5> m_checkedSerial{};
    QPointer<QMessageBox> m_notice;
    QPointer<QMessageBox> m_importProblem;
    forms::FolderMemory m_previousFolderMemory;
    QString m_lastNotice;
    int m_noticeCount = 0;
    int m_closeMeCount = 0;
    int m_forwardedClicks = 0;
    std::unique_ptr<LegendOverlay> m_legend;
    OverlaySettings m_overlays; // as exports draw them; the canvas leaves out the ratio: the status bar has it
    bool m_creditLine = true;
    std::vector<QString> m_sourceNames, m_sourceFiles;
    mutable std::array<QString, PointTally::kSources> m_seenNames; // SourceNameAt's last names
    QStringList m_hiddenSources;
    // The names of the files whose points the host shows itself, read from
    // the layer's tags at a revision.
    mutable QStringList m_hostFiles;
    mutable std::uint64_t m_hostFilesRevision = ~std::uint64_t{0};
    // The file each mapped tool source was imported from (its table note),
    // by source name, read from the database once per layer revision.
    mutable std::map<QString, QString> m_toolFiles;
    QLabel* m_scaleLabel = nullptr;
    void ShowScale(const ViewTransform& view, const ScaleBar& drawn);
    forms::PlaceMemory m_previousPlaceMemory;
    QPointer<QWidget> m_manual;
    QPointer<QDialog> m_settingsDialog;
    QPointer<QDialog> m_exportDialog;
    std::unique_ptr<SystemLock> m_systemLock;
    std::unique_ptr<automation::ScopedClassOverride> m_schemeStoreOfSystem;
    std::int64_t m_conversionsSeen = -1; // the controller's count at the last look
    QPointer<QMessageBox> m_conversionNotice;
    QString m_lastConversionNotice;
    int m_conversionNoticeCount = 0;
    BackgroundLayers m_background;
    std::vector<PointsFile> m_pointsFiles;
    LayersPanel* m_panel = nullptr;
    automation::Connection m_showPanel;
    bool m_panelOpened = false; // once opened by a layer, it stays as the user leaves it
};

} // namespace zz::maphost
