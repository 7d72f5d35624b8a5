#pragma once
// Contract of the host's map controller (library KxMapController).
#include "platform/automation/variant.h"

namespace zz::companions {

inline const QString kMapControllerIid = QStringLiteral("{10007F5A-B256-41AF-8214-D37F3A429FEB}");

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
};

} // namespace zz::companions
