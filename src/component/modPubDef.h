#pragma once
// Values shared by the Mapping class and its window, once per loaded library.
#include "companions/mapcontroller.h"
#include "platform/automation/variant.h"

#if defined(ZOZUDOROZ_BUILD)
#define ZZ_COMPONENT_API __attribute__((visibility("default")))
#else
#define ZZ_COMPONENT_API
#endif

namespace zz::component {

// Action_MappingFlag
inline constexpr std::int32_t Event_Mapping = 0;

// The identify mode flag (automation Boolean).
extern ZZ_COMPONENT_API automation::VBool g_bMappingFlag;
// The host's map controller; written only by SetMapController, never cleared.
extern ZZ_COMPONENT_API automation::Ref<companions::IMapController> g_objMapController;

} // namespace zz::component
