// Late binding through the type library data, dispatch event sinks, the class
// registry and the library entry points.
#include <gtest/gtest.h>

#include <QUuid>

#include "platform/automation/events.h"
#include "platform/automation/library.h"
#include "platform/automation/registry.h"
#include "platform/automation/typelib.h"
#include "automation/error_of.h"

using namespace zz::automation;

namespace {

using zz::testing::ErrorOf;

// A small library: one dual interface whose members cover methods with
// optional arguments, a property get/put pair and an object parameter.
const TypeLibrary& CounterLibrary() {
    // The lambda fills the description once, at the first call, and the static keeps it for the
    // rest of the run. Counter::Invoke holds a reference into it while it works, so the function
    // must go on returning this one object and not a fresh copy.
    static const TypeLibrary lib = [] {
        TypeLibrary l;
        l.name = QStringLiteral("CounterLib");
        l.helpString = QStringLiteral("Counting things");
        l.majorVersion = 2;
        l.minorVersion = 1;
        l.lcid = 0x0409;
        l.libid = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        const TypeRef i2 = Scalar(TypeKind::I2), i4 = Scalar(TypeKind::I4), text = Scalar(TypeKind::Text);
        const TypeRef other = ObjectType(QStringLiteral("Widget"), QUuid::fromString(QStringLiteral("{AAAAAAAA-0000-0000-0000-000000000001}")),
                                         QStringLiteral("Widgets"));
        InterfaceInfo itf{QStringLiteral("_Counter"), QUuid::fromString(QStringLiteral("{11111111-0000-0000-0000-000000000002}")),
                          true, false, true, {}};
        // The order here becomes the slot number in the printed text, counted from 1, so moving a
        // member changes the expected listing. Total appears twice under id 11: the get and the
        // put share the id and are told apart by their invoke kind.
        itf.members = {
            Method(QStringLiteral("Add"), 10,
                   {InOut(QStringLiteral("nValue"), i2), OptionalInOut(QStringLiteral("nStep"), i2, Variant(std::int16_t(1)))}, i4),
            PropertyGet(QStringLiteral("Total"), 11, i4),
            PropertyPut(QStringLiteral("Total"), 11, In(QStringLiteral("lValue"), i4)),
            Method(QStringLiteral("Label"), 12, {InOut(QStringLiteral("strText"), text), InOut(QStringLiteral("obj"), other)}),
        };
        l.interfaces.push_back(itf);
        l.classes.push_back(CoClassInfo{QStringLiteral("Counter"), QUuid::fromString(QStringLiteral("{11111111-0000-0000-0000-000000000003}")),
                                        true, QStringLiteral("_Counter"), QString()});
        return l;
    }();
    return lib;
}

// A live object behind the description above. Invoke first finds the member for the id and kind,
// then binds the arguments, and only then touches total or label, so a call that fails on the way
// leaves both as they were.
class Counter : public Object {
public:
    std::int32_t total = 0;
    QString label;

    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override {
        // An id that the interface lacks, or a known id with the wrong kind such as a put on Add,
        // raises MemberNotSupported here.
        const MemberInfo& m = ResolveMember(*CounterLibrary().Interface(QStringLiteral("_Counter")), id, kind, QStringLiteral("Counter"));
        // The bound list has an entry for an omitted optional parameter too, filled with its
        // default, which is why a[1] can be read below even when the caller passed only nValue.
        std::vector<Variant> a = BindArguments(m, args);
        // Both factors are read as 16-bit integers before total is written. With total at 5, the
        // arguments "2" and 3 add 6 and the call returns 11.
        if (m.id == 10) return Variant(total += a[0].ToI2() * a[1].ToI2());
        if (m.id == 11 && m.kind == InvokeKind::PropertyGet) return Variant(total);
        if (m.id == 11) total = a[0].ToI4();
        // The object argument is not read here, so the type mismatch the test expects for a number
        // in its place has to come from the binding above.
        if (m.id == 12) label = a[0].ToText();
        return {};
    }
    DispId IdOfName(const QString& name) const override {
        return IdOfNameIn(*CounterLibrary().Interface(QStringLiteral("_Counter")), name);
    }
};

} // namespace

TEST(Dispatch, ByIdAndByNameWithTheirErrors) {
    Ref<Counter> counter = MakeRef<Counter>();
    Ref<Object> obj = counter;
    EXPECT_EQ(CallMethod(obj, 10, {std::int16_t(5)}).ToI4(), 5);                 // optional step defaults to 1
    EXPECT_EQ(CallMethod(obj, 10, {QStringLiteral("2"), std::int16_t(3)}).ToI4(), 11); // text coerced
    EXPECT_EQ(CallMethod(obj, 10, {std::int16_t(1), Variant::Missing()}).ToI4(), 12);  // Missing takes the default
    EXPECT_EQ(obj->IdOfName(QStringLiteral("aDD")), 10);
    EXPECT_EQ(GetPropertyByName(obj, QStringLiteral("TOTAL")).ToI4(), 12);
    // This sets the value that the failing calls below are measured against.
    PutProperty(obj, 11, std::int32_t(40));
    EXPECT_EQ(GetProperty(obj, 11).ToI4(), 40);

    struct Row { const char* what; std::function<void()> call; int error; };
    const Row rows[] = {
        {"unknown dispatch id", [&] { CallMethod(obj, 99); }, err::MemberNotSupported},
        {"unknown name", [&] { obj->IdOfName(QStringLiteral("Subtract")); }, err::MemberNotSupported},
        {"put on a method", [&] { PutProperty(obj, 10, std::int16_t(1)); }, err::MemberNotSupported},
        {"empty reference", [&] { CallMethod(Ref<Object>(), 10, {std::int16_t(1)}); }, err::ObjectNotSet},
        {"too many arguments", [&] { CallMethod(obj, 10, {std::int16_t(1), std::int16_t(1), std::int16_t(1)}); }, err::WrongArgumentCount},
        {"required argument omitted", [&] { CallMethod(obj, 10); }, err::ArgumentNotOptional},
        {"text that is no number", [&] { CallMethod(obj, 10, {QStringLiteral("x")}); }, err::TypeMismatch},
        {"16-bit overflow", [&] { CallMethod(obj, 10, {std::int32_t(40000)}); }, err::Overflow},
        {"no object where one is expected", [&] { CallMethod(obj, 12, {QStringLiteral("a"), std::int16_t(1)}); }, err::TypeMismatch},
        {"default Object rejects every id", [&] { CallMethod(MakeRef<Object>(), 1); }, err::MemberNotSupported},
    };
    // ErrorOf gives 0 when nothing is raised, so a row whose call quietly succeeds fails as well.
    for (const Row& r : rows) EXPECT_EQ(ErrorOf(r.call), r.error) << r.what;
    EXPECT_EQ(counter->total, 40) << "a failed call changed nothing";
}

TEST(Events, DispatchSinkReceivesTheEventIdAndArguments) {
    // Records each call as the id with its first argument as text; an event without arguments is
    // recorded with an empty text.
    struct Sink : Object {
        std::vector<std::pair<DispId, QString>> calls;
        Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override {
            EXPECT_EQ(kind, InvokeKind::Method);
            calls.emplace_back(id, args.empty() ? QString() : args[0].ToText());
            return {};
        }
    };
    Event<> closeMe;
    Event<QString> changed;
    Ref<Sink> sink = MakeRef<Sink>();
    {
        // The connections live only in this block. Their destructors disconnect the sink, which
        // the checks after the block rely on.
        Connection a = closeMe.ConnectDispatch(sink, 1);
        Connection b = changed.ConnectDispatch(sink, 7);
        // The test's own reference and one for each of the two connections make 3.
        EXPECT_EQ(sink->RefCount(), 3) << "a connection holds its sink";
        closeMe.Raise();
        changed.Raise(QStringLiteral("Mapping0"));
        EXPECT_TRUE(closeMe.HasSinks());
    }
    EXPECT_FALSE(closeMe.HasSinks());
    closeMe.Raise(); // disconnected: nothing arrives
    ASSERT_EQ(sink->calls.size(), 2u);
    EXPECT_EQ(sink->calls[0], std::make_pair(DispId(1), QString()));
    EXPECT_EQ(sink->calls[1], std::make_pair(DispId(7), QStringLiteral("Mapping0")));
    EXPECT_EQ(sink->RefCount(), 1) << "disconnecting released the sink";
}

TEST(Events, ASinkErrorReachesTheRaiser) {
    Event<> e;
    // The result has to stay in a named variable: a Connection disconnects when it is destroyed,
    // and then e.Raise would find no sink. The Raise inside the lambda is the free function that
    // throws, not the event's member.
    Connection c = e.Connect([] { Raise(err::InvalidProcedureCall, QStringLiteral("sink failed")); });
    EXPECT_EQ(ErrorOf([&] { e.Raise(); }), err::InvalidProcedureCall);
}

namespace {
const QString kProgId = QStringLiteral("TestLib.Counter");
const QString kClsid = QStringLiteral("{11111111-0000-0000-0000-000000000003}");

// Registers Counter for the length of one test. The registry is a single instance shared by the
// process, so the destructor takes the entry out again, also when an ASSERT leaves the test early.
struct RegisteredCounter {
    RegisteredCounter() {
        ClassRegistry::Instance().Register({QUuid::fromString(kClsid), kProgId, QStringLiteral("TestLib"),
                                            [] { return Ref<Object>(MakeRef<Counter>()); }});
    }
    // CreatesByProgIdOrClsid has already removed the entry when this runs, so unregistering an
    // absent key has to stay harmless.
    ~RegisteredCounter() { ClassRegistry::Instance().Unregister(kProgId); }
};
} // namespace

TEST(ClassRegistry, CreatesByProgIdOrClsid) {
    RegisteredCounter reg;
    auto& r = ClassRegistry::Instance();
    // RefCast gives an empty reference for the wrong type, so these checks cover both the look-up
    // without regard to case and the class that was created.
    EXPECT_TRUE(RefCast<Counter>(r.Create(QStringLiteral("testlib.COUNTER"))));
    EXPECT_TRUE(RefCast<Counter>(r.Create(kClsid.toLower())));
    EXPECT_EQ(r.Lookup(kClsid)->progId, kProgId);
    EXPECT_EQ(r.Create(kProgId)->RefCount(), 1);
    EXPECT_TRUE(CreateObject<Counter>(kProgId));

    struct Row { QString key; int error; };
    const Row rows[] = {
        {QStringLiteral("TestLib.Nothing"), err::CannotCreateObject},
        {QStringLiteral("{11111111-0000-0000-0000-000000000009}"), err::CannotCreateObject},
        {QStringLiteral("{not a class id}"), err::CannotCreateObject},
        {QString(), err::CannotCreateObject},
    };
    for (const Row& row : rows) EXPECT_EQ(ErrorOf([&] { r.Create(row.key); }), row.error) << qPrintable(row.key);
    struct Other : Object {};
    // CreateObject raises for an object of another type, where RefCast would just give an empty
    // reference.
    EXPECT_EQ(ErrorOf([] { CreateObject<Other>(kProgId); }), err::TypeMismatch) << "the wrong interface";

    r.Unregister(kClsid);
    EXPECT_FALSE(r.IsRegistered(kProgId)) << "unregistering by CLSID removes the ProgID too";
}

TEST(ClassRegistry, ScopedOverrideReplacesAndRestores) {
    RegisteredCounter reg;
    struct Fake : Object {};
    {
        ScopedClassOverride fake(kProgId, [] { return Ref<Object>(MakeRef<Fake>()); });
        EXPECT_TRUE(RefCast<Fake>(ClassRegistry::Instance().Create(kProgId)));
        EXPECT_TRUE(RefCast<Fake>(ClassRegistry::Instance().Create(kClsid))) << "the override keeps the class id";
        {
            // A factory that returns an empty reference counts as a failed creation. The end of
            // this block must bring back the Fake of the outer override, not the registered
            // Counter, so overrides nest like a stack.
            ScopedClassOverride none(kProgId, [] { return Ref<Object>(); });
            EXPECT_EQ(ErrorOf([] { ClassRegistry::Instance().Create(kProgId); }), err::CannotCreateObject);
        }
        EXPECT_TRUE(RefCast<Fake>(ClassRegistry::Instance().Create(kProgId)));
    }
    EXPECT_TRUE(RefCast<Counter>(ClassRegistry::Instance().Create(kProgId)));
    EXPECT_EQ(ClassRegistry::Instance().Lookup(kProgId)->library, QStringLiteral("TestLib"));

    const QString absent = QStringLiteral("TestLib.Absent");
    {
        // There is no earlier entry to restore for this ProgID, so the end of the scope removes
        // it.
        ScopedClassOverride added(absent, [] { return Ref<Object>(MakeRef<Fake>()); });
        EXPECT_TRUE(ClassRegistry::Instance().IsRegistered(absent));
    }
    EXPECT_FALSE(ClassRegistry::Instance().IsRegistered(absent));
}

TEST(LibraryEntryPoint, CreatesOnlyTheLibrarysOwnClassesWithOneReference) {
    RegisteredCounter reg;
    // The entry point hands out a raw pointer with one reference that the caller owns and must
    // give back with Release. The UTF-8 temporary lives until the end of the full expression, so
    // the text is valid during the call.
    Object* raw = CreateObjectForEntryPoint("TestLib", kProgId.toUtf8().constData());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->RefCount(), 1);
    raw->Release();
    raw = CreateObjectForEntryPoint("TestLib", kClsid.toUtf8().constData());
    ASSERT_NE(raw, nullptr);
    raw->Release();
    // The class is registered, but its entry names TestLib as the library, so a request in another
    // library's name gets null.
    EXPECT_EQ(CreateObjectForEntryPoint("OtherLib", kProgId.toUtf8().constData()), nullptr);
    EXPECT_EQ(CreateObjectForEntryPoint("TestLib", "TestLib.Nothing"), nullptr);
    EXPECT_EQ(CreateObjectForEntryPoint("TestLib", nullptr), nullptr);
    ScopedClassOverride failing(kProgId, [] { Raise(err::OutOfMemory, QStringLiteral("no")); return Ref<Object>(); });
    EXPECT_EQ(CreateObjectForEntryPoint("test", kProgId.toUtf8().constData()), nullptr) << "a failing factory gives null";

    QString why;
    EXPECT_FALSE(LoadedLibrary::Open(QStringLiteral("/nonexistent/libNothing.so"), &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(TypeLibrary, NameLookUpAndPrintedText) {
    const TypeLibrary& lib = CounterLibrary();
    const InterfaceInfo& itf = *lib.Interface(QStringLiteral("_COUNTER"));
    EXPECT_EQ(IdOfNameIn(itf, QStringLiteral("label")), 12);
    // Names are compared whole: "Labels" begins with "Label" but finds nothing. This look-up
    // raises, while the one for an unknown enum below gives a null pointer.
    EXPECT_EQ(ErrorOf([&] { IdOfNameIn(itf, QStringLiteral("Labels")); }), err::MemberNotSupported);
    EXPECT_EQ(lib.Class(QStringLiteral("counter"))->defaultInterface, QStringLiteral("_Counter"));
    EXPECT_EQ(lib.Enum(QStringLiteral("None")), nullptr);

    // The listing follows from the values set in CounterLibrary: id 10 is printed as 0x0000000A,
    // and versions 2 and 1 become 2.1. An InOut scalar prints as a pointer and an In scalar as a
    // plain value. Widget is listed at the end because a parameter refers to it although this
    // library does not define it.
    const QString expected = QStringLiteral(
        "library CounterLib\n"
        "  uuid {11111111-2222-3333-4444-555555555555}\n"
        "  helpstring \"Counting things\"\n"
        "  version 2.1\n"
        "  lcid 0x0409\n"
        "\n"
        "interface _Counter {11111111-0000-0000-0000-000000000002} dual nonextensible\n"
        "  slot 1  id 0x0000000A  long Add([in, out] short* nValue, [in, out, optional, defaultvalue(1)] short* nStep)\n"
        "  slot 2  id 0x0000000B  [propget] long Total()\n"
        "  slot 3  id 0x0000000B  [propput] void Total([in] long lValue)\n"
        "  slot 4  id 0x0000000C  void Label([in, out] BSTR* strText, [in, out] Widget** obj)\n"
        "\n"
        "coclass Counter {11111111-0000-0000-0000-000000000003} creatable\n"
        "  [default] interface _Counter\n"
        "\n"
        "referenced interfaces\n"
        "  Widget {AAAAAAAA-0000-0000-0000-000000000001} (Widgets)\n");
    EXPECT_EQ(PrintTypeLibrary(lib).toStdString(), expected.toStdString());
}
