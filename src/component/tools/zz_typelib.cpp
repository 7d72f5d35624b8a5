// zz_typelib LIBRARY-FILE [LIBRARY-NAME]
// Loads a library of ours with dlopen and prints the type library that its
// <Library>_TypeLibrary entry point gives. The library name defaults to the
// file name without "lib" and its extensions (libZoZudoroz.so -> ZoZudoroz).
// Exit status: 0 printed, 1 the library cannot be loaded, 2 it has no type library.
#include <cstdio>

#include <QCoreApplication>
#include <QStringList>

#include "platform/automation/library.h"
#include "platform/automation/typelib.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: zz_typelib LIBRARY-FILE [LIBRARY-NAME]\n");
        return 1;
    }
    QString error;
    const auto lib = zz::automation::LoadedLibrary::Open(args[1], &error, args.value(2));
    if (!lib) {
        std::fprintf(stderr, "zz_typelib: %s\n", qUtf8Printable(error));
        return 1;
    }
    const zz::automation::TypeLibrary* typeLib = lib->TypeLib();
    if (!typeLib) {
        std::fprintf(stderr, "zz_typelib: %s has no type library\n", qUtf8Printable(lib->Name()));
        return 2;
    }
    std::fputs(zz::automation::PrintTypeLibrary(*typeLib).toUtf8().constData(), stdout);
    return 0;
}
