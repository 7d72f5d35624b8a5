// maphost: the map host application. See `maphost --help`.
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWindow>
#include <QSettings>
#include <QStatusBar>

#include "maphost/app/HeadlessMap.h"
#include "maphost/app/HostWindow.h"
#include "maphost/app/PointImport.h"
#include "maphost/register.h"
#include "platform/automation/skip.h"
#include "platform/files/fso.h"

#include "legend/register.h"
#include "progress/register.h"
#include "viewers/register.h"

namespace {

// Every event Qt delivers in the host (input, paint, timers, queued slots)
// passes the one boundary of automation::RunAtEntry: a failure that a handler
// let through is reported on standard error and the event loop goes on.
class HostApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        bool handled = false;
        zz::automation::RunAtEntry("an event handler of the map host", [&] { handled = QApplication::notify(receiver, event); });
        return handled;
    }
};

// The arguments by their own bytes (QCoreApplication::arguments would turn a
// file name that is not valid UTF-8 into another name): such a file still opens.
QStringList Arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << zz::files::PathFromNative(QByteArray(argv[i]));
    return args;
}

bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool Wants(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], option) == 0 || QByteArray(argv[i]).startsWith(QByteArray(option) + '=')) return true;
    return false;
}

void RegisterCompanions() {
    zz::legend::RegisterClasses();
    zz::progress::RegisterClasses();
    zz::viewers::RegisterClasses();
    zz::maphost::RegisterClasses();
}

} // namespace

int main(int argc, char** argv) {
    const bool exporting = Wants(argc, argv, "--export");
    const bool textOnly = Wants(argc, argv, "--prepare-system") || Wants(argc, argv, "--help") || Wants(argc, argv, "-h") || Wants(argc, argv, "--version") || Wants(argc, argv, "-v");
    // A picture or a help text needs no screen.
    if ((exporting || textOnly) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !HasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!exporting && !textOnly && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !HasDisplay()) {
        std::fprintf(stderr,
                     "maphost: there is no display ($DISPLAY and $WAYLAND_DISPLAY are empty).\n"
                     "  Run it under a virtual display:  xvfb-run -a maphost ...\n"
                     "  or export a picture instead:     maphost --import points.csv --export map.png\n");
        return 2;
    }

    HostApplication app(argc, argv);
    // A step the tool skips past (a point PROJ cannot convert) is logged
    // for developers; the user hears of it once, from the host's notice.
    // QT_LOGGING_RULES still turns it on.
    QLoggingCategory::setFilterRules(QStringLiteral("zz.skip.debug=false"));
    QCoreApplication::setOrganizationName(QStringLiteral("ZoZudoroz"));
    QCoreApplication::setApplicationName(QStringLiteral("maphost"));
    QCoreApplication::setApplicationVersion(QStringLiteral("8.0"));

    QSettings store;
    const zz::maphost::ParseResult parsed = zz::maphost::ParseCommandLine(Arguments(argc, argv), zz::maphost::LoadSettings(store));
    if (!parsed.options) {
        std::fprintf(parsed.exitCode ? stderr : stdout, "%s\n", qPrintable(parsed.message));
        return parsed.exitCode;
    }
    const zz::maphost::HostOptions& o = *parsed.options;
    // Checked in full by the parse: only an explicit request stores them.
    if (o.saveSettings) {
        zz::maphost::SaveSettings(store, o.settings);
        std::fprintf(stderr, "maphost: settings kept for later runs in %s\n", qPrintable(store.fileName()));
    }
    for (const QString& w : o.warnings) std::fprintf(stderr, "maphost: %s\n", qPrintable(w));
    // What PROJ took each setting for, so a surprising system shows at once.
    for (const QString& line : zz::maphost::DescribeSettings(o.settings))
        std::fprintf(stderr, "maphost: %s\n", qPrintable(line));
    RegisterCompanions();

    if (o.prepareOnly) {
        QString why;
        const auto folder = zz::maphost::HostWindow::EnsureSystemFolder(o.settings.systemName, &why);
        std::fprintf(folder ? stdout : stderr, "%s\n", qPrintable(folder ? *folder : QStringLiteral("maphost: ") + why));
        return folder ? 0 : 1;
    }

    zz::maphost::HostWindow window(o.settings);
    window.SetOverlayOptions(o.exporting);
    if (!o.exportPath.isEmpty()) return zz::maphost::RunExport(window, o);
    // The window's system is this process's while it runs: a second host or
    // headless run on it is refused rather than changing it underneath.
    if (const QString why = window.HoldSystem(o.settings.systemName); !why.isEmpty()) {
        std::fprintf(stderr, "maphost: %s\n", qPrintable(why));
        // Started from a menu, standard error is seen by no one; on the offscreen platform no one could answer.
        if (QGuiApplication::platformName() != u"offscreen") QMessageBox::critical(nullptr, QStringLiteral("Map host"), why);
        return 1;
    }
    bool viewRestored = false;
    if (const QString notice = window.RestoreMap(&viewRestored); !notice.isEmpty())
        std::fprintf(stderr, "maphost: %s\n", qPrintable(notice));
    for (const QString& csv : o.imports) {
        const QString msg = window.ShowPointsOf(csv, o.importColumns);
        std::fprintf(stderr, "%s\n", qPrintable(msg));
    }
    const int layersAdded = zz::maphost::AddCommandLineLayers(
        window, o, [](const QString& s) { std::fprintf(stderr, "maphost: %s\n", qPrintable(s)); });
    if (layersAdded == 2) return 2;
    // A view kept from the last run stays, unless this run brings points of
    // its own. Layers on the command line do not move it: scripts/run.sh
    // gives the boundaries at every start, and the user's view must survive
    // that (the layers panel's Zoom to layer brings a layer into view).
    if (!viewRestored || !o.imports.isEmpty()) window.Canvas()->ZoomToExtent();

    QString why;
    if (const auto folder = zz::maphost::HostWindow::EnsureSystemFolder(o.settings.systemName, &why))
        std::fprintf(stderr, "maphost: system folder %s\n", qPrintable(*folder));
    else
        std::fprintf(stderr, "maphost: %s\n", qPrintable(why));
    if (!o.warnings.isEmpty()) window.statusBar()->showMessage(o.warnings.join(u' '));
    window.show();
    if (o.openTool) {
        // The tool goes beside the host's window as the window manager placed
        // it: wait (at most 2 s) until the window is on the screen.
        QElapsedTimer placed;
        placed.start();
        while (window.windowHandle() && !window.windowHandle()->isExposed() && placed.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents(); // the frame's extents arrive with the first expose
        window.OpenMappingTool();
    }
    return app.exec();
}
