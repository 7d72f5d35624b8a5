#pragma once
// A map controller for import tests: ConvertCoordinates answers the source
// point itself (identity) and records every call; `failAtX` makes the call
// fail for that source X, as a controller does for a point it cannot convert.
#include <optional>
#include <utility>
#include <vector>

#include "companions/mapcontroller.h"
#include "platform/automation/error.h"

namespace zz::fakes {

class FakeMapController : public companions::IMapController {
public:
    std::int16_t ConvertCoordinates(double x, double y, double& xOut, double& yOut) override {
        calls.emplace_back(x, y);
        if (failAtX && *failAtX == x)
            automation::Raise(automation::err::InvalidProcedureCall, QStringLiteral("cannot convert"));
        xOut = x;
        yOut = y;
        return 0;
    }
    double ConvertDistance(double twips) override { return twips; }
    automation::Ref<automation::Object> ClickToMapPoint(float, float) override {
        automation::Raise(automation::err::ObjectNotSet, QStringLiteral("no map"));
    }
    automation::Variant HighlightShape(const automation::Ref<automation::Object>&, std::int16_t) override { return {}; }

    std::vector<std::pair<double, double>> calls;
    std::optional<double> failAtX;
};

} // namespace zz::fakes
