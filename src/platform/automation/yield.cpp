#include "platform/automation/yield.h"

#include <map>

#include "platform/automation/skip.h"

namespace zz::automation {
namespace {
std::map<YieldHookId, std::function<void()>>& Hooks() {
    static std::map<YieldHookId, std::function<void()>> hooks;
    return hooks;
}
YieldHookId g_next = 1;
} // namespace

YieldHookId AddBeforeDeliveryHook(std::function<void()> hook) {
    const YieldHookId id = g_next++;
    Hooks().emplace(id, std::move(hook));
    return id;
}

void RemoveBeforeDeliveryHook(YieldHookId id) { Hooks().erase(id); }

void RunBeforeDeliveryHooks() noexcept {
    auto snapshot = Hooks(); // a hook may remove itself
    for (auto& [id, hook] : snapshot) RunAtEntry("a hook before an event is delivered", hook);
}

} // namespace zz::automation
