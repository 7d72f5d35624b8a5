#pragma once
// Hooks that run when a yield to the event loop is about to deliver an event.
// The database layer uses them to commit grouped writes before any handler,
// timer, paint or companion event can look at the data (see docs/architecture.md).
#include <cstdint>
#include <functional>

namespace zz::automation {

using YieldHookId = std::uint64_t;
YieldHookId AddBeforeDeliveryHook(std::function<void()> hook);
void RemoveBeforeDeliveryHook(YieldHookId id);
// Called by the windowing layer's yield just before an event is delivered,
// at most once per yield. A hook that throws is reported (RunAtEntry) and
// the others still run.
void RunBeforeDeliveryHooks() noexcept;
// Called before a read that may block (the text stream refilling its buffer
// from a pipe or another source that waits for its writer): the same hooks,
// so that writes finished before a slow read are committed before it, not
// when it returns.
inline void RunBeforeBlockingHooks() noexcept { RunBeforeDeliveryHooks(); }

} // namespace zz::automation
