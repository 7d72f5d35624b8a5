#pragma once
// The type library of ZoZudoroz: its identity, the enumeration
// Action_MappingFlag, the interfaces _Mapping and __Mapping and the class Mapping.
#include "component/modPubDef.h"
#include "platform/automation/typelib.h"

namespace zz::component {

ZZ_COMPONENT_API const automation::TypeLibrary& ZoZudorozTypeLibrary();
// _Mapping, the default interface of Mapping.
ZZ_COMPONENT_API const automation::InterfaceInfo& MappingInterface();

} // namespace zz::component
