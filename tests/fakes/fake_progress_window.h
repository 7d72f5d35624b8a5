#pragma once
// A progress window for import tests: records ShowProgress and every
// SetProgress value, and ends a run on 101 with FinishProcess(true) as the
// real one does. `onSetProgress` runs after each value is recorded.
#include <functional>
#include <vector>

#include "companions/progress.h"

namespace zz::fakes {

class FakeProgressWindow : public companions::IProgressWindow {
public:
    std::int16_t ShowProgress(std::int16_t a, std::int16_t b) override {
        shown.push_back({a, b});
        return -1;
    }
    std::int16_t SetProgress(std::int16_t value) override {
        values.push_back(value);
        if (onSetProgress) onSetProgress(value);
        if (value == 101) FinishProcess.Raise(automation::VTrue);
        return value;
    }

    struct Pair { std::int16_t a, b; };
    std::vector<Pair> shown;
    std::vector<std::int16_t> values;
    std::function<void(std::int16_t)> onSetProgress;
};

} // namespace zz::fakes
