// Identify: the nearest event under the window's rules, the record its tag
// names listed in the attribute list viewer, and the cases where there is
// no record to show.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>

#include "component/modPubDef.h"
#include "fakes/click_map_controller.h"
#include "fakes/recording_layer.h"
#include "fakes/recording_viewers.h"
#include "maphost/TrackingLayer.h"
#include "platform/automation/convert.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

using automation::VFalse;
using automation::VTrue;

constexpr int kPoint = 21, kLine = 22;

// A table as the import makes it; record k has zinc = 10 k, except that
// record 1's zinc is Null.
std::vector<Column> Table(int records) {
    std::vector<Column> c{{"dX", {}}, {"dY", {}}, {"X", {}}, {"Y", {}}, {"zinc", {}}};
    for (int k = 0; k < records; ++k) {
        for (int i = 0; i < 4; ++i) c[i].values.push_back(k + 0.25 * i);
        c[4].values.push_back(k == 1 ? std::nullopt : std::optional<double>(10.0 * k));
    }
    return c;
}

class IdentifyTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        viewers.emplace();
        clicks = automation::MakeRef<fakes::ClickMapController>();
        component::g_objMapController = clicks;
        window->SetMap(Ref<automation::Object>(layer));
    }
    void TearDown() override {
        WindowTest::TearDown();
        viewers.reset();
    }
    void Load(const std::vector<int>& sources) {
        for (std::size_t i = 0; i < sources.size(); ++i) CreateTable(QStringLiteral("Src%1").arg(i), Table(sources[i]));
        ShowWindow();
    }
    fakes::RecordingListView& Viewer() { return *viewers->listViews.back(); }
    // The value cell of field `name` in the listed rows.
    QString Value(const QString& name) {
        const auto& rows = Viewer().rows;
        for (std::int32_t i = 0; i <= rows.UBound(1); ++i)
            if (rows.At(i, 0) == name) return rows.At(i, 1);
        ADD_FAILURE() << "no row " << name.toStdString();
        return {};
    }

    Ref<fakes::RecordingLayer> layer{new fakes::RecordingLayer};
    Ref<fakes::ClickMapController> clicks;
    std::optional<fakes::ViewerClasses> viewers;
};

// Event i carries the tag of record i, whose zinc is 10 i: the listed zinc names the chosen event.
TEST_F(IdentifyTest, TheNearestEventUnderTheRules) {
    Load({8});
    struct Ev { double x, y; int shape; };
    const struct {
        const char* name;
        std::vector<Ev> events;
        float clickX, clickY;
        int chosen;
    } rows[] = {
        {"single event of any shape, far", {{500, 500, kLine}}, 0, 0, 0},
        {"equal distances: the lower index", {{9, 9, kPoint}, {1, 0, kPoint}, {-1, 0, kPoint}}, 0, 0, 1},
        {"equal to event 0: event 0 stays", {{0, 1, kPoint}, {1, 0, kPoint}}, 0, 0, 0},
        {"non-point at 0, no point strictly nearer", {{1, 0, kLine}, {0, 1, kPoint}, {5, 5, kPoint}}, 0, 0, 0},
        {"non-point at 0, a point nearer", {{3, 0, kLine}, {0, 2, kPoint}}, 0, 0, 1},
        {"non-point elsewhere is never chosen", {{5, 5, kPoint}, {0, 0, kLine}, {4, 4, kPoint}}, 0, 0, 2},
        {"far click, no distance limit", {{0, 0, kPoint}, {10, 10, kPoint}, {3, 3, kPoint}}, 1e6f, 1e6f, 1},
        {"later nearer points keep replacing", {{9, 0, kPoint}, {7, 0, kPoint}, {8, 0, kPoint}, {6, 0, kPoint}}, 0, 0, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        layer->events.clear();
        for (std::size_t i = 0; i < r.events.size(); ++i)
            layer->PutEvent(r.events[i].x, r.events[i].y, QStringLiteral("0,%1,zinc").arg(i), r.events[i].shape);
        EXPECT_EQ(window->DispAttributes(r.clickX, r.clickY), VTrue);
        const QString want = r.chosen == 1 ? QString() : automation::NumberToText(10.0 * r.chosen);
        EXPECT_EQ(Value(QStringLiteral("zinc")), want);
        EXPECT_EQ(Value(QStringLiteral("dX")), automation::NumberToText(r.chosen));
    }
}

// The map host's layer answers identify from its own search (NearestEvent);
// a layer reached by dispatch is walked event by event. On random layers
// (a few hundred events on a small grid of places, so many lie at one place
// or at equal distances, some removed again) both give the record the rule
// gives, computed here: the lowest index of the nearest points, event 0 if
// none is strictly nearer. Events that are no points (lines, on the layer
// reached by dispatch) are passed over unless they are event 0. With some of
// the host's symbols hidden (a data source ticked off in the layers panel),
// its answer is the rule's over the events it shows, hidden ones counting as
// absent, and no record at all when it shows none.
TEST_F(IdentifyTest, TheLayersOwnSearchAndTheLoopAgreeOnRandomLayers) {
    Load({400});
    std::uint32_t seed = 1;
    const auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // The symbols and the hidden ones come from a sequence of their own, so
    // the layers and clicks above are those the rule was first checked on.
    std::uint32_t symbolSeed = 7;
    const auto nextSymbol = [&](std::uint32_t n) {
        symbolSeed = symbolSeed * 1103515245u + 12345u;
        return (symbolSeed >> 8) % n;
    };
    constexpr std::uint32_t kSymbols = 3;
    for (std::uint32_t round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        struct Ev {
            double x, y;
            int shape;
            int record;
            int symbol = 0;
        };
        std::vector<Ev> events;
        const std::uint32_t n = 1 + next(400);
        const bool lines = round % 2;
        for (std::uint32_t k = 0; k < n; ++k)
            events.push_back({0.5 * next(17), 0.5 * next(17), lines && next(6) == 0 ? kLine : kPoint, static_cast<int>(k)});
        for (Ev& e : events) e.symbol = static_cast<int>(nextSymbol(kSymbols));
        Ref<maphost::TrackingLayer> host(new maphost::TrackingLayer);
        host->SetSymbolCount(kSymbols);
        for (const Ev& e : events) host->AddEvent(e.x, e.y, e.symbol, QStringLiteral("0,%1,zinc").arg(e.record));
        for (std::uint32_t r = next(std::max<std::uint32_t>(1, n / 3)); r > 0 && events.size() > 1; --r) {
            const std::size_t j = next(static_cast<std::uint32_t>(events.size()));
            events.erase(events.begin() + static_cast<std::ptrdiff_t>(j));
            host->RemoveEvent(static_cast<std::int32_t>(j));
        }
        layer->events.clear();
        for (const Ev& e : events) layer->PutEvent(e.x, e.y, QStringLiteral("0,%1,zinc").arg(e.record), e.shape);
        const float cx = 0.25f * static_cast<float>(next(40)) - 0.75f, cy = 0.25f * static_cast<float>(next(40)) - 0.75f;
        const auto rule = [&](bool pointsOnly) {
            std::size_t best = 0;
            const auto d = [&](const Ev& e) { return (e.x - cx) * (e.x - cx) + (e.y - cy) * (e.y - cy); };
            for (std::size_t i = 1; i < events.size(); ++i)
                if ((pointsOnly || events[i].shape == kPoint) && d(events[best]) > d(events[i])) best = i;
            return automation::NumberToText(events[best].record);
        };
        EXPECT_EQ(window->DispAttributes(cx, cy), VTrue);
        EXPECT_EQ(Value(QStringLiteral("dX")), rule(false)) << "through dispatch";
        window->SetMap(Ref<automation::Object>(host));
        EXPECT_EQ(window->DispAttributes(cx, cy), VTrue);
        EXPECT_EQ(Value(QStringLiteral("dX")), rule(true)) << "the host's layer";

        // Bit s of `hiddenMask` hides symbol s; all three bits hide every event.
        const std::uint32_t hiddenMask = 1 + nextSymbol((1u << kSymbols) - 1);
        maphost::HiddenSymbols hidden;
        for (std::uint32_t s = 0; s < kSymbols; ++s) hidden.Set(static_cast<std::int32_t>(s), 1, (hiddenMask >> s) & 1);
        host->SetHiddenSymbols(hidden);
        std::optional<std::size_t> shownBest; // the plain loop over the shown events only
        const auto d = [&](const Ev& e) { return (e.x - cx) * (e.x - cx) + (e.y - cy) * (e.y - cy); };
        for (std::size_t i = 0; i < events.size(); ++i)
            if (!hidden.Hides(events[i].symbol) && (!shownBest || d(events[*shownBest]) > d(events[i]))) shownBest = i;
        SCOPED_TRACE(hiddenMask);
        if (shownBest) {
            EXPECT_EQ(window->DispAttributes(cx, cy), VTrue);
            EXPECT_EQ(Value(QStringLiteral("dX")), automation::NumberToText(events[*shownBest].record)) << "hidden symbols";
        } else {
            EXPECT_EQ(host->NearestEvent(cx, cy), companions::kNoVisibleEvent);
            EXPECT_EQ(window->DispAttributes(cx, cy), VFalse) << "every event hidden";
        }
        window->SetMap(Ref<automation::Object>(layer));
    }
}

TEST_F(IdentifyTest, ListsTheRecordAndKeepsTheViewerUntilItCloses) {
    Load({3});
    layer->PutEvent(0, 0, QStringLiteral("0,2,zinc"));
    layer->PutEvent(5, 5, QStringLiteral("0,1,zinc"));

    EXPECT_EQ(window->DispAttributes(0.1f, 0), VTrue);
    ASSERT_EQ(viewers->listViews.size(), 1u);
    EXPECT_EQ(Viewer().calls, QStringList({"SetListCaption(Points Attributes -zinc)", "SetListColumns", "SetListRows",
                                           "ShowList(0,0)"}));
    EXPECT_EQ(Viewer().headers.UBound(), 1);
    EXPECT_EQ(Viewer().headers.At(0), QStringLiteral("Item Name"));
    EXPECT_EQ(Viewer().headers.At(1), QStringLiteral("Value"));
    // Every field in order, values as text.
    const QStringList names{"dX", "dY", "X", "Y", "zinc"};
    ASSERT_EQ(Viewer().rows.UBound(1), names.size() - 1);
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Viewer().rows.At(i, 0), names[i]);
        EXPECT_EQ(Viewer().rows.At(i, 1), automation::NumberToText(i == 4 ? 20.0 : 2 + 0.25 * i));
    }
    ASSERT_EQ(clicks->highlighted.size(), 1u);
    EXPECT_EQ(clicks->highlighted[0].n, 2);
    EXPECT_EQ(companions::ShapeType(clicks->highlighted[0].shape), kPoint);
    EXPECT_EQ(clicks->distances, std::vector<double>({150.0})); // ten pixels of 15 twips

    // Again with the viewer open: cleared and refilled; record 1's Null zinc is an empty cell.
    EXPECT_EQ(window->DispAttributes(5, 5), VTrue);
    ASSERT_EQ(viewers->listViews.size(), 1u);
    EXPECT_EQ(Viewer().calls.mid(4), QStringList({"ClearList", "SetListCaption(Points Attributes -zinc)",
                                                  "SetListColumns", "SetListRows", "ShowList(0,0)"}));
    EXPECT_EQ(Value(QStringLiteral("zinc")), QString());
    EXPECT_EQ(Value(QStringLiteral("dX")), QStringLiteral("1"));

    // Closed by the user: the next identify opens a new viewer.
    Viewer().Close();
    EXPECT_FALSE(window->m_objListView);
    EXPECT_EQ(window->DispAttributes(0, 0), VTrue);
    ASSERT_EQ(viewers->listViews.size(), 2u);
    EXPECT_EQ(Viewer().calls.first(), QStringLiteral("SetListCaption(Points Attributes -zinc)"));
}

TEST_F(IdentifyTest, ThePointsOwnSourceRecordAndField) {
    Load({3, 2});
    layer->PutEvent(0, 0, QStringLiteral("0,2,zinc"));
    layer->PutEvent(10, 10, QStringLiteral("1,0,lead"));
    EXPECT_EQ(window->DispAttributes(9, 9), VTrue);
    EXPECT_EQ(Viewer().caption, QStringLiteral("Points Attributes -lead"));
    EXPECT_EQ(Value(QStringLiteral("zinc")), QStringLiteral("0")); // record 0 of source 1
    EXPECT_EQ(window->DispAttributes(0, 0), VTrue);
    EXPECT_EQ(Value(QStringLiteral("zinc")), QStringLiteral("20")); // record 2 of source 0
}

TEST_F(IdentifyTest, RecordsBeyond32768) {
    CreateTable(QStringLiteral("Big"), Table(0));
    ExecSql(QStringLiteral("WITH RECURSIVE c(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM c WHERE k < 39999) "
                           "INSERT INTO \"Big\"(\"dX\", \"dY\", \"X\", \"Y\", \"zinc\") SELECT k, k, k, k, 3 * k FROM c"));
    ShowWindow();
    layer->PutEvent(0, 0, QStringLiteral("0,39999,zinc"));
    EXPECT_EQ(window->DispAttributes(0, 0), VTrue);
    EXPECT_EQ(Value(QStringLiteral("zinc")), QStringLiteral("119997"));
}

// A record index past the last record (or a source with no records) still
// lists every field name, each with an empty value, and not another record.
TEST_F(IdentifyTest, ARecordPastTheEndListsTheNamesWithEmptyValues) {
    Load({3, 0});
    for (const char* tag : {"0,3,zinc", "0,40000,zinc", "1,0,zinc"}) {
        SCOPED_TRACE(tag);
        layer->events.clear();
        layer->PutEvent(0, 0, QString::fromLatin1(tag));
        EXPECT_EQ(window->DispAttributes(0, 0), VTrue);
        const auto& rows = Viewer().rows;
        ASSERT_EQ(rows.UBound(1), 4);
        const QStringList names{"dX", "dY", "X", "Y", "zinc"};
        for (int i = 0; i < names.size(); ++i) {
            EXPECT_EQ(rows.At(i, 0), names[i]);
            EXPECT_EQ(rows.At(i, 1), QString()) << names[i].toStdString();
        }
    }
}

// Nothing to identify, or no record that the point stands for: False, no viewer, no highlight.
TEST_F(IdentifyTest, NoRecordToShowAnswersFalse) {
    Load({3});
    const struct {
        const char* name;
        QString tag;
        std::function<void()> arrange;
    } rows[] = {
        {"empty tag", "", {}},
        {"foreign tag", "route 66", {}},
        {"two parts", "0,1", {}},
        {"four parts", "0,1,zinc,x", {}},
        {"record not a whole number", "0,1.5,zinc", {}},
        {"source without data source", "3,0,zinc", {}},
        {"no map controller", "0,0,zinc", [] { component::g_objMapController.reset(); }},
        {"no click point", "0,0,zinc", [this] { clicks->clickGivesPoint = false; }},
        {"no events", "", [this] { layer->events.clear(); }},
        {"no tracking layer", "0,0,zinc", [this] { window->SetMap(nullptr); }},
        {"closed recordset (unloaded window)", "0,0,zinc",
         [this] { UnloadWindow(); window->SetMap(Ref<automation::Object>(layer)); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        layer->events.clear();
        layer->PutEvent(0, 0, r.tag);
        if (r.arrange) r.arrange();
        EXPECT_EQ(window->DispAttributes(0, 0), VFalse);
        EXPECT_TRUE(viewers->listViews.empty());
        EXPECT_TRUE(clicks->highlighted.empty());
        component::g_objMapController = clicks;
        clicks->clickGivesPoint = true;
        window->SetMap(Ref<automation::Object>(layer));
    }
}

TEST_F(IdentifyTest, TheCheckBoxSetsTheFlag) {
    Load({});
    window->chkIdentify->setTristate(true);
    for (auto [state, flag] : {std::pair{Qt::Checked, VTrue}, std::pair{Qt::Unchecked, VFalse},
                               std::pair{Qt::Checked, VTrue}, std::pair{Qt::PartiallyChecked, VFalse}}) {
        window->chkIdentify->setCheckState(state);
        window->chkIdentify_Click();
        EXPECT_EQ(component::g_bMappingFlag, flag) << state;
    }
}

// The ring of the identified point goes when its list is closed, and when
// the box is cleared; ticking the box takes nothing away.
TEST_F(IdentifyTest, TheMarkGoesWithTheListOrTheBox) {
    Load({3});
    layer->PutEvent(0, 0, QStringLiteral("0,2,zinc"));
    ASSERT_EQ(window->DispAttributes(0, 0), VTrue);
    ASSERT_EQ(clicks->highlighted.size(), 1u);
    EXPECT_EQ(clicks->clears, 0);
    Viewer().Close();
    EXPECT_EQ(clicks->clears, 1);

    window->chkIdentify->setChecked(true);
    window->chkIdentify_Click();
    EXPECT_EQ(clicks->clears, 1);
    window->chkIdentify->setChecked(false);
    window->chkIdentify_Click();
    EXPECT_EQ(clicks->clears, 2);
}

} // namespace
} // namespace zz::testing
