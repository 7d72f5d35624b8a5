#pragma once
// Pieces shared by the Qt and the scripted windowing services.
#include "platform/forms/forms.h"

namespace zz::forms::internal {

// Lets pending Qt events run once (QCoreApplication::processEvents). With
// `runHooks`, the yield hooks run just before the first event delivered, and
// not at all when nothing is delivered. Returns whether anything was delivered
// (always false without `runHooks`, since nothing watches then).
bool ProcessPendingEvents(bool runHooks);

// The one open-file dialog class: ShowOpen goes to Ui().ShowOpenDialog.
Ref<CommonDialog> NewOpenFileDialog();

} // namespace zz::forms::internal
