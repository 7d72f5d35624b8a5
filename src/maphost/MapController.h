#pragma once
// MapController (library KxMapController): the host's map controller that the
// mapping component drives through companions::IMapController.
//
// Coordinates: ConvertCoordinates transforms from the source coordinate
// reference system (the CRS of imported files) to the map's, both set by the
// host as an authority code ("EPSG:28992") or a PROJ string. With either of them
// unset, there is no conversion: plain x/y data maps one to one. Geographic
// CRSs take longitude as x and latitude as y.
//
// Clicks: the click position is in canvas pixels (floats, origin at the
// canvas's top left, y down), as the host passes it to DispAttributes.
#include <memory>

#include <QPointer>

#include "companions/mapcontroller.h"
#include "maphost/MapView.h"

struct pj_ctx;
struct PJconsts;

namespace zz::maphost {

// The points ConvertCoordinates could not convert since the last
// TakeConversionFailures: how many of how many, and the first of them.
struct ConversionFailures {
    std::int64_t tried = 0;  // calls that had a conversion to do
    std::int64_t failed = 0; // of them, those PROJ could not convert
    std::int64_t firstOrdinal = 0; // the first failure was the n-th call (from 1)
    QString file;            // the file its caller said it read, empty when none said
    std::int64_t line = 0;   // its line in that file (from 1), 0 when none was said
    double x = 0, y = 0;     // its source coordinates
    QString reason;          // PROJ's reason for it ("Invalid coordinate")
    QString from, to;        // the two systems as set
};

inline const QString kMapControllerProgId = QStringLiteral("KxMapController.MapController");

class MapController : public companions::IMapController {
public:
    MapController();
    ~MapController() override;

    // Sets both CRSs (empty text: unset). An unknown or unusable CRS, or a
    // pair PROJ cannot transform between, fails with error 5 and a message
    // that names it; the previous settings then stay.
    void SetCrs(const QString& sourceCrs, const QString& mapCrs);
    const QString& SourceCrs() const { return m_sourceCrs; }
    const QString& MapCrs() const { return m_mapCrs; }
    bool Converts() const { return m_transform != nullptr; }
    // The EPSG code of a CRS definition ("EPSG:28992" or a definition that
    // PROJ identifies as one), 0 when it has none or is empty. Fails with 5
    // when PROJ does not know the definition.
    static std::int32_t EpsgCode(const QString& crs);
    // Checks that PROJ knows the definition; error 5 with PROJ's reason otherwise.
    static void CheckCrs(const QString& crs);
    // The empty text when `crs` is empty, an authority code ("EPSG:28992") or
    // a PROJ string ("+proj=..."); otherwise why it is refused. Every member
    // that takes a CRS refuses other texts with error 5 and this reason.
    static QString CrsFormError(const QString& crs);
    // The name PROJ gives the CRS ("Amersfoort / RD New"), "plain x/y" when
    // it is empty; error 5 as CheckCrs.
    static QString CrsName(const QString& crs);
    // PROJ's release text, e.g. "Rel. 9.1.1, December 1st, 2022".
    static QString ProjVersion();

    // The view (the host's canvas) that clicks, distances and highlights
    // refer to; not owned, and forgotten when its lifetime object goes.
    void SetCanvas(MapView* view) {
        m_canvas = view;
        m_canvasLife = view ? view->LifetimeObject() : nullptr;
    }
    MapView* Canvas() const { return m_canvasLife ? m_canvas : nullptr; }

    // ---- IMapController ----
    // Source (x, y) to map (xOut, yOut); returns 0. A point PROJ cannot
    // convert fails with error 5 and leaves the outputs untouched.
    std::int16_t ConvertCoordinates(double x, double y, double& xOut, double& yOut) override;
    // Twips on screen (1/1440 inch at the canvas's logical dpi) in map units
    // at the canvas's current scale. 91 without a canvas.
    double ConvertDistance(double twips) override;
    // Canvas pixels to a new point object (the class of companions::kPointProgId)
    // in map coordinates. 91 without a canvas.
    Ref<Object> ClickToMapPoint(float x, float y) override;
    // Rings the point shape on the canvas; n is the number of flashes (the
    // identify passes 2: two flashes), after which the ring stays until the
    // next highlight, until the host clears it, or until the first event at
    // that position leaves the layer. 13 for a shape that is not a point, 91
    // without a canvas.
    Variant HighlightShape(const Ref<Object>& shape, std::int16_t n) override;
    // MapCrs(): with no source CRS the points are taken to be in the map's
    // system already; the empty text for plain x/y.
    std::optional<QString> MapCoordinateSystem() override { return m_mapCrs; }
    void ClearHighlight() override;
    // Kept for the next failure: the first one is named by file and line.
    void ConvertingFile(const QString& fileName) override {
        m_convertingFile = fileName;
        m_convertingLine = 0;
    }
    void ConvertingLine(std::int64_t line) override { m_convertingLine = line; }

    // Whether two CRS definitions name the same system: the same text
    // (letter case aside), or CRSs that PROJ finds equivalent. Empty only
    // equals empty; a definition PROJ does not know equals only its own text.
    static bool SameCrs(const QString& a, const QString& b);

    // What failed since the last call, and starts counting afresh. A caller
    // that converts many points (an import) reports the failures once at
    // its end instead of once per point.
    ConversionFailures TakeConversionFailures();
    // The count so far, without starting afresh.
    const ConversionFailures& PendingConversionFailures() const { return m_failures; }

    // PROJ's own release of a context and of an object (MapController.cpp).
    struct ProjContextDeleter {
        void operator()(pj_ctx* ctx) const noexcept;
    };
    struct ProjDeleter {
        void operator()(PJconsts* pj) const noexcept;
    };

private:
    std::unique_ptr<pj_ctx, ProjContextDeleter> m_ctx;
    std::unique_ptr<PJconsts, ProjDeleter> m_transform; // null: no conversion
    QString m_sourceCrs, m_mapCrs;
    MapView* m_canvas = nullptr;     // valid while m_canvasLife is
    QPointer<QObject> m_canvasLife;
    ConversionFailures m_failures;
    QString m_convertingFile;       // as the caller last said; empty: no file
    std::int64_t m_convertingLine = 0; // of m_convertingFile; 0: no line
};

} // namespace zz::maphost
