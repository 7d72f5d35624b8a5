// The cost of the yield's first-delivery watch: DoEvents on an empty event
// queue against a bare QCoreApplication::processEvents, in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "platform/automation/yield.h"
#include "platform/forms/forms.h"

namespace {

void BM_ProcessEventsEmpty(benchmark::State& state) {
    for (auto _ : state) QCoreApplication::processEvents();
}

void BM_DoEventsEmpty(benchmark::State& state) {
    int hooks = 0;
    const auto id = zz::automation::AddBeforeDeliveryHook([&] { ++hooks; });
    for (auto _ : state) zz::forms::QtUi().DoEvents();
    zz::automation::RemoveBeforeDeliveryHook(id);
    state.counters["hooks_run"] = hooks;
}

} // namespace

BENCHMARK(BM_ProcessEventsEmpty);
BENCHMARK(BM_DoEventsEmpty);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(); // settle start-up events
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
