// Identify: the check box that turns the host's click forwarding on, and
// DispAttributes, which lists the record of the point nearest to a click.
#include <QCheckBox>

#include "companions/tracking.h"
#include "component/modPubDef.h"
#include "platform/automation/convert.h"
#include "platform/automation/registry.h"
#include "platform/automation/skip.h"
#include "platform/dao/dao.h"
#include "window/frmMapping.h"

namespace zz::window {

using automation::SkipOnError;
using automation::VFalse;
using automation::VTrue;
using companions::TrackingEvent;
using companions::TrackingLayer;

namespace {

// The event nearest to (px, py) by the plain loop over `count` (> 0) events:
// the candidate starts as event 0 whatever its shape; a later event replaces
// it only when it is a point and strictly nearer, so of equally near points
// the lower index wins. An event whose shape or position cannot be read is no candidate.
TrackingEvent NearestByLoop(const TrackingLayer& layer, std::int32_t count, double px, double py, SkipOnError& skip) {
    TrackingEvent best;
    double nx = 0, ny = 0;
    skip([&] { best = layer.EventAt(0); });
    skip([&] { nx = best.X(); });
    skip([&] { ny = best.Y(); });
    double bestDistance = (nx - px) * (nx - px) + (ny - py) * (ny - py);
    // `shapeType` is read by name; its dispatch id is looked up once per click.
    companions::ShapeTypeReader shapeType;
    for (std::int32_t i = 1; i < count; ++i) {
        // An event whose shape or position cannot be read is not a candidate.
        skip([&] {
            TrackingEvent e = layer.EventAt(i);
            if (shapeType(e.Shape()) != companions::kShapeTypePoint) return;
            const double ex = e.X(), ey = e.Y();
            const double distance = (ex - px) * (ex - px) + (ey - py) * (ey - py);
            if (bestDistance > distance) {
                best = std::move(e);
                bestDistance = distance;
            }
        });
    }

    return best;
}

} // namespace

// The flag follows the box: checked is true; clear and greyed are false.
void frmMapping::chkIdentify_Click() {
    Ref self{this};
    SkipOnError skip("chkIdentify_Click");
    skip([&] { component::g_bMappingFlag = automation::ToVBool(Ctl(chkIdentify).checkState() == Qt::Checked); });
    // Identify off: the mark of the last identified point goes with it.
    if (!component::g_bMappingFlag)
        if (const Ref<companions::IMapController> controller = component::g_objMapController)
            skip([&] { controller->ClearHighlight(); });
}

// Lists the record of the event nearest to the click (X, Y as the host passes
// them). The candidate starts as event 0 whatever its shape; a later event
// replaces it only when it is a point and strictly nearer, so of equally near
// points the lower index wins. True when the record was listed; False when
// there is nothing to identify or no record that the point stands for: no
// map controller or no click point, no events (or none the host shows), a tag this window did not
// write, or a source index without an open data source.
VBool frmMapping::DispAttributes(float X, float Y) {
    Ref self{this};
    SkipOnError skip("DispAttributes");
    const Ref<companions::IMapController> controller = component::g_objMapController;
    if (!controller) return VFalse;

    skip([&] {
        double twips = 10.0 * forms::Ui().TwipsPerPixelX();
        controller->ConvertDistance(twips);
    });
    double px = 0, py = 0;
    const bool clicked = skip([&] {
        const Ref<automation::Object> p = controller->ClickToMapPoint(X, Y);
        px = companions::PointX(p);
        py = companions::PointY(p);
    });
    if (!clicked) return VFalse;

    const TrackingLayer layer(m_objTrackingLayer);
    std::int32_t count = 0;
    if (!skip([&] { count = layer.EventCount(); }) || count <= 0) return VFalse;

    TrackingEvent best;
    // A layer that keeps an index of its points answers the loop's choice itself.
    std::int32_t nearest = -1;
    skip([&] { nearest = layer.NearestEvent(px, py); });
    // The host shows none of its events: nothing the user sees was clicked.
    if (nearest == companions::kNoVisibleEvent) return VFalse;
    if (nearest >= 0 && nearest < count) skip([&] { best = layer.EventAt(nearest); });
    else best = NearestByLoop(layer, count, px, py, skip);

    // Only the chosen event's tag is decoded: a tag that cannot be read leaves
    // nothing decoded instead of the tag of an earlier candidate.
    std::optional<PointTag> tag;
    skip([&] { tag = ParsePointTag(best.Tag()); });
    if (!tag) return VFalse;
    const int s = tag->nSource;
    if (s >= m_nDataSourceCount || static_cast<std::size_t>(s) >= m_rsDataSources.size() || !m_rsDataSources[s])
        return VFalse;
    const Ref<dao::Recordset> rs = m_rsDataSources[s];
    // A closed recordset (after an unload) is no open data source; an empty
    // one, or a record index past the end, lists the field names with no values.
    if (!skip([&] { rs->MoveFirst(); }) && skip.LastNumber() == automation::err::ObjectClosed) return VFalse;
    skip([&] { rs->Move(tag->lRecord); });

    skip([&] { controller->HighlightShape(best.Shape(), 2); });

    if (!m_objListView) {
        skip([&] {
            m_objListView = automation::CreateObject<IAttributeListView>(companions::kAttributeListViewProgId);
            m_listViewEvents = m_objListView->CloseMe.Connect([this] { m_objListView_CloseMe(); });
        });
    } else {
        skip([&] { m_objListView->ClearList(); });
    }
    skip([&] { Need(m_objListView).SetListCaption(QStringLiteral("Points Attributes -") + tag->strField); });
    TextArray headers = TextArray::Dim1(1);
    headers.At(0) = QStringLiteral("Item Name");
    headers.At(1) = QStringLiteral("Value");
    skip([&] { Need(m_objListView).SetListColumns(headers); });

    TextArray rows;
    Ref<dao::Fields> fields;
    std::int16_t n = 0;
    skip([&] { fields = rs->Fields(); });
    skip([&] { n = Need(fields).Count(); });
    skip([&] { rows = TextArray::Dim2(n - 1, 1); });
    for (std::int16_t i = 0; i < n; ++i) {
        skip([&] { rows.At(i, 0) = Need(fields).Item(i)->Name(); });
        skip([&] {
            const automation::Variant v = rs->Value(i);
            if (v.IsNull()) return;
            rows.At(i, 1) = v.IsNumeric() ? automation::NumberToText(v.ToR8()) : v.ToText();
        });
    }
    skip([&] { Need(m_objListView).SetListRows(rows); });
    skip([&] { Need(m_objListView).ShowList(0, 0); });
    return VTrue;
}

// The user closed the attribute list viewer: the next identify opens a new one.
void frmMapping::m_objListView_CloseMe() {
    Ref self{this};
    SkipOnError skip("m_objListView_CloseMe");
    skip([&] {
        m_listViewEvents.Disconnect();
        m_objListView.reset();
    });
    // The list of the identified point is gone, and so is its mark on the map.
    if (const Ref<companions::IMapController> controller = component::g_objMapController)
        skip([&] { controller->ClearHighlight(); });
}

} // namespace zz::window
