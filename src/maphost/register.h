#pragma once
// Classes of library KxMapController: the point (companions::kPointProgId),
// the tracking layer and the map controller.
#include "platform/automation/library.h"

namespace zz::maphost {

// Registers the classes in the class registry; calling it again registers them anew.
void RegisterClasses();

} // namespace zz::maphost

// Creates a class of this library by ProgID or CLSID (see automation/library.h);
// registers the classes on first use.
ZZ_EXPORT_C zz::automation::Object* KxMapController_CreateObject(const char* progIdOrClsidUtf8);
