#pragma once
// The classes of the legend component (library DiZiduziRezuvi).
namespace zz::legend {

// Registers LegendWindow and SchemeStore in the class registry under
// kLegendWindowProgId and kSchemeStoreProgId (companions/legend.h).
void RegisterClasses();

} // namespace zz::legend
