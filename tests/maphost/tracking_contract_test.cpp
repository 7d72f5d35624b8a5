// The host contract of the tracking layer, its events, symbols, points and
// shapes, exercised through dispatch only, as the mapping window calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "companions/tracking.h"
#include "maphost/TrackingLayer.h"
#include "maphost/register.h"
#include "platform/automation/registry.h"

using namespace zz;
using automation::AutomationError;
using automation::InvokeKind;
using automation::Ref;
using automation::Variant;
using automation::VarType;
namespace ids = companions::dispid;
using Kind = InvokeKind;

namespace {

// The error number a call raises, 0 when it succeeds.
template <class F>
int errorOf(F&& f) {
    try {
        f();
    } catch (const AutomationError& e) {
        return e.number();
    }
    return 0;
}

enum class Target { Layer, Event, Symbol, Point, Shape };

struct Row {
    const char* what;
    Target target;
    automation::DispId id;
    Kind kind;
    std::vector<Variant> args;
    int error = 0;                  // expected error number, 0 for success
    std::optional<Variant> result = std::nullopt;  // expected result (type and value); Object type only compared
    std::optional<Variant> readBack = std::nullopt; // after a put: the property read back
};

// A layer with 40 symbols and three events, as the window leaves it after Add Mapping.
struct Fixture {
    Ref<maphost::TrackingLayer> layer{new maphost::TrackingLayer};
    Ref<automation::Object> point;
    Fixture() {
        maphost::RegisterClasses();
        companions::TrackingLayer tl(layer);
        tl.SetSymbolCount(40);
        point = automation::ClassRegistry::Instance().Create(companions::kPointProgId);
        for (int i = 0; i < 3; ++i) {
            automation::PutProperty(point, ids::point::PointX, 10.0 + i);
            automation::PutProperty(point, ids::point::PointY, 20.0 + i);
            companions::TrackingEvent(tl.AddEvent(point, i)).SetTag(QStringLiteral("0,%1,zinc").arg(i));
        }
    }
    Ref<automation::Object> Of(Target t) {
        companions::TrackingLayer tl(layer);
        switch (t) {
        case Target::Layer: return layer;
        case Target::Event: return tl.EventAt(0);
        case Target::Symbol: return tl.SymbolAt(5);
        case Target::Point: return point;
        case Target::Shape: return companions::TrackingEvent(tl.EventAt(1)).Shape();
        }
        return {};
    }
};

Variant Obj() { return Variant(Ref<automation::Object>(new maphost::Point)); }
Variant I2(int v) { return Variant(static_cast<std::int16_t>(v)); }
Variant I4(int v) { return Variant(static_cast<std::int32_t>(v)); }
Variant Txt(const char16_t* s) { return Variant(s); }
const Variant kObject = Obj();

std::vector<Row> Rows() {
    const Variant pt = Obj();
    return {
        // ---- tracking layer ----
        {"SymbolCount put 16-bit", Target::Layer, ids::layer::SymbolCount, Kind::PropertyPut, {I2(40)}, 0, {}, I2(40)},
        {"SymbolCount put grows", Target::Layer, ids::layer::SymbolCount, Kind::PropertyPut, {I2(48)}, 0, {}, I2(48)},
        {"SymbolCount put text", Target::Layer, ids::layer::SymbolCount, Kind::PropertyPut, {Txt(u"many")}, 13},
        {"SymbolCount put negative", Target::Layer, ids::layer::SymbolCount, Kind::PropertyPut, {I2(-1)}, 5},
        {"SymbolCount put overflow", Target::Layer, ids::layer::SymbolCount, Kind::PropertyPut, {I4(70000)}, 6},
        {"SymbolCount put no value", Target::Layer, ids::layer::SymbolCount, Kind::PropertyPut, {}, 450},
        {"SymbolCount get", Target::Layer, ids::layer::SymbolCount, Kind::PropertyGet, {}, 0, I2(40)},
        {"SymbolAt last", Target::Layer, ids::layer::SymbolAt, Kind::PropertyGet, {I4(39)}, 0, kObject},
        {"SymbolAt past last", Target::Layer, ids::layer::SymbolAt, Kind::PropertyGet, {I4(40)}, 9},
        {"SymbolAt negative", Target::Layer, ids::layer::SymbolAt, Kind::PropertyGet, {I4(-1)}, 9},
        {"SymbolAt text", Target::Layer, ids::layer::SymbolAt, Kind::PropertyGet, {Txt(u"x")}, 13},
        {"SymbolAt no index", Target::Layer, ids::layer::SymbolAt, Kind::PropertyGet, {}, 450},
        {"EventCount", Target::Layer, ids::layer::EventCount, Kind::PropertyGet, {}, 0, I4(3)},
        {"EventAt first", Target::Layer, ids::layer::EventAt, Kind::PropertyGet, {I4(0)}, 0, kObject},
        {"EventAt as method call", Target::Layer, ids::layer::EventAt, Kind::Method, {I4(2)}, 0, kObject},
        {"EventAt 16-bit index", Target::Layer, ids::layer::EventAt, Kind::PropertyGet, {I2(1)}, 0, kObject},
        {"EventAt past last", Target::Layer, ids::layer::EventAt, Kind::PropertyGet, {I4(3)}, 9},
        {"EventAt negative", Target::Layer, ids::layer::EventAt, Kind::PropertyGet, {I4(-1)}, 9},
        {"EventAt object index", Target::Layer, ids::layer::EventAt, Kind::PropertyGet, {pt}, 13},
        {"EventAt Null index", Target::Layer, ids::layer::EventAt, Kind::PropertyGet, {Variant::Null()}, 13},
        {"RemoveEvent past last", Target::Layer, ids::layer::RemoveEvent, Kind::Method, {I4(3)}, 9},
        {"RemoveEvent text", Target::Layer, ids::layer::RemoveEvent, Kind::Method, {Txt(u"one")}, 13},
        {"RemoveEvent two args", Target::Layer, ids::layer::RemoveEvent, Kind::Method, {I4(0), I4(1)}, 450},
        {"AddEvent point, symbol", Target::Layer, ids::layer::AddEvent, Kind::Method, {pt, I4(39)}, 0, kObject},
        {"AddEvent symbol past last", Target::Layer, ids::layer::AddEvent, Kind::Method, {pt, I4(40)}, 9},
        {"AddEvent symbol negative", Target::Layer, ids::layer::AddEvent, Kind::Method, {pt, I4(-1)}, 9},
        {"AddEvent number for point", Target::Layer, ids::layer::AddEvent, Kind::Method, {I4(1), I4(1)}, 13},
        {"AddEvent non-point object", Target::Layer, ids::layer::AddEvent, Kind::Method,
         {Variant(Ref<automation::Object>(new maphost::TrackingLayer)), I4(1)}, 13},
        {"AddEvent no point", Target::Layer, ids::layer::AddEvent, Kind::Method, {Variant(), I4(1)}, 91},
        {"AddEvent symbol text", Target::Layer, ids::layer::AddEvent, Kind::Method, {pt, Txt(u"a")}, 13},
        {"AddEvent one arg", Target::Layer, ids::layer::AddEvent, Kind::Method, {pt}, 450},
        {"unknown layer member", Target::Layer, 77, Kind::PropertyGet, {}, 438},
        // ---- event 0: (10, 20), tag 0,0,zinc ----
        {"Tag get", Target::Event, ids::event::Tag, Kind::PropertyGet, {}, 0, Txt(u"0,0,zinc")},
        {"Tag put", Target::Event, ids::event::Tag, Kind::PropertyPut, {Txt(u" 4,17,Depth ")}, 0, {}, Txt(u" 4,17,Depth ")},
        {"Tag put object", Target::Event, ids::event::Tag, Kind::PropertyPut, {pt}, 13},
        {"EventX", Target::Event, ids::event::EventX, Kind::PropertyGet, {}, 0, Variant(10.0)},
        {"EventY", Target::Event, ids::event::EventY, Kind::PropertyGet, {}, 0, Variant(20.0)},
        {"EventX is read-only", Target::Event, ids::event::EventX, Kind::PropertyPut, {Variant(1.0)}, 438},
        {"EventShape", Target::Event, ids::event::EventShape, Kind::PropertyGet, {}, 0, kObject},
        // ---- symbol 5, written as the window writes it ----
        {"kind marker", Target::Symbol, ids::symbol::Kind, Kind::PropertyPut, {I4(0)}, 0, {}, I4(0)},
        {"kind other", Target::Symbol, ids::symbol::Kind, Kind::PropertyPut, {I4(2)}, 5},
        {"colour as text", Target::Symbol, ids::symbol::Color, Kind::PropertyPut, {Txt(u"16711680")}, 0, {}, I4(0xFF0000)},
        {"colour as number", Target::Symbol, ids::symbol::Color, Kind::PropertyPut, {I4(255)}, 0, {}, I4(255)},
        {"colour text not a number", Target::Symbol, ids::symbol::Color, Kind::PropertyPut, {Txt(u"red")}, 13},
        {"colour past 0xFFFFFF", Target::Symbol, ids::symbol::Color, Kind::PropertyPut, {I4(0x1000000)}, 5},
        {"colour negative", Target::Symbol, ids::symbol::Color, Kind::PropertyPut, {I4(-1)}, 5},
        {"style filled circle", Target::Symbol, ids::symbol::Style, Kind::PropertyPut, {I4(1)}, 0, {}, I4(1)},
        {"style unknown", Target::Symbol, ids::symbol::Style, Kind::PropertyPut, {I4(9)}, 5},
        {"size 16-bit", Target::Symbol, ids::symbol::Size, Kind::PropertyPut, {I2(3)}, 0, {}, I2(3)},
        {"size too large", Target::Symbol, ids::symbol::Size, Kind::PropertyPut, {I2(101)}, 5},
        {"size overflow", Target::Symbol, ids::symbol::Size, Kind::PropertyPut, {I4(40000)}, 6},
        {"second colour 32-bit", Target::Symbol, ids::symbol::SecondColor, Kind::PropertyPut, {I4(0x00FF00)}, 0, {}, I4(0x00FF00)},
        {"symbol put no value", Target::Symbol, ids::symbol::Style, Kind::PropertyPut, {}, 450},
        {"unknown symbol setting", Target::Symbol, 2, Kind::PropertyPut, {I4(1)}, 438},
        // ---- point ----
        {"PointX", Target::Point, ids::point::PointX, Kind::PropertyPut, {Variant(181072.5)}, 0, {}, Variant(181072.5)},
        {"PointY", Target::Point, ids::point::PointY, Kind::PropertyPut, {Variant(-2.25)}, 0, {}, Variant(-2.25)},
        {"PointX text", Target::Point, ids::point::PointX, Kind::PropertyPut, {Txt(u"east")}, 13},
        {"PointY Null", Target::Point, ids::point::PointY, Kind::PropertyPut, {Variant::Null()}, 13},
        {"point shape type", Target::Point, maphost::dispid::ShapeType, Kind::PropertyGet, {}, 0, I4(21)},
        // ---- shape of event 1: (11, 21) ----
        {"shape x", Target::Shape, ids::point::PointX, Kind::PropertyGet, {}, 0, Variant(11.0)},
        {"shape y", Target::Shape, ids::point::PointY, Kind::PropertyGet, {}, 0, Variant(21.0)},
    };
}

} // namespace

TEST(TrackingContract, EveryRowThroughDispatch) {
    for (Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        Fixture f;
        Ref<automation::Object> target = f.Of(row.target);
        try {
            Variant r = automation::Invoke(target, row.id, row.kind, row.args);
            EXPECT_EQ(row.error, 0) << "succeeded, expected error " << row.error;
            if (row.result) {
                if (row.result->Type() == VarType::Object) EXPECT_EQ(r.Type(), VarType::Object);
                else EXPECT_TRUE(r == *row.result) << r.ToText().toStdString();
            }
            if (row.readBack) {
                Variant back = automation::GetProperty(target, row.id);
                EXPECT_TRUE(back == *row.readBack) << "read back " << back.ToText().toStdString() << " type "
                                                   << static_cast<int>(back.Type());
            }
        } catch (const AutomationError& e) {
            EXPECT_EQ(e.number(), row.error) << e.what();
        }
    }
}

TEST(TrackingContract, ShapeTypeByNameAndNamesOfMembers) {
    Fixture f;
    companions::TrackingLayer tl(f.layer);
    EXPECT_EQ(companions::ShapeType(companions::TrackingEvent(tl.EventAt(2)).Shape()), companions::kShapeTypePoint);
    EXPECT_EQ(f.layer->IdOfName(QStringLiteral("eventcount")), ids::layer::EventCount);
    EXPECT_THROW(f.layer->IdOfName(QStringLiteral("Refresh")), AutomationError);
}

// The window moves one point object from record to record: each event keeps
// the position the point had when it was added.
// The same for an event added with its tag in one call (odd k), which also
// fails as AddEvent does and then adds nothing.
TEST(TrackingLayer, AddEventCopiesThePositionOfAReusedPoint) {
    maphost::RegisterClasses();
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    companions::TrackingLayer tl(layer);
    tl.SetSymbolCount(40);
    Ref<automation::Object> p = automation::ClassRegistry::Instance().Create(companions::kPointProgId);
    std::vector<Ref<automation::Object>> added;
    for (int k = 0; k < 4; ++k) {
        automation::PutProperty(p, ids::point::PointX, 100.0 * k);
        automation::PutProperty(p, ids::point::PointY, -5.0 * k);
        if (k % 2) {
            tl.AddTaggedEvent(p, 8 + k, QStringLiteral("1,%1,zinc").arg(k));
            continue;
        }
        added.push_back(tl.AddEvent(p, 8 + k));
        companions::TrackingEvent(added.back()).SetTag(QStringLiteral("1,%1,zinc").arg(k));
    }
    automation::PutProperty(p, ids::point::PointX, 1e9); // after the last add: moves nothing
    EXPECT_EQ(errorOf([&] { tl.AddTaggedEvent(p, 40, QStringLiteral("1,9,zinc")); }), 9);
    EXPECT_EQ(errorOf([&] { tl.AddTaggedEvent(tl.SymbolAt(0), 0, QStringLiteral("1,9,zinc")); }), 13);
    EXPECT_EQ(errorOf([&] { tl.AddTaggedEvent({}, 0, QStringLiteral("1,9,zinc")); }), 91);
    ASSERT_EQ(tl.EventCount(), 4);
    for (int k = 0; k < 4; ++k) {
        companions::TrackingEvent e(tl.EventAt(k));
        EXPECT_DOUBLE_EQ(e.X(), 100.0 * k);
        EXPECT_DOUBLE_EQ(e.Y(), -5.0 * k);
        EXPECT_EQ(e.Tag(), QStringLiteral("1,%1,zinc").arg(k));
        EXPECT_EQ(layer->Events()[static_cast<std::size_t>(k)].symbol, 8 + k);
    }
}

// RemoveEvent works like a list: lower events keep their index, higher ones
// move down; an event object stays bound to its own event, and fails cleanly
// once that event is gone.
TEST(TrackingLayer, RemoveEventShiftsDownAndEventObjectsFollowTheirEvent) {
    Fixture f;
    companions::TrackingLayer tl(f.layer);
    Ref<automation::Object> third = tl.EventAt(2);
    Ref<automation::Object> second = tl.EventAt(1);
    tl.RemoveEvent(1);
    ASSERT_EQ(tl.EventCount(), 2);
    EXPECT_EQ(companions::TrackingEvent(tl.EventAt(0)).Tag(), QStringLiteral("0,0,zinc"));
    EXPECT_EQ(companions::TrackingEvent(tl.EventAt(1)).Tag(), QStringLiteral("0,2,zinc"));
    EXPECT_EQ(companions::TrackingEvent(third).Tag(), QStringLiteral("0,2,zinc"));
    try {
        companions::TrackingEvent(second).Tag();
        ADD_FAILURE() << "a removed event answered";
    } catch (const AutomationError& e) {
        EXPECT_EQ(e.number(), 5);
    }
    // The window's removal loop: from the last event down to 0.
    for (int j = tl.EventCount() - 1; j >= 0; --j) tl.RemoveEvent(j);
    EXPECT_EQ(tl.EventCount(), 0);
    EXPECT_THROW(tl.EventAt(0), AutomationError);
}

// Event and shape objects are reused once released; one that a caller still
// holds never changes under it, through the typed calls or by dispatch, and
// an event held after the layer is released still answers.
TEST(TrackingLayer, AnEventOrShapeACallerHoldsNeverChangesUnderIt) {
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed" : "dispatch");
        Fixture f;
        companions::TrackingLayer tl(f.layer);
        const auto eventAt = [&](std::int32_t i) -> Ref<automation::Object> {
            if (typed) return tl.EventAt(i);
            return automation::GetProperty(f.layer, ids::layer::EventAt, i).ToObject();
        };
        const auto shapeOf = [&](const Ref<automation::Object>& e) {
            if (typed) return companions::TrackingEvent(e).Shape();
            return automation::GetProperty(e, ids::event::EventShape).ToObject();
        };
        Ref<automation::Object> first = eventAt(0);
        Ref<automation::Object> shape1 = shapeOf(eventAt(1));
        for (int round = 0; round < 3; ++round)
            for (std::int32_t i = 0; i < 3; ++i) {
                EXPECT_EQ(companions::TrackingEvent(eventAt(i)).Tag(), QStringLiteral("0,%1,zinc").arg(i));
                EXPECT_DOUBLE_EQ(companions::PointX(shapeOf(eventAt(i))), 10.0 + i);
            }
        tl.AddEvent(f.point, 0);
        EXPECT_EQ(companions::TrackingEvent(first).Tag(), QStringLiteral("0,0,zinc"));
        EXPECT_DOUBLE_EQ(companions::TrackingEvent(first).X(), 10.0);
        EXPECT_DOUBLE_EQ(companions::PointX(shape1), 11.0);
        EXPECT_DOUBLE_EQ(companions::PointY(shape1), 21.0);
        f.layer.reset();
        tl = companions::TrackingLayer(nullptr);
        EXPECT_EQ(companions::TrackingEvent(first).Tag(), QStringLiteral("0,0,zinc"));
        EXPECT_DOUBLE_EQ(companions::TrackingEvent(first).Y(), 20.0);
    }
}

// Symbols are shared: settings written to one hold for all its events, and a
// symbol held by a caller survives the layer shrinking or dying.
TEST(TrackingLayer, SymbolSettingsApplyToItsEventsAndOutliveTheLayer) {
    Fixture f;
    companions::TrackingLayer tl(f.layer);
    Ref<automation::Object> s2 = tl.SymbolAt(2);
    automation::PutProperty(s2, ids::symbol::Color, QStringLiteral("255"));
    EXPECT_EQ(f.layer->StyleOf(f.layer->Events()[2].symbol).color, 255);
    tl.SetSymbolCount(1);
    EXPECT_EQ(f.layer->StyleOf(2), maphost::SymbolStyle{}); // event 2 now draws with the default
    f.layer.reset();
    automation::PutProperty(s2, ids::symbol::Style, std::int32_t{2}); // detached: no layer to notify
    EXPECT_EQ(automation::GetProperty(s2, ids::symbol::Style).ToI4(), 2);
}

// A burst of additions asks viewers for one redraw, not one per event.
TEST(TrackingLayer, ABurstOfChangesRaisesChangedOnce) {
    Fixture f;
    f.layer->AcknowledgeChanges();
    int raised = 0;
    auto c = f.layer->Changed.Connect([&] { ++raised; });
    companions::TrackingLayer tl(f.layer);
    for (int i = 0; i < 10000; ++i) tl.AddEvent(f.point, i % 40);
    EXPECT_EQ(raised, 1);
    f.layer->AcknowledgeChanges();
    tl.RemoveEvent(0);
    EXPECT_EQ(raised, 2);
}

// Removals are applied lazily; whatever the order of removals, additions and
// reads, the layer must answer like a plain list. Checked against a
// std::vector model over a fixed pseudo-random sequence, with event objects
// taken early that must keep naming their own event.
TEST(TrackingLayer, RemovalsInAnyOrderBehaveLikeAList) {
    Fixture f;
    companions::TrackingLayer tl(f.layer);
    std::vector<QString> model;
    for (int i = 0; i < 3; ++i) model.push_back(QStringLiteral("0,%1,zinc").arg(i));
    std::vector<std::pair<Ref<automation::Object>, QString>> held; // objects and the tag they must keep
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) { seed = seed * 1103515245u + 12345u; return (seed >> 8) % n; };
    int tagNo = 100;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const std::uint32_t op = next(10);
        if (op < 4 || model.empty()) { // add, sometimes with room reserved first, sometimes with the tag in one call
            const QString tag = QStringLiteral("%1").arg(tagNo++);
            if (next(16) == 0) tl.ReserveEvents(static_cast<std::int32_t>(next(64)));
            if (next(3) == 0) {
                tl.AddTaggedEvent(f.point, 0, tag);
            } else {
                Ref<automation::Object> e = tl.AddEvent(f.point, 0);
                companions::TrackingEvent(e).SetTag(tag);
                if (next(8) == 0) held.emplace_back(e, tag);
            }
            model.push_back(tag);
        } else if (op < 8) { // remove: mostly from the top down, as the window does, sometimes anywhere
            const auto n = static_cast<std::uint32_t>(model.size());
            const std::int32_t j = static_cast<std::int32_t>(op < 7 ? n - 1 - next(std::min(n, 3u)) : next(n));
            tl.RemoveEvent(j);
            model.erase(model.begin() + j);
        } else { // read an index, sometimes keep the object
            const auto j = static_cast<std::int32_t>(next(static_cast<std::uint32_t>(model.size())));
            Ref<automation::Object> e = tl.EventAt(j);
            ASSERT_EQ(companions::TrackingEvent(e).Tag(), model[static_cast<std::size_t>(j)]);
            if (next(4) == 0) held.emplace_back(e, model[static_cast<std::size_t>(j)]);
        }
        ASSERT_EQ(tl.EventCount(), static_cast<std::int32_t>(model.size()));
    }
    for (std::size_t j = 0; j < model.size(); ++j)
        ASSERT_EQ(companions::TrackingEvent(tl.EventAt(static_cast<std::int32_t>(j))).Tag(), model[j]);
    int alive = 0, gone = 0;
    for (const auto& [e, tag] : held) {
        const bool present = std::find(model.begin(), model.end(), tag) != model.end();
        try {
            EXPECT_EQ(companions::TrackingEvent(e).Tag(), tag);
            EXPECT_TRUE(present) << tag.toStdString();
            ++alive;
        } catch (const AutomationError& err) {
            EXPECT_EQ(err.number(), 5);
            EXPECT_FALSE(present) << tag.toStdString();
            ++gone;
        }
    }
    EXPECT_GT(alive, 0);
    EXPECT_GT(gone, 0);
}

// What an event's dispatch face gives back, for every form of tag a caller
// may set: the tool's own "source,record,field" (records of 16 and 32 bits,
// the host's source -1), texts that only look like it (leading zeros, a plus
// sign, a fourth part, a record past 32 bits, blanks), an empty tag, a tag
// changed after the add (into and out of the tool's form), and the events'
// positions and symbols. Each row is added in turn to one layer; then the
// rows are read back through dispatch, after some events were removed and
// re-added, as they were set.
TEST(TrackingLayer, TheDispatchFaceGivesBackWhatWasSet) {
    struct TagRow {
        const char* set;     // the tag given at the add (nullptr: none)
        const char* changed; // set again after the add (nullptr: not changed)
    };
    const TagRow rows[] = {
        {"0,0,zinc", nullptr},
        {"4,65535,zinc", nullptr},
        {"3,65536,elev", nullptr},
        {"2,2147483647,tann", nullptr},
        {"-1,17,", nullptr},
        {"0,12,a field with blanks", nullptr},
        {"0,1,zinc,extra", nullptr},
        {"00,1,zinc", nullptr},
        {"0,01,zinc", nullptr},
        {"+1,1,zinc", nullptr},
        {"-0,1,zinc", nullptr},
        {"1,4294967296,zinc", nullptr},
        {"1, 2,zinc", nullptr},
        {"free text of a caller", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
        {"1,2,zinc", "a caller's own text"},
        {"a caller's own text", "1,7,cadmium"},
        {"1,2,zinc", "1,3,zinc"},
        {"1,2,zinc", ""},
        {"1,2,zinc", "\xc3\xa9t\xc3\xa9,5,\xc3\xa9t\xc3\xa9"},
        {"0,5,\xc3\xa9t\xc3\xa9", nullptr},
    };
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    companions::TrackingLayer tl(layer);
    tl.SetSymbolCount(40);
    Ref<automation::Object> point(new maphost::Point);
    std::vector<QString> want;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        automation::PutProperty(point, ids::point::PointX, 0.5 + static_cast<double>(i));
        automation::PutProperty(point, ids::point::PointY, -1e7 * static_cast<double>(i));
        const auto symbol = static_cast<std::int32_t>(i % 40);
        if (!rows[i].set) tl.AddEvent(point, symbol);
        else if (i % 2) tl.AddTaggedEvent(point, symbol, QString::fromUtf8(rows[i].set));
        else companions::TrackingEvent(tl.AddEvent(point, symbol)).SetTag(QString::fromUtf8(rows[i].set));
        if (rows[i].changed)
            automation::PutProperty(tl.EventAt(static_cast<std::int32_t>(i)), ids::event::Tag,
                                    QString::fromUtf8(rows[i].changed));
        want.push_back(QString::fromUtf8(rows[i].changed ? rows[i].changed : rows[i].set ? rows[i].set : ""));
    }
    // Removed and re-added: the first three go, and come back at the end.
    for (int k = 0; k < 3; ++k) {
        const Ref<automation::Object> e = tl.EventAt(0);
        const QString tag = automation::GetProperty(e, ids::event::Tag).ToText();
        const double x = automation::GetProperty(e, ids::event::EventX).ToR8();
        const double y = automation::GetProperty(e, ids::event::EventY).ToR8();
        tl.RemoveEvent(0);
        automation::PutProperty(point, ids::point::PointX, x);
        automation::PutProperty(point, ids::point::PointY, y);
        tl.AddTaggedEvent(point, k, tag);
    }
    std::rotate(want.begin(), want.begin() + 3, want.end());
    ASSERT_EQ(tl.EventCount(), static_cast<std::int32_t>(want.size()));
    for (std::int32_t j = 0; j < tl.EventCount(); ++j) {
        const std::size_t i = (static_cast<std::size_t>(j) + 3) % want.size(); // the row it came from
        SCOPED_TRACE(want[static_cast<std::size_t>(j)].toStdString());
        const Ref<automation::Object> e = tl.EventAt(j);
        const Variant tag = automation::GetProperty(e, ids::event::Tag);
        EXPECT_EQ(tag.Type(), VarType::Text);
        EXPECT_EQ(tag.ToText(), want[static_cast<std::size_t>(j)]);
        EXPECT_EQ(companions::TrackingEvent(e).Tag(), want[static_cast<std::size_t>(j)]);
        EXPECT_EQ(automation::GetProperty(e, ids::event::EventX).ToR8(), 0.5 + static_cast<double>(i));
        EXPECT_EQ(automation::GetProperty(e, ids::event::EventY).ToR8(), -1e7 * static_cast<double>(i));
        EXPECT_EQ(layer->Events()[static_cast<std::size_t>(j)].symbol, j < 19 ? static_cast<std::int32_t>(i % 40) : j - 19);
    }
}

// AddPointEvents adds what AddTaggedEvent of the tag "source,record,field"
// adds, point after point: the same events, positions, symbols, tags (as
// text and as parts) and serial order. It stops before a point that
// AddTaggedEvent refuses (an infinite coordinate, a symbol out of range) or
// whose tag would be text (a negative record, a field with a comma), and the
// caller adds that one by AddTaggedEvent, meeting the same error; a run
// raises Changed once.
TEST(TrackingLayer, AddPointEventsAddsWhatAddTaggedEventAddsAndStopsBeforeWhatItRefuses) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::int16_t source;
        const char* field;
        std::vector<companions::TaggedPoint> points;
        std::int32_t taken; // by the first call
    } rows[] = {
        {0, "zinc", {{1, 2, 3, 0}, {4, 5, 6, 1}, {7, 8, 0, 65536}, {-1e300, 1e300, 39, INT32_MAX}}, 4},
        {3, "zinc", {{1, 1, 1, 5}, {inf, 1, 1, 6}, {2, 2, 2, 7}}, 1},
        {3, "zinc", {{1, 1, 40, 8}, {2, 2, 2, 9}}, 0},
        {-1, "elev", {{1, 1, 1, 0}, {2, 2, 2, -1}, {3, 3, 3, 1}}, 1},
        {0, "a, b", {{1, 1, 1, 0}, {2, 2, 2, 1}}, 0},
        {4, "\xc3\xa9t\xc3\xa9", {{5, 6, 7, 8}}, 1},
        {0, "zinc", {}, 0},
    };
    Ref<maphost::TrackingLayer> one(new maphost::TrackingLayer), runs(new maphost::TrackingLayer);
    companions::TrackingLayer byOne(one), byRuns(runs);
    byOne.SetSymbolCount(40);
    byRuns.SetSymbolCount(40);
    Ref<automation::Object> p(new maphost::Point);
    const auto addTagged = [&](const companions::TrackingLayer& tl, std::int16_t source, const QString& field,
                               const companions::TaggedPoint& q) {
        automation::PutProperty(p, ids::point::PointX, q.x);
        automation::PutProperty(p, ids::point::PointY, q.y);
        return errorOf([&] { tl.AddTaggedEvent(p, q.symbol, QStringLiteral("%1,%2,%3").arg(source).arg(q.record).arg(field)); });
    };
    for (const auto& row : rows) {
        const QString field = QString::fromUtf8(row.field);
        SCOPED_TRACE(field.toStdString());
        std::vector<int> want, got;
        for (const auto& q : row.points) want.push_back(addTagged(byOne, row.source, field, q));
        runs->AcknowledgeChanges();
        int raised = 0;
        auto c = runs->Changed.Connect([&] { ++raised; });
        const std::span<const companions::TaggedPoint> all(row.points);
        std::size_t from = 0;
        for (bool first = true; from < all.size(); first = false) {
            const std::int32_t added = byRuns.AddPointEvents(row.source, field, all.subspan(from));
            if (first) {
                EXPECT_EQ(added, row.taken);
                EXPECT_EQ(raised, added > 0 ? 1 : 0);
            }
            ASSERT_GE(added, 0);
            got.insert(got.end(), static_cast<std::size_t>(added), 0);
            from += static_cast<std::size_t>(added);
            if (from < all.size()) got.push_back(addTagged(byRuns, row.source, field, all[from++]));
        }
        EXPECT_EQ(got, want);
    }
    ASSERT_EQ(byRuns.EventCount(), byOne.EventCount());
    for (std::int32_t j = 0; j < byOne.EventCount(); ++j) {
        SCOPED_TRACE(j);
        const companions::TrackingEvent a(byOne.EventAt(j)), b(byRuns.EventAt(j));
        EXPECT_EQ(b.Tag(), a.Tag());
        EXPECT_EQ(automation::GetProperty(b, ids::event::Tag), automation::GetProperty(a, ids::event::Tag));
        EXPECT_EQ(b.X(), a.X());
        EXPECT_EQ(b.Y(), a.Y());
        EXPECT_EQ(runs->Events()[static_cast<std::size_t>(j)].symbol, one->Events()[static_cast<std::size_t>(j)].symbol);
        EXPECT_EQ(runs->Events()[static_cast<std::size_t>(j)].serial, one->Events()[static_cast<std::size_t>(j)].serial);
        std::int32_t sa = -9, sb = -9;
        std::int64_t ra = -9, rb = -9;
        EXPECT_EQ(byRuns.EventTagParts(j, sb, rb), byOne.EventTagParts(j, sa, ra));
        EXPECT_EQ(sb, sa);
        EXPECT_EQ(rb, ra);
    }
    EXPECT_EQ(byOne.EventCount(), 4 + 2 + 1 + 3 + 2 + 1); // the refused points are not added
}

// Serials are kept in 32 bits with their high words apart: events added
// across 2^32 and beyond keep increasing serials, a proxy held across the
// boundary stays bound to its event through removals on both sides of it
// and the compaction after them, and a removed event's proxy fails with 5.
TEST(TrackingLayer, SerialsPastTwoToTheThirtySecondKeepTheirEvents) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->Store().SkipSerialsTo((std::uint64_t{1} << 32) - 3);
    for (int k = 0; k < 8; ++k) {
        layer->AddEvent(k, -k, 0, QStringLiteral("0,%1,zinc").arg(k));
        if (k == 3) layer->Store().SkipSerialsTo((std::uint64_t{2} << 32) - 1); // a second high word
    }
    std::vector<Ref<automation::Object>> held;
    for (std::int32_t j = 0; j < 8; ++j) held.push_back(layer->EventAt(j));
    for (const std::int32_t j : {6, 3, 2, 0}) layer->RemoveEvent(j);
    std::uint64_t last = 0;
    for (const maphost::EventRecord& e : layer->Events()) {
        EXPECT_GT(e.serial, last);
        last = e.serial;
    }
    EXPECT_GE(last, std::uint64_t{2} << 32);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const bool removed = k == 6 || k == 3 || k == 2 || k == 0;
        try {
            EXPECT_EQ(automation::GetProperty(held[static_cast<std::size_t>(k)], ids::event::EventX).ToR8(), k);
            EXPECT_EQ(automation::GetProperty(held[static_cast<std::size_t>(k)], ids::event::Tag).ToText(),
                      QStringLiteral("0,%1,zinc").arg(k));
            EXPECT_FALSE(removed);
        } catch (const AutomationError& e) {
            EXPECT_TRUE(removed);
            EXPECT_EQ(e.number(), 5);
        }
    }
    EXPECT_EQ(layer->EventCount(), 4);
}
