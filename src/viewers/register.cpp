#include "viewers/register.h"

#include <QUuid>

#include "platform/automation/registry.h"
#include "viewers/attributelistview.h"
#include "viewers/datatableview.h"

namespace zz::viewers {

void RegisterClasses() {
    auto& registry = automation::ClassRegistry::Instance();
    const QString library = QStringLiteral("VeDizoZaviz");
    registry.Register(automation::ClassInfo{QUuid::fromString(kAttributeListViewClsid), companions::kAttributeListViewProgId,
                                            library, [] { return automation::Ref<automation::Object>(new AttributeListView); }});
    registry.Register(automation::ClassInfo{QUuid::fromString(kDataTableViewClsid), companions::kDataTableViewProgId, library,
                                            [] { return automation::Ref<automation::Object>(new DataTableView); }});
}

} // namespace zz::viewers

zz::automation::Object* VeDizoZaviz_CreateObject(const char* progIdOrClsidUtf8) {
    static const bool registered = (zz::viewers::RegisterClasses(), true);
    (void)registered;
    return zz::automation::CreateObjectForEntryPoint("VeDizoZaviz", progIdOrClsidUtf8);
}
