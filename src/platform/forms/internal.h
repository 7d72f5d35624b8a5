#pragma once
// Pieces shared by the Qt and the scripted windowing services.
#include <chrono>

#include "platform/forms/forms.h"

namespace zz::forms::internal {

// The event dispatcher (window-system input, timers, sockets) is polled by a
// yield at most this often; posted events are delivered by every yield.
inline constexpr std::chrono::microseconds kPollInterval{500};

// Lets pending Qt events run once: every posted event, and, when the last poll
// is kPollInterval ago or more, whatever the event dispatcher has (a
// QCoreApplication::processEvents); otherwise only the posted events. With
// `runHooks`, the yield hooks run just before the first event delivered, and
// not at all when nothing is delivered. Returns whether anything was delivered
// (always false without `runHooks`, since nothing watches then).
bool ProcessPendingEvents(bool runHooks);

// The one open-file dialog class: ShowOpen goes to Ui().ShowOpenDialog.
Ref<CommonDialog> NewOpenFileDialog();

} // namespace zz::forms::internal
