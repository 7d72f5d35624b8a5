// Map points and identify through the window, against the host's real
// tracking layer (KxMapController), each next to a plain reference loop over
// a std::vector doing the same work in the same run:
//   Add Mapping of 10,000 to 1,000,000 records, Del Mapping of 1,000,000
//   (records/s), the legend's Reset at 1,000,000; identify among 10,000 to 5,000,000 events (time per identify).
// The reading of the records and Reset's range query are also set against
// plain SQLite doing the same on the same file.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

#include <sqlite3.h>

#include "companions/tracking.h"
#include "component/modPubDef.h"
#include "maphost/TrackingLayer.h"
#include "maphost/register.h"
#include "platform/automation/convert.h"
#include "platform/dao/dao.h"
#include "platform/forms/scripted.h"
#include "legend/register.h"
#include "viewers/register.h"
#include "window/frmMapping.h"

namespace {

using namespace zz;
using automation::Ref;
using automation::Variant;

constexpr std::int32_t kRecords = 1'000'000;
constexpr std::int32_t kIdentifyEvents = 1'000'000;

double ValueOf(std::int32_t k) { return std::fmod(k * 7.31, 699.0) + 0.5; } // inside the classes
double XOf(std::int32_t k) { return (k % 1000) * 10.0; }
double YOf(std::int32_t k) { return (k / 1000) * 10.0; }

// Seven classes of width 100 over 0..700, as a legend reset gives them.
automation::TextArray Ranges() {
    automation::TextArray r = automation::TextArray::Dim2(6, 1);
    for (int i = 0; i < 7; ++i) {
        r.At(i, 0) = QString::number(i * 100);
        r.At(i, 1) = QString::number(i * 100 + 100);
    }
    return r;
}

// A controller whose click is the map point itself: identify's own cost is measured.
class IdentityController : public companions::IMapController {
public:
    std::int16_t ConvertCoordinates(double x, double y, double& xo, double& yo) override { xo = x; yo = y; return 0; }
    double ConvertDistance(double t) override { return t; }
    Ref<automation::Object> ClickToMapPoint(float x, float y) override { return Ref<automation::Object>(new maphost::Point(x, y)); }
    Variant HighlightShape(const Ref<automation::Object>&, std::int16_t) override { return {}; }
};

// A loaded window whose data source "Points" holds `records` records (dX, dY,
// the source X and Y, value), laid out as the import makes them.
struct Setup {
    Ref<window::frmMapping> form{new window::frmMapping};
    Ref<maphost::TrackingLayer> layer{new maphost::TrackingLayer};
    QString systemFolder;

    explicit Setup(std::int32_t records) {
        const QString system = QStringLiteral("bench-points-%1").arg(QCoreApplication::applicationPid());
        systemFolder = window::frmMapping::ComponentFolder() + u'/' + system;
        QDir().mkpath(systemFolder);
        form->SetSystemName(system);
        form->SetMap(Ref<automation::Object>(layer));
        form->ShowModeless();
        const Ref<dao::Database> db = form->m_objDatabase;
        Ref<dao::TableDef> def = db->CreateTableDef(QStringLiteral("Points"));
        for (const char* name : {"dX", "dY", "X", "Y", "value"})
            def->Fields()->Append(def->CreateField(QString::fromLatin1(name), dao::dbDouble));
        db->TableDefs()->Append(def);
        Ref<dao::Recordset> rs = db->OpenRecordset(QStringLiteral("Points"));
        db->SetGroupedCommits(true);
        for (std::int32_t k = 0; k < records; ++k) {
            rs->AddNew();
            rs->SetValue(0, XOf(k));
            rs->SetValue(1, YOf(k));
            rs->SetValue(2, XOf(k));
            rs->SetValue(3, YOf(k));
            rs->SetValue(4, ValueOf(k));
            rs->Update();
        }
        db->CommitPending();
        db->SetGroupedCommits(false);
        rs->Close();
        form->RefreshDataSources();
        form->cboDataSource->setCurrentIndex(0);
        form->cboDataField->setCurrentIndex(form->cboDataField->findText(QStringLiteral("value")));
        form->m_arrRanges = Ranges();
        layer->SetSymbolCount(40);
    }
    ~Setup() {
        layer->ClearEvents();
        form->Unload();
        QDir(systemFolder).removeRecursively();
    }
};

// ---- Add Mapping and Del Mapping ----

void BM_AddMapping(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    Setup s(n);
    for (auto _ : state) {
        s.form->AddMapPoints();
        state.PauseTiming();
        if (s.layer->EventCount() != n) state.SkipWithError("not one point per record");
        s.form->cmdDelMapping_Click();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddMapping)->Arg(10'000)->Arg(100'000)->Arg(kRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DelMapping(benchmark::State& state) {
    Setup s(kRecords);
    for (auto _ : state) {
        state.PauseTiming();
        s.form->AddMapPoints();
        state.ResumeTiming();
        s.form->cmdDelMapping_Click();
    }
    if (s.layer->EventCount() != 0) state.SkipWithError("points left");
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_DelMapping)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reset of the legend as Add Mapping's headless run makes it before (7
// levels): the field's range read, the class breaks, a new legend window,
// the scheme saved. Reset + Add Mapping is this row plus BM_AddMapping's.
void BM_ResetLegend(benchmark::State& state) {
    Setup s(kRecords);
    for (auto _ : state) s.form->ResetLegend(0, 7);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ResetLegend)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: the same records classed, tagged and stored, then removed from
// the last down, over plain vectors.
struct Rec { double x, y, value; };
struct Ev { double x, y; std::int32_t symbol; QString tag; };

std::vector<Rec> ReferenceRecords(std::int32_t n) {
    std::vector<Rec> r;
    for (std::int32_t k = 0; k < n; ++k) r.push_back({XOf(k), YOf(k), ValueOf(k)});
    return r;
}

void BM_AddReference(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<Rec> records = ReferenceRecords(n);
    const automation::TextArray ranges = Ranges();
    std::vector<std::pair<double, double>> bounds; // read once, as the window does
    for (std::int32_t i = 0; i <= ranges.UBound(1); ++i)
        bounds.emplace_back(automation::NumericPrefixValue(ranges.At(i, 0)), automation::NumericPrefixValue(ranges.At(i, 1)));
    const QString field = QStringLiteral("value");
    std::vector<Ev> events;
    for (auto _ : state) {
        events = {};
        for (std::int32_t k = 0; k < n; ++k) {
            const Rec& r = records[static_cast<std::size_t>(k)];
            for (std::size_t i = 0; i < bounds.size(); ++i) {
                if (bounds[i].first < r.value && r.value <= bounds[i].second) {
                    events.push_back({r.x, r.y, static_cast<std::int32_t>(i), window::frmMapping::MakePointTag(0, k, field)});
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(events.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddReference)->Arg(10'000)->Arg(100'000)->Arg(kRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the records alone cost: the three fields Add Mapping reads (dX, dY,
// the value) of every record, through the same recordset, in order, as Add
// Mapping reads them: runs of stored doubles at a time.
void BM_ReadRecordsAlone(benchmark::State& state) {
    Setup s(kRecords);
    const Ref<dao::Recordset> rs = s.form->m_rsDataSources[0];
    const std::int16_t wanted[] = {0, 1, 4};
    std::vector<double> read(3 * 4096);
    for (auto _ : state) {
        double sum = 0;
        rs->MoveFirst();
        const std::int32_t n = rs->RecordCount();
        for (std::int32_t k = 0; k < n;) {
            const auto got = static_cast<std::int32_t>(rs->ReadStoredDoubles(wanted, read));
            if (got == 0) {
                state.SkipWithError("a record that is no run of stored doubles");
                break;
            }
            for (std::int32_t i = 0; i < 3 * got; ++i) sum += read[static_cast<std::size_t>(i)];
            k += got;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadRecordsAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// One statement on a plain SQLite connection of its own to a setup's file,
// read-only; `ok` false (and the run skipped) when either fails.
struct PlainStatement {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    bool ok = false;
    PlainStatement(benchmark::State& state, const Setup& s, const char* sql) {
        const QByteArray path = s.form->m_strDatabasePath.toUtf8();
        ok = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
             sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
        if (!ok) state.SkipWithError(sqlite3_errmsg(db));
    }
    ~PlainStatement() {
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
};

// Reference for the reading: the same three columns of the same file stepped
// by plain SQLite on a connection of its own, in runs of 4096 rowids as the
// recordset reads them, one sqlite3_column_double per value, no other check.
void BM_ReadReference(benchmark::State& state) {
    Setup s(kRecords);
    PlainStatement plain(state, s, "SELECT dX, dY, value FROM Points WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid");
    if (!plain.ok) return;
    sqlite3_stmt* st = plain.st;
    for (auto _ : state) {
        double sum = 0;
        std::int64_t rows = 0;
        for (std::int64_t first = 1; first <= kRecords; first += 4096) {
            sqlite3_bind_int64(st, 1, first);
            sqlite3_bind_int64(st, 2, first + 4095);
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                sum += sqlite3_column_double(st, 0) + sqlite3_column_double(st, 1) + sqlite3_column_double(st, 2);
                ++rows;
            }
            sqlite3_reset(st);
            if (rc != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(plain.db));
        }
        if (rows != kRecords) state.SkipWithError("not one row per record");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadReference)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference for the legend's Reset: the field's range by plain SQLite, the
// same query on a connection of its own, its two values read as doubles.
void BM_RangeReference(benchmark::State& state) {
    Setup s(kRecords);
    PlainStatement plain(state, s, "SELECT max(value), min(value) FROM Points");
    if (!plain.ok) return;
    for (auto _ : state) {
        if (sqlite3_step(plain.st) != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(plain.db));
        benchmark::DoNotOptimize(sqlite3_column_double(plain.st, 0) - sqlite3_column_double(plain.st, 1));
        sqlite3_reset(plain.st);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RangeReference)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DelReference(benchmark::State& state) {
    std::vector<Ev> events;
    for (auto _ : state) {
        state.PauseTiming();
        events.assign(kRecords, Ev{1, 2, 3, window::frmMapping::MakePointTag(0, 12345, QStringLiteral("value"))});
        state.ResumeTiming();
        for (auto j = static_cast<std::ptrdiff_t>(events.size()) - 1; j >= 0; --j)
            if (window::frmMapping::ParsePointTag(events[static_cast<std::size_t>(j)].tag)->nSource == 0)
                events.erase(events.begin() + j);
        benchmark::DoNotOptimize(events.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_DelReference)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Identify ----

void BM_Identify(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    Setup s(n);
    s.form->AddMapPoints();
    if (s.layer->EventCount() != n) state.SkipWithError("events missing");
    component::g_objMapController = Ref<companions::IMapController>(new IdentityController);
    float x = 0;
    for (auto _ : state) {
        x += 37.0f;
        if (x > 9990.0f) x = 0;
        if (!s.form->DispAttributes(x, 155.0f)) state.SkipWithError("identify answered False");
    }
    s.form->m_objListView.reset();
    component::g_objMapController.reset();
}
BENCHMARK(BM_Identify)->Arg(10'000)->Arg(100'000)->Arg(kIdentifyEvents)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

// Reference: the nearest of the same points over a std::vector.
void BM_IdentifyReference(benchmark::State& state) {
    const std::vector<Rec> events = ReferenceRecords(static_cast<std::int32_t>(state.range(0)));
    float x = 0;
    for (auto _ : state) {
        x += 37.0f;
        if (x > 9990.0f) x = 0;
        std::size_t best = 0;
        double bestDistance = (events[0].x - x) * (events[0].x - x) + (events[0].y - 155.0) * (events[0].y - 155.0);
        for (std::size_t i = 1; i < events.size(); ++i) {
            const double d = (events[i].x - x) * (events[i].x - x) + (events[i].y - 155.0) * (events[i].y - 155.0);
            if (bestDistance > d) { best = i; bestDistance = d; }
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_IdentifyReference)->Arg(10'000)->Arg(100'000)->Arg(kIdentifyEvents)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The per-user data folder of a run of its own: the legend's Reset saves
    // its scheme there, which must not replace the user's saved legends (nor
    // another run's, at the same time). On the same disk as the user's.
    QTemporaryDir data(QDir::homePath() + QStringLiteral("/.points-bench-XXXXXX"));
    if (!data.isValid()) qFatal("no data folder for the run");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    // No prompt is expected: one would stop the run instead of waiting for a click.
    zz::forms::ScriptedUi ui([](const QString& m) { qFatal("unexpected prompt: %s", qUtf8Printable(m)); });
    zz::forms::ScopedUi scopedUi(ui);
    zz::maphost::RegisterClasses();
    zz::viewers::RegisterClasses();
    zz::legend::RegisterClasses();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
