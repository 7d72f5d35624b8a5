/*
 * Exercises the lifetime rules of counted objects and events, the wrapper that skips errors, and
 * the hooks that run before delivery. Probe adds to a counter of the test when it is destroyed,
 * which shows the moment of an object's death. Several tests change things during use: a sink, a
 * destructor or a hook removes or destroys the very thing that is running it.
 */
#include <gtest/gtest.h>

#include "platform/automation/events.h"
#include "platform/automation/skip.h"
#include "platform/automation/yield.h"

using namespace zz::automation;

namespace {
struct Probe : Object {
    explicit Probe(int* deaths) : m_deaths(deaths) {}
    ~Probe() override { ++*m_deaths; }
    int* m_deaths;
};
} // namespace

TEST(CountedObject, LastReleaseDestroysAndSelfReferenceKeepsAlive) {
    int deaths = 0;
    Ref<Probe> owner = MakeRef<Probe>(&deaths);
    {
        Ref<Probe> self = owner; // a running procedure's own reference
        owner.reset();
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(Events, SinkMayDisconnectAndDestroySourceWhileRaised) {
    auto source = std::make_unique<Event<int>>();
    int calls = 0;
    Connection second;
    // This sink disconnects the one after it and destroys the event while Raise is still running,
    // so Raise must neither touch the event afterwards nor call second; calls stays 1.
    Connection first = source->Connect([&](int) { ++calls; second.Disconnect(); source.reset(); });
    second = source->Connect([&](int) { ++calls; });
    source->Raise(1);
    EXPECT_EQ(calls, 1);
}

TEST(SkipOnError, SkipsAutomationErrorsAndGuardedTestRunsOnFailure) {
    SkipOnError skip("test");
    int after = 0;
    EXPECT_FALSE(skip([] { Raise(err::Overflow, QStringLiteral("Overflow")); }));
    skip([&] { ++after; });
    EXPECT_EQ(after, 1);
    // A test that raises counts as true, so the guarded body runs. With the first call above that
    // makes two failures, and the later success leaves LastNumber alone.
    EXPECT_TRUE(skip.If([]() -> bool { Raise(err::TypeMismatch, QStringLiteral("x")); }));
    EXPECT_FALSE(skip.If([] { return false; }));
    EXPECT_EQ(skip.Failures(), 2);
    EXPECT_EQ(skip.LastNumber(), err::TypeMismatch);
}

namespace {
// Holds a reference to itself through an outside Ref that its destructor resets again.
struct SelfReaching : Object {
    explicit SelfReaching(Ref<Object>* slot) : m_slot(slot) {}
    // The slot must be emptied before the object is released; otherwise this reset would release
    // it a second time.
    ~SelfReaching() override { m_slot->reset(); }
    Ref<Object>* m_slot;
};
struct Other : Object {};
} // namespace

TEST(CountedObject, RefCopiesMovesCastsAndResetsSafely) {
    int deaths = 0;
    Ref<Probe> a = MakeRef<Probe>(&deaths);
    Ref<Object> b = a; // converting copy
    EXPECT_EQ(a->RefCount(), 2);
    Ref<Object> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCount(), 2);
    c = c; // self-assignment keeps the reference
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_TRUE(RefCast<Probe>(c));
    EXPECT_FALSE(RefCast<Other>(c));
    EXPECT_FALSE(RefCast<Probe>(Ref<Object>()));
    c.reset();
    a.reset();
    EXPECT_EQ(deaths, 1);

    Ref<Object> slot;
    slot = MakeRef<SelfReaching>(&slot);
    slot.reset(); // the destructor finds the slot already empty
    EXPECT_FALSE(slot);
}

TEST(YieldHooks, RunInOrderAndMayRemoveThemselves) {
    std::vector<int> ran;
    YieldHookId second = 0;
    const YieldHookId first = AddBeforeDeliveryHook([&] { ran.push_back(1); });
    // The first run records 1 and 2 and removes this hook, the second records 1, and the third
    // finds neither hook.
    second = AddBeforeDeliveryHook([&] { ran.push_back(2); RemoveBeforeDeliveryHook(second); });
    RunBeforeDeliveryHooks();
    RunBeforeDeliveryHooks();
    RemoveBeforeDeliveryHook(first);
    RunBeforeDeliveryHooks();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 1}));
}
