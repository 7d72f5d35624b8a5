#include "component/modPubDef.h"

namespace zz::component {

automation::VBool g_bMappingFlag = automation::VFalse;
automation::Ref<companions::IMapController> g_objMapController;

} // namespace zz::component
