#pragma once
// A small test host that drives the Mapping object as a map application does:
// it creates the class by ProgID or CLSID through the class registry, or
// through the library's dlopen entry point, binds late (dispatch ids only) and
// receives CloseMe through a dispatch sink connected by the IID of __Mapping.
#include <functional>

#include <gtest/gtest.h>

#include "component/Mapping.h"
#include "platform/automation/library.h"
#include "platform/automation/registry.h"

namespace zz::testhost {

using automation::Connection;
using automation::DispId;
using automation::InvokeKind;
using automation::Object;
using automation::Ref;
using automation::Variant;

// The host side of __Mapping.
class CloseMeSink : public Object {
public:
    int closeMe = 0;
    std::function<void()> onCloseMe; // runs inside the event, e.g. to release the object

    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override {
        if (id != component::dispid::CloseMe || kind != InvokeKind::Method || !args.empty())
            automation::RaiseMemberNotSupported(id, QStringLiteral("CloseMeSink"));
        ++closeMe;
        if (onCloseMe) onCloseMe();
        return {};
    }
};

enum class Creation { ProgId, Clsid, Dlopen };

inline const char* Name(Creation c) {
    switch (c) {
    case Creation::ProgId: return "registry by ProgID";
    case Creation::Clsid: return "registry by CLSID";
    case Creation::Dlopen: return "dlopen entry point";
    }
    return "";
}

inline Ref<Object> CreateMapping(Creation c) {
    switch (c) {
    case Creation::ProgId: return automation::ClassRegistry::Instance().Create(component::kMappingProgId);
    case Creation::Clsid: return automation::ClassRegistry::Instance().Create(component::kMappingClsid);
    case Creation::Dlopen: {
        QString error;
        const auto lib = automation::LoadedLibrary::Open(QStringLiteral(ZZ_COMPONENT_LIBRARY), &error);
        if (!lib) {
            ADD_FAILURE() << qPrintable(error);
            return {};
        }
        return lib->CreateObject(component::kMappingProgId);
    }
    }
    return {};
}

// Connects `sink` the way a late-bound host does: by the event interface's IID.
inline Connection ConnectEvents(const Ref<Object>& mapping, Ref<Object> sink) {
    auto* source = dynamic_cast<automation::IConnectable*>(mapping.get());
    if (!source) {
        ADD_FAILURE() << "the object has no event interfaces";
        return {};
    }
    return source->Advise(QUuid::fromString(component::kMappingEventsIid), std::move(sink));
}

inline Variant Call(const Ref<Object>& o, DispId id, std::initializer_list<Variant> args = {}) {
    return automation::CallMethod(o, id, args);
}

} // namespace zz::testhost
