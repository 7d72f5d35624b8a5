#pragma once
// Classes of library VoRozudaze.
#include "platform/automation/library.h"

namespace zz::progress {

// Registers VoRozudaze.ProgressWindow in the class registry; calling it again
// registers it anew.
void RegisterClasses();

} // namespace zz::progress

// Creates a class of this library by ProgID or CLSID (see automation/library.h);
// registers the classes on first use.
ZZ_EXPORT_C zz::automation::Object* VoRozudaze_CreateObject(const char* progIdOrClsidUtf8);
