// Add Mapping and Del Mapping against a recording tracking layer: the symbol
// calls of a block, the events and tags per record, the removal of a
// source's own points only, the legend sources and the messages.
#include <limits>
#include <map>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QDir>

#include "companions/tracking.h"
#include "fakes/recording_layer.h"
#include "maphost/TrackingLayer.h"
#include "platform/automation/registry.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

using automation::InvokeKind;
using automation::TextArray;
using automation::VBool;
using automation::Variant;
using automation::VFalse;
using automation::VTrue;
using fakes::RecordingLayer;
namespace dispid = companions::dispid;

const QString kInfo = QStringLiteral("Information");
const QString kOutOfRange =
    QStringLiteral(" Pay attention : Some values are out of legends' range( you can reset legend) !");

TextArray Ranges(const std::vector<std::pair<QString, QString>>& rows) {
    TextArray t = TextArray::Dim2(static_cast<std::int32_t>(rows.size()) - 1, 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        t.At(static_cast<std::int32_t>(i), 0) = rows[i].first;
        t.At(static_cast<std::int32_t>(i), 1) = rows[i].second;
    }
    return t;
}

TextArray Colors(const QStringList& colors) {
    TextArray t = TextArray::Dim1(static_cast<std::int32_t>(colors.size()) - 1);
    for (int i = 0; i < colors.size(); ++i) t.At(i) = colors[i];
    return t;
}

// Classes (0,100], (100,200], (200,300] in red, green, blue.
const TextArray kThreeRanges = Ranges({{"0", "100"}, {"100", "200"}, {"200", "300"}});
const TextArray kThreeColors = Colors({"255", "65280", "16711680"});

// A scheme store in memory. A legend saved into it is read back through the
// legend window's GetRanges and GetColors, as the real store does.
class MemorySchemeStore : public companions::ISchemeStore {
public:
    struct Scheme { TextArray ranges, colors; };
    std::map<QString, Scheme> schemes;
    bool colorsFail = false, rangesFail = false, existsFails = false;

    VBool SchemeExists(const QString& name) override {
        if (existsFails) automation::Raise(5, QStringLiteral("store unreadable"));
        return automation::ToVBool(schemes.count(name) > 0);
    }
    std::int16_t SaveScheme(const Ref<companions::ILegendWindow>& legend, const QString& name, VBool, VBool) override {
        Scheme s;
        legend->GetRanges(s.ranges);
        legend->GetColors(s.colors);
        schemes[name] = s;
        return 0;
    }
    std::int16_t GetSchemeColors(const QString& name, TextArray& colors) override {
        if (colorsFail || !schemes.count(name)) automation::Raise(5, QStringLiteral("no colours"));
        colors = schemes[name].colors;
        return 0;
    }
    std::int16_t GetSchemeRanges(const QString& name, TextArray& ranges) override {
        if (rangesFail || !schemes.count(name)) automation::Raise(5, QStringLiteral("no ranges"));
        ranges = schemes[name].ranges;
        return 0;
    }
    std::int16_t LoadScheme(const QString&, const Ref<companions::ILegendWindow>&, VBool, VBool) override { return 0; }
};

struct Rec {
    std::optional<double> x, y, zinc;
};

// A data source table as the import makes it: dX, dY, the two source
// coordinates, then the data field zinc.
std::vector<Column> Table(const std::vector<Rec>& recs) {
    std::vector<Column> c{{"dX", {}}, {"dY", {}}, {"X", {}}, {"Y", {}}, {"zinc", {}}};
    for (const Rec& r : recs) {
        for (int k : {0, 2}) c[k].values.push_back(r.x);
        for (int k : {1, 3}) c[k].values.push_back(r.y);
        c[4].values.push_back(r.zinc);
    }
    return c;
}

class MapPointsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window->SetMap(Ref<automation::Object>(layer));
    }
    // Loads the window over these data sources (index = position) and selects `source`.
    void Load(const std::vector<std::vector<Rec>>& sources, int source = 0) {
        for (std::size_t i = 0; i < sources.size(); ++i)
            CreateTable(QStringLiteral("Src%1").arg(i), Table(sources[i]));
        window->SetMap(Ref<automation::Object>(layer)); // an unload drops it
        ShowWindow();
        window->m_objSchemeStore = store;
        Select(source);
    }
    void Select(int source) {
        window->cboDataSource->setCurrentIndex(source);
        window->cboDataField->setCurrentIndex(window->cboDataField->findText(QStringLiteral("zinc")));
    }
    void Save(int source, const TextArray& ranges, const TextArray& colors) {
        store->schemes[frmMapping::SchemeName(source)] = {ranges, colors};
    }
public:
    struct Point { double x, y; std::int32_t symbol; QString tag; };

protected:
    std::vector<Point> Points() const {
        std::vector<Point> out;
        for (const auto& e : layer->events) out.push_back({e->x, e->y, e->symbol, e->tag});
        return out;
    }

    Ref<RecordingLayer> layer{new RecordingLayer};
    Ref<MemorySchemeStore> store{new MemorySchemeStore};
};

void ExpectPoints(const std::vector<MapPointsTest::Point>& got,
                  const std::vector<std::tuple<double, double, int, const char*>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].x, std::get<0>(want[i]));
        EXPECT_EQ(got[i].y, std::get<1>(want[i]));
        EXPECT_EQ(got[i].symbol, std::get<2>(want[i]));
        EXPECT_EQ(got[i].tag, QString::fromLatin1(std::get<3>(want[i])));
    }
}

// ---- The class test ----

TEST(FindLegendClass, HalfOpenFirstRowWins) {
    Ref<frmMapping> form(new frmMapping);
    // Row 2 overlaps row 1; row 3 has text bounds read by their numeric prefix.
    form->m_arrRanges = Ranges({{"0", "100"}, {"100", "200"}, {"150", "300"}, {" 3 00x", "4e2"}});
    const struct { double value; std::int32_t cls; } rows[] = {
        {100, 0},       // upper bound of row 0 = lower bound of row 1: the lower class
        {100.000001, 1},
        {0, -1},        // not above row 0's lower bound
        {-1e9, -1},
        {175, 1},       // in rows 1 and 2: the first wins
        {200.5, 2},
        {300, 2},
        {350, 3},       // " 3 00x" reads 300, "4e2" reads 400
        {400.0001, -1}, // above the last bound
        {std::nan(""), -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(form->FindLegendClass(r.value), r.cls);
    }
    // A table that cannot class anything: none, one dimension, one bound per row.
    for (const TextArray& t : {TextArray(), Colors({"1", "2"}), TextArray::Dim2(2, 0)}) {
        form->m_arrRanges = t;
        EXPECT_EQ(form->FindLegendClass(50), -1);
    }
}

TEST(PointTag, ThreePartsWithTwoWholeNumbers) {
    EXPECT_EQ(frmMapping::MakePointTag(0, 12, QStringLiteral("Depth")), QStringLiteral("0,12,Depth"));
    EXPECT_EQ(frmMapping::MakePointTag(4, 2147483647, QString()), QStringLiteral("4,2147483647,"));
    EXPECT_EQ(frmMapping::MakePointTag(-1, 0, QStringLiteral("Zn ppm")), QStringLiteral("-1,0,Zn ppm"));
    const struct { const char* tag; std::optional<std::tuple<int, int, const char*>> want; } rows[] = {
        {"0,12,Depth", {{0, 12, "Depth"}}},
        {"4,2147483647,zinc", {{4, 2147483647, "zinc"}}}, // record indices beyond 16 bits
        {"1,0,", {{1, 0, ""}}},
        {"", {}}, {"foreign", {}}, {"0,12", {}}, {"0,12,a,b", {}}, {" 0,12,a", {}}, {"0,-1,a", {}},
        {"x,1,a", {}}, {"0,1.5,a", {}}, {"40000,1,a", {}}, {"0,2147483648,a", {}},
        {"0,00000000012,a", {{0, 12, "a"}}}, {"0,99999999999999999999,a", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tag);
        const auto got = frmMapping::ParsePointTag(QString::fromLatin1(r.tag));
        ASSERT_EQ(got.has_value(), r.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->nSource, std::get<0>(*r.want));
        EXPECT_EQ(got->lRecord, std::get<1>(*r.want));
        EXPECT_EQ(got->strField, QString::fromLatin1(std::get<2>(*r.want)));
    }
}

// ---- Add Mapping ----

TEST_F(MapPointsTest, SymbolsOfTheBlockGetTheFiveSettingsInOrder) {
    Load({{{1, 1, 50}}, {{2, 2, 50}}}, 1);
    Save(1, kThreeRanges, kThreeColors);
    window->cmdAddMapping_Click();

    std::vector<fakes::DispatchCall> calls;
    for (const auto& c : layer->log->calls) {
        if (c.target == QStringLiteral("layer") && c.id == dispid::layer::EventCount) break;
        calls.push_back(c);
    }
    struct Want { QString target; int id; InvokeKind kind; std::vector<Variant> args; };
    std::vector<Want> want{{"layer", dispid::layer::SymbolCount, InvokeKind::PropertyPut, {std::int16_t{40}}}};
    const std::int32_t colors[] = {255, 65280, 16711680};
    for (std::int32_t i = 0; i < 3; ++i) {
        const QString symbol = QStringLiteral("symbol %1").arg(8 + i);
        want.push_back({"layer", dispid::layer::SymbolAt, InvokeKind::PropertyGet, {std::int32_t{8 + i}}});
        want.push_back({symbol, 9, InvokeKind::PropertyPut, {std::int32_t{0}}});
        want.push_back({symbol, 1, InvokeKind::PropertyPut, {kThreeColors.At(i)}});
        want.push_back({symbol, 7, InvokeKind::PropertyPut, {std::int32_t{1}}});
        want.push_back({symbol, 6, InvokeKind::PropertyPut, {std::int16_t{3}}});
        want.push_back({symbol, 1, InvokeKind::PropertyGet, {}});
        want.push_back({symbol, 3, InvokeKind::PropertyPut, {colors[i]}});
    }
    ASSERT_EQ(calls.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(calls[k].target, want[k].target);
        EXPECT_EQ(calls[k].id, want[k].id);
        EXPECT_EQ(calls[k].kind, want[k].kind);
        EXPECT_EQ(calls[k].args, want[k].args); // same types: 16-bit, 32-bit, text
    }
    // The other blocks, and the block's symbols beyond the legend's classes, are untouched.
    for (std::size_t i = 0; i < layer->symbols.size(); ++i)
        if (i < 8 || i > 10) {
            EXPECT_TRUE(layer->symbols[i]->settings.empty()) << i;
        }
}

TEST_F(MapPointsTest, PointsPerRecordWithTagsCountingRecordsWithoutPoint) {
    Load({{{10, 11, std::nullopt}, {20, 21, 50}, {30, 31, 150}, {40, 41, std::nullopt}, {50, 51, 300}}});
    Save(0, kThreeRanges, kThreeColors);
    window->cmdAddMapping_Click(); // Null values: no point, no message
    ExpectPoints(Points(), {{20, 21, 0, "0,1,zinc"}, {30, 31, 1, "0,2,zinc"}, {50, 51, 2, "0,4,zinc"}});

    window->cmdAddMapping_Click(); // again: the old points go, one point per record stays
    ExpectPoints(Points(), {{20, 21, 0, "0,1,zinc"}, {30, 31, 1, "0,2,zinc"}, {50, 51, 2, "0,4,zinc"}});
}

// Each tag names its own record across every change in the number of its
// digits, after single records and runs of records that get no point (Null or
// outside every class), and across a carry that such a gap skips.
TEST_F(MapPointsTest, TagsNameTheirRecordAcrossDigitCarriesAndGaps) {
    const auto noPoint = [](int k) {
        return (k >= 20 && k < 45) || k == 99 || k == 998 || k == 999 || k == 1002 || (k >= 1003 && k < 1012) ||
               k % 37 == 5;
    };
    std::vector<Rec> recs;
    for (int k = 0; k < 1100; ++k)
        recs.push_back({k, -k, noPoint(k) ? (k % 2 ? std::nullopt : std::optional<double>(999)) : std::optional<double>(50)});
    Load({recs});
    Save(0, kThreeRanges, kThreeColors);
    ui->ExpectMsgBox(kOutOfRange, forms::mb::Information, kInfo);
    window->cmdAddMapping_Click();
    QStringList want;
    for (int k = 0; k < 1100; ++k)
        if (!noPoint(k)) want << QStringLiteral("0,") + QString::number(k) + QStringLiteral(",zinc");
    EXPECT_EQ(layer->Tags(), want);
}

TEST_F(MapPointsTest, OnlyTheSelectedSourcesOwnPointsAreReplacedOrRemoved) {
    Load({{{1, 1, 50}}, {{2, 2, 150}, {3, 3, 250}}}, 1);
    Save(0, kThreeRanges, kThreeColors);
    Save(1, kThreeRanges, kThreeColors);
    // Points of both sources, and events this window did not add.
    for (const char* tag : {"0,0,zinc", "1,0,zinc", "", "foreign", "1,x,zinc", "1,0", "1,1,zinc", " 1,0,zinc"})
        layer->PutEvent(9, 9, QString::fromLatin1(tag));

    window->cmdAddMapping_Click();
    EXPECT_EQ(layer->Tags(), QStringList({"0,0,zinc", "", "foreign", "1,x,zinc", "1,0", " 1,0,zinc", "1,0,zinc",
                                          "1,1,zinc"}));
    // Both removals run from the last event down, so that each index still
    // names the event it was read from.
    const auto removed = [this] {
        std::vector<Variant> out;
        for (const auto& c : layer->CallsTo(QStringLiteral("layer")))
            if (c.id == dispid::layer::RemoveEvent) out.push_back(c.args.at(0));
        layer->log->calls.clear();
        return out;
    };
    EXPECT_EQ(removed(), (std::vector<Variant>{std::int32_t{6}, std::int32_t{1}}));
    EXPECT_EQ(layer->events[6]->symbol, 9);  // 8 x 1 + class 1
    EXPECT_EQ(layer->events[7]->symbol, 10);

    Select(0);
    window->cmdDelMapping_Click();
    EXPECT_EQ(layer->Tags(), QStringList({"", "foreign", "1,x,zinc", "1,0", " 1,0,zinc", "1,0,zinc", "1,1,zinc"}));
    window->cmdDelMapping_Click(); // nothing of source 0 left: nothing changes
    Select(1);
    removed();
    window->cmdDelMapping_Click();
    EXPECT_EQ(layer->Tags(), QStringList({"", "foreign", "1,x,zinc", "1,0", " 1,0,zinc"}));
    EXPECT_EQ(removed(), (std::vector<Variant>{std::int32_t{6}, std::int32_t{5}}));
}

// A data source that leaves the list (Delete, or the replacement of Add, which
// puts the new table last) takes its points off the map, and those of the
// sources after it: their place moved down by one, so their tags would name
// another data source. Points of sources before it and events this window did
// not add stay.
TEST_F(MapPointsTest, ASourceLeavingTheListTakesItsPointsAndThoseAfterItOffTheMap) {
    const QString kDelete = QStringLiteral(" Do you really want to delete it ?");
    const QString kQuestion = QStringLiteral("Question");
    struct Case {
        const char* how;
        int source;
        QStringList left;
    };
    const Case cases[] = {
        {"Delete", 1, {"0,0,zinc", "", "-1,0,x"}},
        {"Delete", 2, {"0,0,zinc", "1,0,zinc", "", "-1,0,x"}},
        {"replace", 0, {"", "-1,0,x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.source));
        Load({{{1, 1, 50}}, {{2, 2, 50}}, {{3, 3, 50}}}, c.source);
        for (const char* tag : {"0,0,zinc", "1,0,zinc", "", "2,0,zinc", "-1,0,x"}) layer->PutEvent(9, 9, QString::fromLatin1(tag));
        if (QString::fromLatin1(c.how) == u"Delete") {
            ui->ExpectMsgBox(kDelete, forms::mb::YesNo, kQuestion, forms::mb::Yes);
            window->cmdDelete->click();
        } else {
            const QString path = WriteFile(QStringLiteral("Src%1.csv").arg(c.source), "X,Y,zinc\n5,5,50\n");
            ui->ExpectOpenFile(path)
                .ExpectMsgBox(QStringLiteral(" The datasource has already existed, Do you want to overwrite it ?"),
                              forms::mb::YesNo, kQuestion, forms::mb::Yes)
                .ExpectMsgBox(QStringLiteral("Successfully import data source ! ") + path, forms::mb::Information, kInfo);
            window->cmdAdd->click();
        }
        ui->VerifyAllConsumed();
        EXPECT_EQ(layer->Tags(), c.left);
        UnloadWindow();
        layer->events.clear();
        QDir(DatabaseFolder()).removeRecursively();
    }
}

TEST_F(MapPointsTest, SourcesWithNothingToMapOnlyLoseTheirOldPoints) {
    for (const std::vector<Rec>& recs : {std::vector<Rec>{}, std::vector<Rec>{{1, 1, std::nullopt}, {2, 2, std::nullopt}}}) {
        SCOPED_TRACE(recs.size());
        Load({recs});
        Save(0, kThreeRanges, kThreeColors);
        layer->PutEvent(1, 1, QStringLiteral("0,0,zinc"));
        layer->PutEvent(1, 1, QStringLiteral("2,0,zinc"));
        window->cmdAddMapping_Click(); // no message expected
        EXPECT_EQ(layer->Tags(), QStringList({"2,0,zinc"}));
        UnloadWindow();
        layer->events.clear();
        QDir(DatabaseFolder()).removeRecursively();
    }
}

// The boundary of every handler: a failure of any type that a handler lets
// through (here from the out-of-range notice, which Add Mapping does not
// trap) is reported with one stop notice, the handler depth comes back, and
// the window goes on working: the same command completes afterwards.
TEST_F(MapPointsTest, AnExceptionOfAnyTypeInAHandlerLeavesTheWindowWorking) {
    Load({{{1, 1, 0}, {2, 2, 50}, {3, 3, 300.5}}});
    Save(0, kThreeRanges, kThreeColors);
    const QString failed = QStringLiteral("The command could not be completed: ");
    ui->ExpectMsgBoxThen(kOutOfRange, forms::mb::Information, kInfo, []() -> int { throw std::bad_alloc(); })
        .ExpectMsgBox(failed + QStringLiteral("there is not enough memory."), forms::mb::Critical, kInfo)
        .ExpectMsgBoxThen(kOutOfRange, forms::mb::Information, kInfo, []() -> int { throw 42; })
        .ExpectMsgBox(failed + QStringLiteral("an unknown failure."), forms::mb::Critical, kInfo)
        .ExpectMsgBoxThen(kOutOfRange, forms::mb::Information, kInfo, []() -> int { throw std::runtime_error("odd"); })
        .ExpectMsgBox(failed + QStringLiteral("odd."), forms::mb::Critical, kInfo);
    for (int k = 0; k < 3; ++k) {
        window->cmdAddMapping->click();
        EXPECT_EQ(window->HandlerDepth(), 0);
    }
    ui->VerifyAllConsumed();
    ui->ExpectMsgBox(kOutOfRange, forms::mb::Information, kInfo);
    window->cmdAddMapping->click();
    ui->VerifyAllConsumed();
    EXPECT_EQ(layer->Tags(), QStringList({"0,1,zinc"}));
    EXPECT_EQ(window->HandlerDepth(), 0);
    EXPECT_EQ(ui->MousePointer(), forms::pointer::Default);
}

TEST_F(MapPointsTest, ValuesOutsideEveryClassGetNoPointAndOneMessage) {
    Load({{{1, 1, 0}, {2, 2, 50}, {3, 3, 300.5}, {4, 4, -7}, {5, 5, 300}}});
    Save(0, kThreeRanges, kThreeColors);
    ui->ExpectMsgBox(kOutOfRange, forms::mb::Information, kInfo);
    window->cmdAddMapping_Click();
    ExpectPoints(Points(), {{2, 2, 0, "0,1,zinc"}, {5, 5, 2, "0,4,zinc"}});
}

// No saved scheme, or an existence test that fails (which lets the reset run
// even over a saved scheme): a seven-class legend is built and saved first.
TEST_F(MapPointsTest, WithoutSavedSchemeASevenClassLegendIsBuiltAndSavedFirst) {
    std::vector<Rec> recs;
    for (int k = 0; k <= 70; ++k) recs.push_back({double(k), double(k), 1000.0 + 10 * k});
    for (bool existsFails : {false, true}) {
        SCOPED_TRACE(existsFails);
        Load({recs});
        store->schemes.clear();
        if (existsFails) Save(0, kThreeRanges, kThreeColors);
        store->existsFails = existsFails;
        window->cmdAddMapping_Click();

        ASSERT_TRUE(store->schemes.count(QStringLiteral("Mapping0")));
        const auto& scheme = store->schemes[QStringLiteral("Mapping0")];
        ASSERT_EQ(scheme.ranges.Dims(), 2);
        EXPECT_EQ(scheme.ranges.UBound(1), 6);
        EXPECT_EQ(window->m_bLegendShown[0], VFalse);
        // Every class's symbol has the saved colour, and every record a point.
        for (std::int32_t i = 0; i <= 6; ++i)
            EXPECT_EQ(layer->symbols[i]->settings[dispid::symbol::SecondColor], Variant(scheme.colors.At(i).toInt()));
        EXPECT_EQ(layer->events.size(), recs.size());
        store->existsFails = false;
        UnloadWindow();
        layer->events.clear();
        QDir(DatabaseFolder()).removeRecursively();
    }
}

TEST_F(MapPointsTest, AnOpenEditedUnsavedLegendWindowIsUsed) {
    Load({{{1, 1, 50}, {2, 2, 150}, {3, 3, 250}}});
    Save(0, Ranges({{"0", "1000"}}), Colors({"255"}));
    Ref<companions::ILegendWindow> legend =
        automation::CreateObject<companions::ILegendWindow>(companions::kLegendWindowProgId);
    legend->SetLevels(2, 2, 0, -1, 0);
    legend->SetRanges(Ranges({{"0", "200"}, {"200", "300"}}));
    legend->SetColors(Colors({"4660", "22136"}));
    window->SetLegendSlot(0, legend);
    window->m_bLegendShown[0] = VTrue;

    window->cmdAddMapping_Click();
    ExpectPoints(Points(), {{1, 1, 0, "0,0,zinc"}, {2, 2, 0, "0,1,zinc"}, {3, 3, 1, "0,2,zinc"}});
    EXPECT_EQ(layer->symbols[0]->settings[dispid::symbol::Color], Variant(std::int32_t{4660}));
    EXPECT_EQ(layer->symbols[1]->settings[dispid::symbol::Color], Variant(std::int32_t{22136}));
    EXPECT_EQ(store->schemes[QStringLiteral("Mapping0")].ranges.UBound(1), 0); // not saved
    window->SetLegendSlot(0, nullptr);
}

// A failure stops at its record, keeps the points before it and says which record and why.
TEST_F(MapPointsTest, AFailureStopsAtItsRecordAndNamesIt) {
    const struct {
        const char* name;
        std::vector<Rec> recs;
        int failAddEvent; // fail the n-th AddEvent (1-based), 0 for none, -1 for no tracking layer
        QString message;
        QStringList tags;
    } rows[] = {
        {"no layer", {{1, 1, 50}}, -1,
         " Add Mapping stopped before the first record : Object variable not set. The points added before it stay "
         "on the map.",
         {}},
        {"null dY", {{1, 1, 50}, {2, 2, 50}, {3, std::nullopt, 50}, {4, 4, 50}}, 0,
         " Add Mapping stopped at record 3 of 4 : its field dY is empty. The points added before it stay on the map.",
         {"0,0,zinc", "0,1,zinc"}},
        // A value out of range before the failure: the placement's message only.
        {"out of range, then null dX", {{1, 1, 500}, {2, 2, 50}, {std::nullopt, 3, 50}}, 0,
         " Add Mapping stopped at record 3 of 3 : its field dX is empty. The points added before it stay on the map.",
         {"0,1,zinc"}},
        {"layer refuses", {{1, 1, 50}, {2, 2, 50}, {3, 3, 50}}, 2,
         " Add Mapping stopped at record 2 of 3 : layer full. The points added before it stay on the map.",
         {"0,0,zinc"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Load({r.recs});
        Save(0, kThreeRanges, kThreeColors);
        int adds = 0;
        layer->log->beforeCall = [&](const fakes::DispatchCall& c) {
            if (c.target == QStringLiteral("layer") && c.id == dispid::layer::AddEvent && ++adds == r.failAddEvent)
                automation::Raise(7, QStringLiteral("layer full"));
        };
        if (r.failAddEvent == -1) window->SetMap(nullptr);
        ui->ExpectMsgBox(r.message, forms::mb::Critical, kInfo); // a failure: the stop icon
        window->cmdAddMapping_Click();
        EXPECT_EQ(layer->Tags(), r.tags);
        ui->VerifyAllConsumed();
        layer->log->beforeCall = nullptr;
        UnloadWindow();
        layer->events.clear();
        QDir(DatabaseFolder()).removeRecursively();
    }
}

// The host's own layer takes the points in runs (AddPointEvents), a layer
// reached by dispatch one by one: both get the same points, tags and
// messages, across runs of stored doubles with records between them that are
// read field by field (a Null value, a value outside every class). A failure
// beyond the first run keeps the points before it on both; an infinite
// coordinate, which the host's layer refuses, stops there with its error.
TEST_F(MapPointsTest, TheHostsLayerGetsInRunsWhatADispatchLayerGetsOneByOne) {
    const int n = 9000;
    const auto records = [&](int nullDyAt, int infiniteDxAt) {
        std::vector<Rec> recs;
        for (int k = 0; k < n; ++k) {
            const std::optional<double> zinc = k % 1000 == 7 ? std::nullopt : std::optional<double>(k % 777 == 3 ? 999 : k % 300 + 0.5);
            recs.push_back({k == infiniteDxAt ? std::numeric_limits<double>::infinity() : k * 0.5,
                            k == nullDyAt ? std::nullopt : std::optional<double>(-k), zinc});
        }
        return recs;
    };
    const auto stopped = [](int record, const char* why) {
        return QStringLiteral(" Add Mapping stopped at record %1 of 9000 : %2 The points added before it stay on the map.")
            .arg(record).arg(QLatin1String(why));
    };
    const struct {
        const char* name;
        int nullDyAt, infiniteDxAt; // -1: none
        QString message;
        int icon;
        int pointsBefore; // the host's points are the dispatch layer's of the records before this
    } rows[] = {
        {"every record read", -1, -1, kOutOfRange, forms::mb::Information, n},
        {"null dY in the second run", 5000, -1, stopped(5001, "its field dY is empty."), forms::mb::Critical, n},
        {"infinite dX in the third run", -1, 8200, stopped(8201, "An event needs finite coordinates."), forms::mb::Critical, 8200},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Load({records(r.nullDyAt, r.infiniteDxAt)});
        Save(0, kThreeRanges, kThreeColors);
        // The recording layer takes any position, an infinite one too: its run
        // ends with the notice of the values outside every class.
        if (r.infiniteDxAt < 0) ui->ExpectMsgBox(r.message, r.icon, kInfo);
        else ui->ExpectMsgBox(kOutOfRange, forms::mb::Information, kInfo);
        window->cmdAddMapping_Click();
        ui->VerifyAllConsumed();
        std::vector<Point> want;
        for (const Point& p : Points())
            if (frmMapping::ParsePointTag(p.tag)->lRecord < r.pointsBefore) want.push_back(p);

        Ref<maphost::TrackingLayer> host(new maphost::TrackingLayer);
        window->SetMap(Ref<automation::Object>(host));
        ui->ExpectMsgBox(r.message, r.icon, kInfo);
        window->cmdAddMapping_Click();
        ui->VerifyAllConsumed();
        const auto events = host->Events();
        ASSERT_EQ(events.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            const maphost::EventRecord e = events[i];
            ASSERT_EQ(e.Tag(), want[i].tag);
            ASSERT_EQ(e.x, want[i].x);
            ASSERT_EQ(e.y, want[i].y);
            ASSERT_EQ(e.symbol, want[i].symbol);
        }
        UnloadWindow();
        layer->events.clear();
        QDir(DatabaseFolder()).removeRecursively();
    }
}

TEST_F(MapPointsTest, NoLegendToBeHadAddsNoPointsAndSaysWhy) {
    const QString why = QStringLiteral(" No points were added : the legend of this data source (its classes and "
                                       "colours) could not be read. Reset the legend and try again.");
    Load({{{1, 1, 50}}});
    Save(0, kThreeRanges, kThreeColors);
    window->cmdAddMapping_Click();
    ASSERT_EQ(layer->events.size(), 1u);
    for (bool* fail : {&store->colorsFail, &store->rangesFail}) {
        *fail = true;
        ui->ExpectMsgBox(why, forms::mb::Critical, kInfo);
        window->cmdAddMapping_Click(); // not the previous legend: nothing changes on the layer
        EXPECT_EQ(layer->Tags(), QStringList({"0,0,zinc"}));
        *fail = false;
    }
}

TEST_F(MapPointsTest, WithoutSelectedSourceNothingIsTouched) {
    Load({{{1, 1, 50}}}, -1);
    ui->ExpectMsgBox(QStringLiteral(" Please input data source first !"), forms::mb::Information, kInfo);
    window->cmdAddMapping_Click();
    window->cmdDelMapping_Click();
    EXPECT_TRUE(layer->log->calls.empty());
}

} // namespace
} // namespace zz::testing
