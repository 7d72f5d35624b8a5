// File > Export: the dialog writes the same file as the command line's
// --export with the same options (one code path), refuses what it cannot
// write with the reason in the dialog and nothing written, names what it
// wrote in the status bar, and offers the last choices again.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>

#include "maphost/app/ExportDialog.h"
#include "maphost/app/HeadlessMap.h"
#include "maphost/app/HostWindow.h"
#include "support/shared_data.h"

using namespace zz;
using maphost::ExportDialog;
using maphost::HostWindow;

namespace {

const QString kMeuse = QStringLiteral(ZZ_SHARED_DATA "/meuse.csv");

struct TestSettings : ::testing::Environment {
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("ZoZudoroz-test"));
        QCoreApplication::setApplicationName(QStringLiteral("export-dialog-test-%1").arg(QCoreApplication::applicationPid()));
        QSettings().clear();
    }
    void TearDown() override { QFile::remove(QSettings().fileName()); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TestSettings);

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A PDF without what differs from run to run (its dates and document id).
QByteArray StablePdf(const QString& path) {
    QByteArray b = Bytes(path);
    static const QRegularExpression moments(QStringLiteral("(CreationDate|ModDate|CreateDate|ModifyDate|MetadataDate)[^\\n]*|"
                                                           "/ID \\[[^\\]]*\\]|uuid:[0-9a-fA-F-]+"));
    return QString::fromLatin1(b).replace(moments, QString()).toLatin1();
}

ExportDialog* OpenDialog(HostWindow& w) {
    w.OpenExportDialog();
    return qobject_cast<ExportDialog*>(w.ExportDialogShown());
}

template <class T>
T* Control(ExportDialog* d, const char* name) {
    return d->findChild<T*>(QString::fromLatin1(name));
}

// The dialog's controls set as a user would; `paper` empty: a size in pixels.
struct Choices {
    QString title = QStringLiteral("Zinc in the Meuse flood plain");
    int width = 640, height = 480, dpi = 96;
    QString paper, legend = QStringLiteral("bottom-left");
    bool landscape = false, scaleBar = false, scaleRatio = false, northArrow = true, credit = true;
    int margin = 10;
};

void Choose(ExportDialog* d, const QString& path, const Choices& c) {
    Control<QLineEdit>(d, "path")->setText(path);
    Control<QLineEdit>(d, "title")->setText(c.title);
    Control<QSpinBox>(d, "width")->setValue(c.width);
    Control<QSpinBox>(d, "height")->setValue(c.height);
    Control<QSpinBox>(d, "dpi")->setValue(c.dpi);
    auto* legend = Control<QComboBox>(d, "legend");
    legend->setCurrentIndex(legend->findData(c.legend));
    Control<QCheckBox>(d, "scaleBar")->setChecked(c.scaleBar);
    Control<QCheckBox>(d, "scaleRatio")->setChecked(c.scaleRatio);
    Control<QCheckBox>(d, "northArrow")->setChecked(c.northArrow);
    Control<QCheckBox>(d, "credit")->setChecked(c.credit);
    if (!c.paper.isEmpty()) {
        Control<QRadioButton>(d, "byPaper")->setChecked(true);
        auto* paper = Control<QComboBox>(d, "paper");
        paper->setCurrentIndex(paper->findText(c.paper));
        Control<QComboBox>(d, "orientation")->setCurrentIndex(c.landscape ? 1 : 0);
        Control<QDoubleSpinBox>(d, "margin")->setValue(c.margin);
    } else {
        Control<QRadioButton>(d, "byPixels")->setChecked(true);
    }
}

// The file maphost --export writes with `args` (after --import of Meuse).
QString Headless(const QString& path, QStringList args) {
    args.prepend(kMeuse);
    args.prepend(QStringLiteral("--import"));
    args.prepend(QStringLiteral("maphost"));
    args << QStringLiteral("--export") << path;
    const maphost::ParseResult parsed = maphost::ParseCommandLine(args, {});
    if (!parsed.options) return parsed.message;
    HostWindow window(parsed.options->settings);
    window.SetOverlayOptions(parsed.options->exporting);
    return maphost::RunExport(window, *parsed.options) == 0 ? QString() : QStringLiteral("exit code not 0");
}

} // namespace

TEST(ExportDialog, WritesTheSameFileAsTheCommandLineWithTheSameOptions) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    QTemporaryDir dir;
    struct Row {
        const char* what;
        const char* extension;
        Choices choices;
        QStringList args;
    };
    const QString title = Choices{}.title;
    Choices png192;
    png192.dpi = 192;
    png192.scaleBar = true;
    png192.legend = QStringLiteral("top-left");
    png192.scaleRatio = true;
    png192.northArrow = false;
    png192.credit = false;
    Choices a4;
    a4.paper = QStringLiteral("A4");
    a4.landscape = true;
    a4.margin = 15;
    a4.scaleBar = true;
    const Row rows[] = {
        {"SVG of a size, legend bottom left, no scale bar", "svg", Choices{},
         {"--size", "640x480", "--map-title", title, "--legend", "bottom-left", "--no-scale-bar"}},
        {"PNG at 192 dpi", "png", png192, {"--size", "640x480", "--map-title", title, "--legend", "top-left", "--dpi", "192", "--scale-ratio",
          "--no-north-arrow", "--no-credit"}},
        {"PDF on A4 landscape with 15 mm margins", "pdf", a4,
         {"--paper", "a4", "--landscape", "--margin", "15", "--map-title", title, "--legend", "bottom-left"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString fromDialog = dir.filePath(QStringLiteral("dialog.%1").arg(QLatin1String(row.extension)));
        const QString fromCommand = dir.filePath(QStringLiteral("command.%1").arg(QLatin1String(row.extension)));
        ASSERT_EQ(Headless(fromCommand, row.args), QString());

        HostWindow w({});
        w.ImportFile(kMeuse);
        ExportDialog* d = OpenDialog(w);
        ASSERT_TRUE(d);
        Choose(d, fromDialog, row.choices);
        ASSERT_EQ(d->Write(), QString());
        EXPECT_TRUE(w.statusBar()->currentMessage().contains(QFileInfo(fromDialog).absoluteFilePath()))
            << w.statusBar()->currentMessage().toStdString();

        const QString ext = QLatin1String(row.extension);
        if (ext == u"png") {
            const QImage a(fromDialog), b(fromCommand);
            EXPECT_EQ(a.size(), QSize(1280, 960));
            EXPECT_TRUE(!a.isNull() && a == b);
        } else if (ext == u"svg") {
            const QByteArray a = Bytes(fromDialog);
            EXPECT_TRUE(a.contains(title.toUtf8()));
            EXPECT_EQ(a, Bytes(fromCommand));
        } else {
            const QByteArray a = StablePdf(fromDialog);
            EXPECT_TRUE(a.contains("/MediaBox [0 0 842.000000 595.000000]")); // A4 landscape: 297 x 210 mm
            EXPECT_EQ(a, StablePdf(fromCommand));
        }
        d->close();
    }
}

TEST(ExportDialog, WhatCannotBeWrittenIsSaidInTheDialogAndNothingIsWritten) {
    QTemporaryDir dir;
    HostWindow w({});
    w.ImportFile(kMeuse);
    w.statusBar()->showMessage(QStringLiteral("before"));
    const struct {
        QString path;
        const char* reason;
    } rows[] = {
        {dir.filePath(QStringLiteral("map.gif")), ".png, .svg or .pdf"},
        {dir.filePath(QStringLiteral("map")), ".png, .svg or .pdf"},
        {dir.filePath(QStringLiteral("no/such/folder/map.png")), "does not exist"},
        {QString(), "Give the file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        ExportDialog* d = OpenDialog(w);
        ASSERT_TRUE(d);
        Choose(d, row.path, Choices{});
        const QString why = d->Write();
        EXPECT_TRUE(why.contains(QLatin1String(row.reason))) << why.toStdString();
        EXPECT_TRUE(d->Problem().contains(QLatin1String(row.reason)) && d->Problem().contains(QStringLiteral("Nothing was written")))
            << d->Problem().toStdString();
        EXPECT_TRUE(d->isVisible()); // the user mends it there
        EXPECT_TRUE(row.path.isEmpty() || !QFileInfo::exists(row.path));
        EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("before"));
        d->close();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // The next change of the path takes the red line away, and the height it took.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed dialog goes first
    ExportDialog* d = OpenDialog(w);
    ASSERT_TRUE(d);
    QCoreApplication::processEvents();
    const int height = d->height();
    Choose(d, dir.filePath(QStringLiteral("map.gif")), Choices{});
    EXPECT_FALSE(d->Write().isEmpty());
    QCoreApplication::processEvents();
    ASSERT_FALSE(d->Problem().isEmpty());
    EXPECT_GT(d->height(), height);
    Control<QLineEdit>(d, "path")->setText(dir.filePath(QStringLiteral("map.png")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(d->Problem().isEmpty());
    EXPECT_EQ(d->height(), height);
    d->close();
}

TEST(ExportDialog, TheNextExportOffersTheLastChoices) {
    QTemporaryDir dir;
    HostWindow w({});
    w.ImportFile(kMeuse);
    const QString path = dir.filePath(QStringLiteral("zinc.pdf"));
    Choices c;
    c.paper = QStringLiteral("Letter");
    c.margin = 20;
    c.legend = QStringLiteral("bottom-right");
    ExportDialog* d = OpenDialog(w);
    Choose(d, path, c);
    ASSERT_EQ(d->Write(), QString());
    QPointer<ExportDialog> first(d);
    d->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(first); // the next dialog is a new one

    ExportDialog* again = OpenDialog(w);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Path(), path);
    const maphost::ExportOptions o = again->Options();
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.legendCorner, maphost::Corner::BottomRight);
    EXPECT_FALSE(o.scaleBar);
    ASSERT_TRUE(o.paper);
    EXPECT_EQ(o.paper->paper, maphost::Paper::Letter);
    EXPECT_EQ(o.paper->marginMm, 20);
    // A paper page is for a PDF: with a PNG the size is in pixels again.
    Control<QLineEdit>(again, "path")->setText(dir.filePath(QStringLiteral("zinc.png")));
    EXPECT_FALSE(again->Options().paper);
    EXPECT_FALSE(Control<QRadioButton>(again, "byPaper")->isEnabled());
}
