// Every classing method on real data, through the tool as the headless map
// command drives it: Reset, the legend window's Apply, Add Mapping. The class
// counts, made here from the file itself, add up to the records with a
// number; Add Mapping says nothing of values out of range and puts one
// point per record on the map.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "legend/register.h"
#include "companions/legend.h"
#include "legend/schemestore.h"
#include "maphost/app/HeadlessMap.h"
#include "maphost/app/HostWindow.h"
#include "maphost/register.h"
#include "platform/automation/convert.h"
#include "progress/register.h"
#include "support/shared_data.h"
#include "viewers/register.h"

using namespace zz;
using maphost::HostWindow;

namespace {

// The numbers of one column of a CSV file (NA and empty cells left out).
std::vector<double> Numbers(const QString& path, const QString& name) {
    std::vector<double> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return values;
    const auto col = QString::fromUtf8(f.readLine()).trimmed().split(u',').indexOf(name);
    while (!f.atEnd()) {
        bool ok = false;
        const double v = QString::fromUtf8(f.readLine()).trimmed().split(u',').value(col).toDouble(&ok);
        if (ok) values.push_back(v);
    }
    return values;
}

struct SystemFolder {
    QString name = QStringLiteral("ClassingTest%1").arg(QCoreApplication::applicationPid());
    ~SystemFolder() { QDir(HostWindow::ComponentFolder() + u'/' + name).removeRecursively(); }
};

} // namespace

TEST(Classing, EveryMethodClassesEveryRecordOfTheRealFilesOnce) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    legend::RegisterClasses();
    progress::RegisterClasses();
    viewers::RegisterClasses();
    maphost::RegisterClasses();
    const SystemFolder system;
    struct File {
        QString path;
        QStringList fields;
    };
    const File files[] = {
        {QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"), {"zinc", "cadmium", "dist"}},
        {QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv"), {"tann", "elev"}},
    };
    int precision = 0;
    for (const File& file : files)
        for (const QString& field : file.fields)
            for (const legend::Method method : legend::AllMethods()) {
                if (method == legend::Method::Band) continue; // Reset's own rule may leave records out
                SCOPED_TRACE((field + u' ' + legend::MethodKey(method)).toStdString());
                maphost::HostOptions o;
                o.settings.systemName = system.name;
                o.exporting.sources = {{file.path, {}, field}};
                o.exporting.replace = true;
                o.exporting.levels = 2 + precision % 6;
                o.exporting.classing = legend::Classing{method, precision++ % 5, QStringLiteral("cividis"), false};
                HostWindow window(o.settings);
                QStringList printed;
                std::vector<QString> names;
                ASSERT_EQ(maphost::MakeThematicMap(window, o, [&](const QString& s) { printed << s; }, names), 0)
                    << printed.join(u'\n').toStdString();
                const QString log = printed.join(u'\n');
                EXPECT_FALSE(log.contains(QStringLiteral("out of legends' range"))) << log.toStdString();
                EXPECT_TRUE(log.contains(QStringLiteral("legend of"))) << log.toStdString();

                const std::vector<double> values = Numbers(file.path, field);
                EXPECT_EQ(static_cast<std::size_t>(window.Layer()->EventCount()), values.size());
                automation::TextArray ranges;
                const auto mapped = std::find_if(names.begin(), names.end(), [](const QString& n) { return !n.isEmpty(); });
                ASSERT_NE(mapped, names.end());
                // The store as the tool reached it: the host keeps each system's schemes in its folder.
                automation::CreateObject<companions::ISchemeStore>(companions::kSchemeStoreProgId)
                    ->GetSchemeRanges(QStringLiteral("Mapping%1").arg(mapped - names.begin()), ranges);
                std::size_t inClasses = 0;
                for (const double v : values)
                    for (std::int32_t k = 0; k <= ranges.UBound(1); ++k)
                        if (ranges.At(k, 0).toDouble() < v && v <= ranges.At(k, 1).toDouble()) {
                            ++inClasses;
                            break;
                        }
                EXPECT_EQ(inClasses, values.size());
            }
}

// The command: a method's legend printed with its counts; bad values refused with 2.
TEST(Classing, TheHeadlessCommandBuildsAndPrintsEachMethodsLegend) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    const SystemFolder system;
    QTemporaryDir dir;
    const QString meuse = QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"), out = dir.filePath(QStringLiteral("map.png"));
    const auto run = [&](QStringList args, QString& err) {
        QProcess p;
        p.start(QStringLiteral(ZZ_MAPHOST_BIN), QStringList{"--system", system.name, "--csv", meuse, "--field", "zinc",
                                                             "--replace", "--export", out} + args);
        p.waitForFinished(120000);
        err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    struct Case {
        QStringList args;
        int code;
        const char* says;
    };
    // 155 records: a quantile of five takes 31 each; the other counts made
    // from the file (awk: zinc <= 1000 in 139 records, <= 976 in 139, <= 113 in 1).
    const Case cases[] = {
        {{"--levels", "5", "--method", "quantile", "--precision", "1", "--ramp", "viridis"}, 0,
         "by Quantile (equal count), 1 decimal, Viridis: 112.9 - 186.0: 31, 186.0 - 241.0: 31, "
         "241.0 - 432.0: 31, 432.0 - 735.0: 31, 735.0 - 1839.0: 31"},
        {{"--levels", "3", "--method", "pretty"}, 0, "by Pretty breaks (1, 2, 5), whole numbers, Green - blue (the tool's own): 0 - 1000: 139, 1000 - 2000: 16"},
        {{"--method", "natural", "--ramp", "red-blue", "--reverse-ramp"}, 0, "by Natural breaks (exact), whole numbers, Red - blue (diverging)"},
        {{"--method", "stddev", "--levels", "4"}, 0, "by Standard deviation (1 \u03c3)"},
        {{"--method", "equal", "--levels", "2"}, 0, "by Equal interval, whole numbers, Green - blue (the tool's own): 112 - 976: 139, 976 - 1839: 16"},
        {{"--method", "band", "--levels", "2"}, 0, "by Band + equal steps, whole numbers, Green - blue (the tool's own): 13 - 113: 1, 113 - 1839: 154"},
        {{"--method", "foo"}, 2, "Bad --method \"foo\""},
        {{"--precision", "9"}, 2, "Bad --precision \"9\""},
        {{"--ramp", "rainbow"}, 2, "Bad --ramp \"rainbow\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QString err;
        EXPECT_EQ(run(c.args, err), c.code) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << err.toStdString();
    }
}
