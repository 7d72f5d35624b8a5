// The host window's memory of window places, its manual and its sample data.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "maphost/app/HostWindow.h"
#include "platform/forms/forms.h"

namespace zz::maphost {

namespace {

// The tool window's default place, as the component's own default: twips.
constexpr int kToolDefaultTwips = 3000;
// The tool window's client size (fixed, twips) and a frame around it, for
// telling whether a remembered place still shows it.
constexpr double kToolWidthTwips = 4905, kToolHeightTwips = 3765;

QString PlaceKey(const QString& kind) {
    return QStringLiteral("%1/%2").arg(QLatin1String(HostWindow::kPlacesGroup), kind);
}

// The first of `candidates` (relative to the program's folder, then absolute) that is a folder holding `file`.
QString FirstFolderWith(const QStringList& candidates, const QString& file) {
    for (const QString& c : candidates) {
        const QString folder = QDir::isAbsolutePath(c) ? c : QCoreApplication::applicationDirPath() + u'/' + c;
        if (QFileInfo::exists(folder + u'/' + file)) return QDir(folder).absolutePath();
    }
    return {};
}

} // namespace

std::optional<QPoint> HostWindow::KeptPlace(const QString& kind) {
    const QVariant v = QSettings().value(PlaceKey(kind));
    if (!v.isValid() || !v.canConvert<QPoint>()) return std::nullopt;
    return v.toPoint();
}

void HostWindow::KeepPlace(const QString& kind, QPoint frameTopLeft) { QSettings().setValue(PlaceKey(kind), frameTopLeft); }

void HostWindow::KeepToolPlace() {
    // The tool's window is the component's; the host finds it by its object
    // name, as it finds the tool's list for the legend. At CloseMe it is
    // hidden but still there, with the place the user left it at.
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == u"frmMapping" && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
            KeepPlace(QLatin1String(kToolPlaceKind), w->frameGeometry().topLeft());
            return;
        }
}

QPoint HostWindow::ToolPlaceTwips() const {
    // Shown already: it stays where it is.
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == u"frmMapping" && w->isVisible())
            return QPoint(static_cast<int>(forms::PixelsToTwipsX(w->frameGeometry().left())),
                          static_cast<int>(forms::PixelsToTwipsY(w->frameGeometry().top())));
    const QSize frame(forms::TwipsToPixelsX(kToolWidthTwips) + 2, forms::TwipsToPixelsY(kToolHeightTwips) + 34);
    if (const auto kept = KeptPlace(QLatin1String(kToolPlaceKind)); kept && forms::OnSomeScreen(*kept, frame))
        return QPoint(static_cast<int>(forms::PixelsToTwipsX(kept->x())), static_cast<int>(forms::PixelsToTwipsY(kept->y())));
    // Beside the host's window (right, else left) when the screen has room,
    // else the place nearest to the tool's default that covers none of the
    // host's bars and panels (over the map), else the tool's default place.
    const QPoint fallback(forms::TwipsToPixelsX(kToolDefaultTwips), forms::TwipsToPixelsY(kToolDefaultTwips));
    if (const QScreen* screen = this->screen())
        if (const auto at = forms::PlaceBesideHost(frame, fallback, screen->availableGeometry(), frameGeometry(),
                                                   forms::HostBarsAndPanels(*this)))
            return QPoint(static_cast<int>(forms::PixelsToTwipsX(at->x())), static_cast<int>(forms::PixelsToTwipsY(at->y())));
    return QPoint(kToolDefaultTwips, kToolDefaultTwips);
}

QString HostWindow::SampleDataFolder() {
    // Installed: <prefix>/share/zozudoroz/data beside <prefix>/bin; a build: the source tree's data/.
    QStringList candidates{QStringLiteral("../share/zozudoroz/data")};
#if defined(ZZ_SOURCE_DIR)
    candidates << QStringLiteral(ZZ_SOURCE_DIR "/data");
#endif
    return FirstFolderWith(candidates, QStringLiteral("oregon-stations.csv"));
}

QString HostWindow::ManualPath() {
    QStringList candidates{QStringLiteral("../share/doc/zozudoroz")};
#if defined(ZZ_SOURCE_DIR)
    candidates << QStringLiteral(ZZ_SOURCE_DIR "/docs");
#endif
    const QString folder = FirstFolderWith(candidates, QStringLiteral("manual.md"));
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/manual.md");
}

void HostWindow::ShowManual() {
    if (m_manual) {
        forms::ShowActive(m_manual);
        return;
    }
    const QString path = ManualPath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        ReportError(QStringLiteral("The manual cannot be shown: %1")
                        .arg(path.isEmpty() ? QStringLiteral("manual.md is not installed beside the program (share/doc/zozudoroz)")
                                            : file.errorString()));
        return;
    }
    auto* window = new QWidget(this, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("manual"));
    window->setWindowTitle(QStringLiteral("Map host manual"));
    auto* browser = new QTextBrowser(window);
    browser->setObjectName(QStringLiteral("manualText"));
    browser->setOpenExternalLinks(true);
    browser->setSearchPaths({QFileInfo(path).absolutePath()});
    browser->setMarkdown(QString::fromUtf8(file.readAll()));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
    // Esc and Ctrl+W close it, as they close the viewers and the legend window.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
        connect(new QShortcut(key, window), &QShortcut::activated, window, &QWidget::close);
    window->resize(760, 640);
    m_manual = window;
    forms::ShowActive(window);
    ShowStatusMessage(QStringLiteral("Manual: %1").arg(path), 5000, path);
}

} // namespace zz::maphost
