#pragma once
// A map controller for identify tests: a click at (X, Y) is the map point
// (X, Y) itself; ConvertDistance, HighlightShape and ClearHighlight are recorded.
#include <vector>

#include "companions/mapcontroller.h"
#include "fakes/recording_layer.h"

namespace zz::fakes {

class ClickMapController : public companions::IMapController {
public:
    std::int16_t ConvertCoordinates(double x, double y, double& xOut, double& yOut) override {
        xOut = x;
        yOut = y;
        return 0;
    }
    double ConvertDistance(double twips) override {
        distances.push_back(twips);
        return twips;
    }
    Ref<Object> ClickToMapPoint(float x, float y) override {
        if (!clickGivesPoint) automation::Raise(automation::err::ObjectNotSet, QStringLiteral("no map"));
        return Ref<Object>(new FakePoint(x, y));
    }
    Variant HighlightShape(const Ref<Object>& shape, std::int16_t n) override {
        highlighted.push_back({shape, n});
        return {};
    }

    void ClearHighlight() override { ++clears; }

    struct Highlight { Ref<Object> shape; std::int16_t n; };
    int clears = 0;
    bool clickGivesPoint = true;
    std::vector<double> distances;
    std::vector<Highlight> highlighted;
};

} // namespace zz::fakes
