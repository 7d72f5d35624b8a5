// The type library of ZoZudoroz, as the printer gives it and as the command
// zz_typelib prints it from the library file, against the identity, members,
// dispatch ids and parameter types that hosts bind to.
#include <gtest/gtest.h>

#include <QProcess>

#include "component/Mapping.h"
#include "component/ZoZudorozTypeLib.h"
#include "platform/automation/library.h"
#include "platform/automation/registry.h"
#include "platform/automation/typelib.h"

using namespace zz;

namespace {
// Both the in-process printer and the command are compared with this whole text, so a changed
// blank line, indent, member order or hex digit case fails them as surely as a changed uuid.
// Dispatch ids can't be worked out from slot numbers: slot 1 has 0x60030002 but slot 2 has
// 0x60030004, skipping 0x60030003. Adding or moving a member means writing its id here explicitly.
const char* const kExpected =
    "library ZoZudoroz\n"
    "  uuid {42C95730-F4D0-42B7-A77C-1252CAC580EF}\n"
    "  helpstring \"ZaDOreroru\"\n"
    "  version 8.0\n"
    "  lcid 0x0409\n"
    "\n"
    "enum Action_MappingFlag {CA54FCAE-68C5-40D1-BE13-AC708E25C98F}\n"
    "  Event_Mapping = 0\n"
    "\n"
    "interface _Mapping {E925F1C7-3595-4DD5-90BB-C07C24FF6D19} dual hidden nonextensible\n"
    "  slot 1  id 0x60030002  void Show([in, out, optional, defaultvalue(3000)] short* X, "
    "[in, out, optional, defaultvalue(3000)] short* Y)\n"
    "  slot 2  id 0x60030004  void SetSystemName([in, out] BSTR* strName)\n"
    "  slot 3  id 0x60030005  void SetMap([in, out] TrackingLayer** tkl)\n"
    "  slot 4  id 0x60030006  void SetProjCSType([in, out] long* lType)\n"
    "  slot 5  id 0x60030007  void SetFlag([in, out] short* nFlagType, [in, out] VARIANT_BOOL* bFlag)\n"
    "  slot 6  id 0x60030008  void SetFlagAll([in, out] VARIANT_BOOL* bFlag)\n"
    "  slot 7  id 0x60030009  VARIANT_BOOL GetFlag([in, out] short* nFlagType)\n"
    "  slot 8  id 0x6003000A  void SetMapController([in, out] MapController** obj)\n"
    "  slot 9  id 0x6003000B  VARIANT_BOOL DispAttributes([in, out] float* X, [in, out] float* Y)\n"
    "\n"
    "dispinterface __Mapping {5D3D2DD7-71FE-47E5-BD22-4C526FF5C88C} hidden\n"
    "  id 0x00000001  void CloseMe()\n"
    "\n"
    "coclass Mapping {37365531-61ED-4E4B-8181-3710C1622AE3} creatable\n"
    "  [default] interface _Mapping\n"
    "  [default, source] dispinterface __Mapping\n"
    "\n"
    "referenced interfaces\n"
    "  TrackingLayer {9BD6A67D-CE75-11D1-AF04-204C4F4F5020} (MapObjects2)\n"
    "  MapController {10007F5A-B256-41AF-8214-D37F3A429FEB} (KxMapController)\n";
} // namespace

TEST(ZoZudorozTypeLibrary, PrintsTheBoundIdentifiersMembersAndTypes) {
    EXPECT_EQ(automation::PrintTypeLibrary(component::ZoZudorozTypeLibrary()).toStdString(), std::string(kExpected));
    // Compares addresses, not contents: the global function must hand out the same library object,
    // so an equal copy would fail.
    EXPECT_EQ(ZoZudoroz_TypeLibrary(), &component::ZoZudorozTypeLibrary());
}

TEST(ZoZudorozTypeLibrary, TheCommandPrintsItFromTheLibraryFile) {
    QProcess p;
    p.start(QStringLiteral(ZZ_TYPELIB_COMMAND), {QStringLiteral(ZZ_COMPONENT_LIBRARY)});
    // The limit is 60 seconds. The wait also returns false when the program can't be started, so
    // the assertion ends the test before an exit code or output without meaning is read.
    ASSERT_TRUE(p.waitForFinished(60000)) << qPrintable(p.errorString());
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), std::string(kExpected));

    // The same process object can be started again because its first run has finished. A library
    // path that doesn't exist must give exit code 1 and some text on standard error, whose wording
    // is left open.
    p.start(QStringLiteral(ZZ_TYPELIB_COMMAND), {QStringLiteral("/nonexistent/libNothing.so")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_FALSE(p.readAllStandardError().isEmpty());
}

TEST(ZoZudorozTypeLibrary, DispatchRegistryAndTypeLibraryAgree) {
    const automation::TypeLibrary& lib = component::ZoZudorozTypeLibrary();
    const automation::CoClassInfo* cls = lib.Class(QStringLiteral("Mapping"));
    // Asserted rather than expected, because the comparisons below dereference the pointer.
    ASSERT_TRUE(cls);
    const auto registered = automation::ClassRegistry::Instance().Lookup(component::kMappingProgId);
    ASSERT_TRUE(registered) << "the library registered its class when it was loaded";
    EXPECT_EQ(registered->clsid, cls->clsid);
    EXPECT_EQ(registered->library, lib.name);

    automation::Ref<automation::Object> mapping = automation::ClassRegistry::Instance().Create(component::kMappingProgId);
    // Walks the interface's own member list, so a member added there is checked without editing
    // this test. With the ids in kExpected, both "Show" and "show" have to resolve to 0x60030002.
    for (const automation::MemberInfo& m : component::MappingInterface().members) {
        EXPECT_EQ(mapping->IdOfName(m.name), m.id) << qPrintable(m.name);
        EXPECT_EQ(mapping->IdOfName(m.name.toLower()), m.id) << "without regard to case";
    }
}
