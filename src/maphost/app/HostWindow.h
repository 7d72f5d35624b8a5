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

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <memory>

#include "maphost/MapController.h"
#include "maphost/MapExport.h"
#include "maphost/app/HostOptions.h"
#include "platform/forms/forms.h"
#include "maphost/app/PointImport.h"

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

    // Whether this build has the mapping component.
    static bool HasMappingTool();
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
    // Applies new settings for this run: checks them and converts from now on.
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

    // ---- The map's legend, scale bar and title (HostWindowOverlays.cpp) ----
    // The title and the legend's corner from the command line.
    void SetOverlayOptions(const ExportOptions& options);
    const OverlaySettings& Overlays() const { return m_overlays; }
    // Names of data sources by index for the legend, used when the tool's window is not open.
    void SetSourceNames(const std::vector<QString>& names);
    LegendOverlay& Legend() const { return *m_legend; }
    // The map as File > Export writes it: the canvas's view, or with `size`
    // a picture of that size fitted to all points beside the legend.
    MapPicture PictureForExport(std::optional<QSize> size = std::nullopt) const;
    // Writes the map to `path` (format from its extension); a PNG at the
    // screen's scaling. The empty text on success, else why not.
    QString ExportTo(const QString& path) const;

    // The last notice that points of a data source were placed on a map of
    // another coordinate system than the one it was imported under, and how
    // many such notices were shown (see SourceSystems.h).
    const QString& LastNotice() const { return m_lastNotice; }
    int NoticeCount() const { return m_noticeCount; }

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

    // Remembered across runs in the settings: the background layers (paths,
    // layer names, order, styles, visibility) and the view. RestoreMap reads
    // them back (a file that is gone is skipped and named once in the notice
    // it returns, and is not kept again); KeepMap, also at close, stores them.
    static constexpr const char* kLayersKey = "map/layers";
    static constexpr const char* kViewKey = "map/view";
    QString RestoreMap(bool* viewRestored = nullptr);
    void KeepMap() const;

public slots:
    void ForwardClick(QPointF pixel);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildMenus();
    void SetUpLayers(QMenu* file, QMenu* view);
    void AddLayerFromMenu();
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
    void OnToolClosed();
    void ExportFromMenu();
    void SetUpOverlays(QMenu* view);
    void ImportFromMenu();
    void EditSettings();
    static QLabel* CrsNameLabel(QLineEdit* edit, const QString& whenEmpty);

    HostSettings m_settings;
    Ref<TrackingLayer> m_layer;
    Ref<MapController> m_controller;
    MapCanvas* m_canvas = nullptr;
    QLabel* m_cursorLabel = nullptr;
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
    OverlaySettings m_overlays;
    std::vector<QString> m_sourceNames;
    BackgroundLayers m_background;
    std::vector<PointsFile> m_pointsFiles;
    LayersPanel* m_panel = nullptr;
    automation::Connection m_showPanel;
    bool m_panelOpened = false; // once opened by a layer, it stays as the user leaves it
};

} // namespace zz::maphost
