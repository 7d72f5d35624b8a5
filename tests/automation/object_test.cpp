#include <gtest/gtest.h>

#include "platform/automation/events.h"
#include "platform/automation/skip.h"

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
    EXPECT_TRUE(skip.If([]() -> bool { Raise(err::TypeMismatch, QStringLiteral("x")); }));
    EXPECT_FALSE(skip.If([] { return false; }));
    EXPECT_EQ(skip.Failures(), 2);
    EXPECT_EQ(skip.LastNumber(), err::TypeMismatch);
}
