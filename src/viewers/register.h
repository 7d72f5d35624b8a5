#pragma once
// Classes of library VeDizoZaviz.
#include "platform/automation/library.h"

namespace zz::viewers {

// Registers VeDizoZaviz.AttributeListView and VeDizoZaviz.DataTableView in the
// class registry; calling it again registers them anew.
void RegisterClasses();

} // namespace zz::viewers

// Creates a class of this library by ProgID or CLSID (see automation/library.h);
// registers the classes on first use.
ZZ_EXPORT_C zz::automation::Object* VeDizoZaviz_CreateObject(const char* progIdOrClsidUtf8);
